// What each gauge's routines ask of the host, one row per gauge, on both back ends: the
// services and platform calls of install, initialize, query, one update, generate and draw,
// and kill, in order. Variable operations carry their token ("LookupVariable 0x87").
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

using Calls = std::vector<std::string>;

struct RoutineRow {
  const char* gauge;
  Calls install, initialize, query, update, generate, draw, kill;
};

// The standard routines, for the gauges that add nothing to them.
const Calls kInstall = {"InstallElements", "InstallMouseRects", "RegisterMouseRects"};
const Calls kQuery = {"QueryElements"};
const Calls kGenerate = {"GenerateElements"};
const Calls kDraw = {"DrawElements"};
const Calls kKill = {"UnregisterMouseRects", "KillElements"};

const RoutineRow kRoutineRows[] = {
    // The checklist takes the window for its clips after the elements; the clips themselves
    // are sound-device calls, checked in checklist_test.
    {"QORV_CHKLST", kInstall, {"InitializeElements", "GetActiveWindow", "DirectSoundCreate"},
     kQuery, {"UpdateElements"}, kGenerate, kDraw, kKill},
    {"QORV_NAVINF", kInstall, {"InitializeElements"}, kQuery, {"UpdateElements"}, kGenerate,
     kDraw, kKill},
    // No mouse list; the seven inputs are bound at install, after the elements, and looked
    // up after UpdateElements in the lamps' order.
    {"wenso_trim_light",
     {"InstallElements", "InitializeVariable 0x14A", "InitializeVariable 0x13F",
      "InitializeVariable 0x6C", "InitializeVariable 0x145", "InitializeVariable 0x3D",
      "InitializeVariable 0x72", "InitializeVariable 0x1"},
     {"InitializeElements"},
     kQuery,
     {"UpdateElements", "LookupVariable 0x14A", "LookupVariable 0x13F", "LookupVariable 0x6C",
      "LookupVariable 0x1", "LookupVariable 0x145", "LookupVariable 0x3D",
      "LookupVariable 0x72"},
     kGenerate,
     kDraw,
     {"KillElements"}},
    // The window and the eight clips, then the ground binding; the ground is looked up
    // after the elements.
    {"RADALT_CALLS", kInstall,
     {"InitializeElements", "GetActiveWindow", "DirectSoundCreate", "InitializeVariable 0x2"},
     kQuery, {"UpdateElements", "LookupVariable 0x2"}, kGenerate, kDraw, kKill},
    // Inputs bound after the elements and looked up after updating them.
    {"QORV_BRAKE_PRESS", kInstall,
     {"InitializeElements", "InitializeVariable 0x87", "InitializeVariable 0xAA"}, kQuery,
     {"UpdateElements", "LookupVariable 0x87", "LookupVariable 0xAA"}, kGenerate, kDraw, kKill},
    // The needle's own variable is all the dial reads.
    {"QZN_turb_temp", kInstall, {"InitializeElements"}, kQuery, {"UpdateElements"}, kGenerate,
     kDraw, kKill},
    // The input is bound before the elements and looked up inside the needle callback.
    {"QZN_nozzle", kInstall, {"InitializeVariable 0xF0", "InitializeElements"}, kQuery,
     {"UpdateElements", "LookupVariable 0xF0"}, kGenerate, kDraw, kKill},
    {"QZN_spoiler", kInstall, {"InitializeElements"}, kQuery, {"UpdateElements"}, kGenerate,
     kDraw, kKill},
};

// The host calls of one routine, with each variable operation's token.
Calls CallsOf(PanelHost& host, const std::function<void()>& routine) {
  host.ClearCalls();
  routine();
  Calls names;
  for (const CallRecord& call : host.calls()) {
    std::string text(call.operation);
    if (text == "InitializeVariable" || text == "LookupVariable") text += " " + common::Hex(call.argument);
    names.push_back(text);
  }
  return names;
}

using GaugeRoutines = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(GaugeRoutines);

TEST_P(GaugeRoutines, EachRoutineMakesItsGaugesCallsInOrder) {
  ASSERT_EQ(std::size(kRoutineRows), std::size(kGaugeNames)) << "a gauge without a row";
  for (const RoutineRow& row : kRoutineRows) {
    SCOPED_TRACE(row.gauge);
    GaugeHarness harness = GaugeHarness::ForGauge(row.gauge, backend());
    ASSERT_GAUGE_LOADED(harness);
    PanelHost& host = harness.host();
    GaugeInstance& gauge = harness.gauge();
    EXPECT_EQ(CallsOf(host, [&] { host.Install(gauge, 0); }), row.install) << "install";
    EXPECT_EQ(CallsOf(host, [&] { host.Initialize(gauge); }), row.initialize) << "initialize";
    EXPECT_EQ(CallsOf(host, [&] { host.Query(gauge); }), row.query) << "query";
    EXPECT_EQ(CallsOf(host, [&] { host.Update(gauge); }), row.update) << "update";
    EXPECT_EQ(CallsOf(host, [&] { host.Generate(gauge, 0); }), row.generate) << "generate";
    EXPECT_EQ(CallsOf(host, [&] { host.Draw(gauge); }), row.draw) << "draw";
    EXPECT_EQ(CallsOf(host, [&] { host.Kill(gauge); }), row.kill) << "kill";
    EXPECT_EQ(harness.Violations(), "");
  }
}

}  // namespace
}  // namespace bench::testing
