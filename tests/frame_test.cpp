// The standard gauge routines, as every module runs them through the host.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

using Names = std::vector<std::string>;

struct RoutineCase {
  const char* routine;
  std::function<void(PanelHost&, GaugeInstance&)> call;
  Names with_mouse_list;     // the spoiler light, which has one
  Names without_mouse_list;  // the probe gauge, which has none
};

const std::vector<RoutineCase>& RoutineCases() {
  static const std::vector<RoutineCase> cases = {
      {"query", [](PanelHost& h, GaugeInstance& g) { h.Query(g); },
       {"QueryElements"}, {"QueryElements"}},
      {"install", [](PanelHost& h, GaugeInstance& g) { h.Install(g, 0); },
       {"InstallElements", "InstallMouseRects", "RegisterMouseRects"}, {"InstallElements"}},
      {"initialize", [](PanelHost& h, GaugeInstance& g) { h.Initialize(g); },
       {"InitializeElements"}, {"InitializeElements"}},
      {"update", [](PanelHost& h, GaugeInstance& g) { h.Update(g); },
       {"UpdateElements"}, {"UpdateElements"}},
      {"generate", [](PanelHost& h, GaugeInstance& g) { h.Generate(g, 0); },
       {"GenerateElements"}, {"GenerateElements"}},
      {"draw", [](PanelHost& h, GaugeInstance& g) { h.Draw(g); },
       {"DrawElements"}, {"DrawElements"}},
      {"kill", [](PanelHost& h, GaugeInstance& g) { h.Kill(g); },
       {"UnregisterMouseRects", "KillElements"}, {"KillElements"}},
  };
  return cases;
}

// Runs every routine in lifecycle order, so kill comes last, and checks the calls of each.
void ExpectStandardCalls(GaugeHarness& harness, bool with_mouse) {
  for (const RoutineCase& routine : RoutineCases()) {
    harness.host().ClearCalls();
    routine.call(harness.host(), harness.gauge());
    EXPECT_EQ(harness.host().CallNames(),
              with_mouse ? routine.with_mouse_list : routine.without_mouse_list)
        << routine.routine << (with_mouse ? " with" : " without") << " a mouse list";
  }
  EXPECT_EQ(harness.Violations(), "");
}

using StandardRoutines = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(StandardRoutines);

// Each routine makes exactly its standard calls, in order, in a gauge with a mouse list and
// in one without (the probe fixture, which is built native only).
TEST_P(StandardRoutines, EachRoutineMakesItsCallsInOrderWithAMouseList) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(harness);
  ExpectStandardCalls(harness, true);
}

TEST(StandardRoutinesNative, EachRoutineMakesItsCallsInOrderWithoutAMouseList) {
  GaugeHarness harness(FixturePath("probe"));
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  ExpectStandardCalls(harness, false);
}

TEST_P(StandardRoutines, InstallAndGeneratePassTheirArgumentsThrough) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_turb_temp", backend());
  ASSERT_GAUGE_LOADED(harness);
  for (uint32_t argument : {0u, 7u, 0xDEADBEEFu}) {
    harness.host().ClearCalls();
    harness.host().Install(harness.gauge(), argument);
    harness.host().Generate(harness.gauge(), argument + 1);
    const auto& calls = harness.host().calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front().operation, "InstallElements");
    EXPECT_EQ(calls.front().argument, argument);
    EXPECT_EQ(calls.back().operation, "GenerateElements");
    EXPECT_EQ(calls.back().argument, argument + 1);
    harness.Kill();
  }
}

TEST_P(StandardRoutines, QueryReturnsExactlyWhatQueryElementsAnswered) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  for (uint32_t answer : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    harness.host().query_result = answer;
    EXPECT_EQ(harness.host().Query(harness.gauge()), answer);
  }
}

// The mouse install gets the address the host stored in the root during InstallElements,
// plus 4 bytes; never the root itself. The host re-creates its record on every install.
TEST_P(StandardRoutines, MouseInstallGetsTheRootImageRecordPlusFour) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(harness);
  for (int cycle = 0; cycle < 2; ++cycle) {
    harness.host().ClearCalls();
    harness.host().Install(harness.gauge(), 0);
    const CallRecord& mouse_install = harness.host().calls().at(1);
    ASSERT_EQ(mouse_install.operation, "InstallMouseRects");
    EXPECT_EQ(mouse_install.third, harness.gauge().root_image_address() + 4);
    EXPECT_NE(mouse_install.third, harness.gauge().root_address());
    EXPECT_EQ(mouse_install.second, harness.gauge().header_address());
    harness.Kill();
  }
  EXPECT_EQ(harness.Violations(), "");
}

TEST_P(StandardRoutines, UnregisteredMouseListTakesNoClicks) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  EXPECT_TRUE(harness.Click(10, 10).hit);
  harness.Kill();
  harness.host().ClearKeyEvents();
  EXPECT_FALSE(harness.Click(10, 10).hit);
  EXPECT_TRUE(harness.host().key_events().empty());
}

// The records every native module exports, read and called at the host's own layout.
TEST(ModuleRecords, LinkageAndImportTableHaveTheirFixedValues) {
  for (const char* name : {"QZN_spoiler", "QZN_turb_temp", "probe"}) {
    GaugeHarness harness(std::string(name) == "probe" ? FixturePath(name) : ModulePath(name));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    const ModuleLinkage& linkage = NativeLinkage(harness.gauge().module());
    EXPECT_EQ(linkage.identifier, 0x13u) << name;
    EXPECT_NE(Field(linkage.init), nullptr) << name;
    EXPECT_NE(Field(linkage.deinit), nullptr) << name;
    EXPECT_EQ(Field(linkage.gauges[1]), nullptr) << name;
    const HostImportTable& imports = NativeImportTable(harness.gauge().module());
    EXPECT_EQ(imports.identifier, 0x0Fu) << name;
    EXPECT_EQ(Field(imports.services), &HostServices()) << name;
    EXPECT_EQ(imports.end_identifier, 0u) << name;
    EXPECT_EQ(Field(imports.end_pointer), nullptr) << name;
    // Module init and deinit do nothing the host can see.
    harness.host().ClearCalls();
    linkage.init();
    linkage.deinit();
    EXPECT_TRUE(harness.host().calls().empty()) << name;
  }
}

}  // namespace
}  // namespace bench::testing
