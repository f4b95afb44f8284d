// The host's contract checks: each one fires on a gauge that breaks its rule, under its own
// id, and stays quiet on a gauge that keeps it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

using Ids = std::vector<std::string>;

// Ids of the host's violations, each once, in the order they first came.
Ids FiredIds(const PanelHost& host) {
  Ids ids;
  for (const Violation& violation : host.violations()) {
    const std::string id(violation.id());
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// A whole life of the gauge as the simulator gives it: install, initialize, two rounds of
// updates, a click on its one mouse area, and kill.
void Live(GaugeHarness& harness) {
  harness.Start();
  harness.Step(2);
  harness.Click(2, 2);
  harness.Kill();
}

// One id per check, in one spelling (lower case words joined by hyphens), found again from
// its text as a report from another process names it.
TEST(ContractChecks, TableHasOneEntryPerIdWithAStatement) {
  std::set<std::string_view> ids;
  const std::regex spelling("[a-z0-9]+(-[a-z0-9]+)*");
  for (const core::CheckInfo& info : core::Checks()) {
    EXPECT_TRUE(ids.insert(info.id).second) << "duplicate id " << info.id;
    EXPECT_TRUE(std::regex_match(std::string(info.id), spelling)) << info.id;
    EXPECT_FALSE(info.statement.empty()) << info.id;
    EXPECT_EQ(core::FindCheck(info.id), info.check) << info.id;
  }
  EXPECT_EQ(core::FindCheck("pe.shape"), std::nullopt);
}

struct FireCase {
  const char* fixture;
  Ids fired;  // the check ids, in the order they first fire
};

// Each misbehaving variant of the probe breaks one rule; only that rule's check fires (a
// mouse list installed before the elements necessarily gets the wrong image address too).
TEST(ContractChecks, EachCheckFiresOnTheFixtureThatBreaksIt) {
  const FireCase cases[] = {
      {"probe", {}},
      {"probe_text_overrun", {"text-overrun"}},
      {"probe_text_unterminated", {"text-unterminated"}},
      {"probe_lookup_unbound", {"lookup-unbound"}},
      {"probe_lookup_in_install", {"lookup-stage"}},
      {"probe_bind_in_update", {"bind-stage"}},
      {"probe_variable_readonly", {"variable-address"}},
      {"probe_handler_return", {"handler-return"}},
      {"probe_image_address", {"mouse-image-address"}},
      {"probe_list_mismatch", {"mouse-list-mismatch"}},
      {"probe_kill_registered", {"kill-while-registered"}},
      {"probe_mouse_before_elements", {"mouse-before-elements", "mouse-image-address"}},
      {"probe_register_twice", {"mouse-register-twice"}},
      {"probe_register_uninstalled", {"mouse-register-uninstalled"}},
      {"probe_unregister_unregistered", {"mouse-unregister-unregistered"}},
      {"probe_install_twice", {"elements-install-twice"}},
      {"probe_elements_before_install", {"elements-before-install"}},
      {"probe_elements_after_kill", {"elements-after-kill"}},
      {"probe_unknown_root", {"unknown-root"}},
      {"probe_unknown_gauge", {"unknown-gauge"}},
      {"probe_unused_service", {"unused-service"}},
      {"probe_bitmap_missing", {"bitmap-missing"}},
      {"probe_sound_released", {"sound-released-object"}},
      {"probe_sound_lock_twice", {"sound-lock-twice"}},
      {"probe_sound_unlock_mismatch", {"sound-unlock-mismatch"}},
      {"probe_sound_play_arguments", {"sound-play-arguments"}},
      {"probe_sound_format", {"sound-format"}},
  };
  for (const FireCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    GaugeHarness harness(FixturePath(c.fixture));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    Live(harness);
    EXPECT_EQ(FiredIds(harness.host()), c.fired) << harness.Violations();
    EXPECT_FALSE(harness.gauge().failed()) << "a breach the host survives stops no gauge";
  }
}

// A breach is reported once per gauge and element, not on every update.
TEST(ContractChecks, TextBreachesAreReportedOncePerElement) {
  for (const char* fixture : {"probe_text_overrun", "probe_text_unterminated"}) {
    GaugeHarness harness(FixturePath(fixture));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
    harness.Step(5);
    EXPECT_EQ(harness.host().violations().size(), 1u) << fixture << "\n" << harness.Violations();
  }
}

// A gauge that breaks a rule on every update keeps the first violations and a count of the
// rest, so that its list does not grow for as long as it runs; the lines written for users
// say how many were not kept.
TEST(ContractChecks, ABreachOnEveryUpdateKeepsABoundedList) {
  GaugeHarness harness(FixturePath("probe_lookup_unbound"));  // one breach per update
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  const size_t limit = PanelHost::kViolationLimit;
  harness.Step(static_cast<int>(limit) + 250);
  const auto& kept = harness.host().violations();
  ASSERT_EQ(kept.size(), limit);
  EXPECT_EQ(harness.host().violations_dropped(), 250u);
  EXPECT_EQ(kept.back().id(), "lookup-unbound");
  std::ostringstream lines;
  WriteViolations(harness.host(), lines);
  const std::string text = lines.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(limit) + 1);
  EXPECT_NE(text.find("contract: ... and 250 more violations, not kept\n"), std::string::npos);
}

// Whatever the callback leaves in the buffer, the host's own reads of the text (the element,
// the report) stay inside it: the text is cut to max_chars on every update, not only on the
// first. Under AddressSanitizer a read past the buffer fails this test.
TEST(ContractChecks, HostReadsOfABrokenTextStayInsideItsBuffer) {
  for (const char* fixture : {"probe_text_overrun", "probe_text_unterminated"}) {
    SCOPED_TRACE(fixture);
    GaugeHarness harness(FixturePath(fixture));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
    for (int update = 0; update < 3; ++update) {
      harness.Step();
      const ElementState& text = harness.Element(1);
      EXPECT_STREQ(text.text(), "ABCD") << "update " << update;
      std::ostringstream report;
      WriteGaugeReport(harness.host(), harness.gauge(), report);
      EXPECT_NE(report.str().find("text \"ABCD\" (max 4)"), std::string::npos) << report.str();
    }
  }
}

TEST(ContractChecks, ReportNamesEachViolationById) {
  GaugeHarness harness(FixturePath("probe_lookup_unbound"));
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  harness.Step();
  std::ostringstream report;
  WriteGaugeReport(harness.host(), harness.gauge(), report);
  EXPECT_NE(report.str().find("    [lookup-unbound] LookupVariable of token 0x9B before "
                              "InitializeVariable"),
            std::string::npos)
      << report.str();
}

// A failing test shows which rule broke: each line of the harness's list opens with the id.
TEST(ContractChecks, HarnessListsEachViolationUnderItsId) {
  GaugeHarness harness(FixturePath("probe_lookup_unbound"));
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  harness.Step();
  EXPECT_EQ(harness.Violations(),
            "[lookup-unbound] probe: LookupVariable of token 0x9B before InitializeVariable; "
            "bind the variable in install or initialize first\n");
}

// Panel clicks are moved to gauge pixels without wrapping (under UBSan an overflow fails).
TEST(ContractChecks, ClicksFarOffThePanelReachNoGauge) {
  PanelHost host;
  std::string error;
  GaugeInstance* spoiler = host.Load(ModulePath("QZN_spoiler"), &error, 100, 100);
  ASSERT_NE(spoiler, nullptr) << error;
  host.StartAll();
  for (const auto& [x, y] : {std::pair{INT_MIN, 110}, std::pair{110, INT_MIN}, std::pair{INT_MAX, INT_MAX},
                             std::pair{INT_MIN + 5, INT_MIN + 5}}) {
    EXPECT_FALSE(host.ClickPanel(x, y).hit) << x << "," << y;
  }
  EXPECT_TRUE(host.ClickPanel(110, 110).hit);
}

// The eight shipped gauges keep every stage rule through a whole life, twice over.
TEST(ContractChecks, ShippedGaugesKeepTheStageRules) {
  for (const char* gauge : kGaugeNames) {
    GaugeHarness harness = GaugeHarness::ForGauge(gauge);
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    for (int cycle = 0; cycle < 2; ++cycle) {
      harness.Start();
      harness.Step(3);
      harness.host().Query(harness.gauge());
      harness.Kill();
    }
    EXPECT_EQ(harness.Violations(), "") << gauge;
  }
}

}  // namespace
}  // namespace bench::testing
