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

// One row per gauge, from each gauge's folder.
const RoutineRow kRoutineRows[] = {
#include "gauge_rows/routines.inc"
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
