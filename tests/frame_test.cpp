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
  Names calls;
};

// The standard routines in lifecycle order, so kill comes last, with the calls each makes in
// a gauge without a mouse list. Each shipped gauge's own calls, mouse list and all, are one
// row each of the table in gauge_routines_test.
const std::vector<RoutineCase>& RoutineCases() {
  static const std::vector<RoutineCase> cases = {
      {"query", [](PanelHost& h, GaugeInstance& g) { h.Query(g); }, {"QueryElements"}},
      {"install", [](PanelHost& h, GaugeInstance& g) { h.Install(g, 0); }, {"InstallElements"}},
      {"initialize", [](PanelHost& h, GaugeInstance& g) { h.Initialize(g); },
       {"InitializeElements"}},
      {"update", [](PanelHost& h, GaugeInstance& g) { h.Update(g); }, {"UpdateElements"}},
      {"generate", [](PanelHost& h, GaugeInstance& g) { h.Generate(g, 0); },
       {"GenerateElements"}},
      {"draw", [](PanelHost& h, GaugeInstance& g) { h.Draw(g); }, {"DrawElements"}},
      {"kill", [](PanelHost& h, GaugeInstance& g) { h.Kill(g); }, {"KillElements"}},
  };
  return cases;
}

// Each routine makes exactly its standard calls, in order, in a gauge without a mouse list
// (the probe fixture, which is built native only).
TEST(StandardRoutinesNative, EachRoutineMakesItsCallsInOrderWithoutAMouseList) {
  GaugeHarness harness(FixturePath("probe"));
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  for (const RoutineCase& routine : RoutineCases()) {
    harness.host().ClearCalls();
    routine.call(harness.host(), harness.gauge());
    EXPECT_EQ(harness.host().CallNames(), routine.calls) << routine.routine;
  }
  EXPECT_EQ(harness.Violations(), "");
}

using StandardRoutines = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(StandardRoutines);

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

// The routine answers what QueryElements answered: the gauge's element count, which
// differs from gauge to gauge.
TEST_P(StandardRoutines, QueryReturnsWhatQueryElementsAnswered) {
  for (const char* name : {"QZN_spoiler", "wenso_trim_light", "QORV_CHKLST"}) {
    SCOPED_TRACE(name);
    GaugeHarness harness = GaugeHarness::ForGauge(name, backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    EXPECT_EQ(harness.host().Query(harness.gauge()), harness.gauge().elements().size());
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
