// QORV_BRAKE_PRESS: a modelled pressure figure, charged by two inputs and shown within
// 0..3300.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gauges/dials/brake/scale.h"
#include "tests/support/dial_checks.h"

namespace bench::testing {
namespace {

constexpr uint32_t kChargeA = 0x87;
constexpr uint32_t kChargeB = 0xAA;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The figure as the dial is meant to keep it, computed independently of the module.
struct ReferencePressure {
  double figure = 500.0;
  double Call(double a, double b) {
    if (a > 1000.0 || b > 1000.0) figure += 5.0;
    if (a < 1000.0 && b < 1000.0) figure -= 0.5;
    if (figure < 1.0) return 0.0;
    if (figure > 3300.0) return 3300.0;
    return figure;
  }
};

// A run of consecutive callback calls that all see the same two inputs.
struct Segment {
  int calls;
  double a, b;
};

bool Same(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// Drives the dial so that each call of its callback sees the inputs a list of segments
// names. The dial looks its inputs up after UpdateElements, so a call sees what the host
// held at the previous update: the driver sets each call's inputs one update ahead. Every
// needle value is checked against the reference figure and against the needle's own
// variable, which must hold the value last returned.
class BrakeDriver {
 public:
  explicit BrakeDriver(GaugeHarness& harness) : harness_(harness) {}

  // Runs the segments and returns the needle value of every call, in order. The first call
  // sees what the previous update fetched (0 and 0 after loading); the segments must agree.
  std::vector<double> Run(const std::vector<Segment>& segments) {
    std::vector<std::pair<double, double>> seen;
    for (const Segment& segment : segments) {
      for (int i = 0; i < segment.calls; ++i) seen.emplace_back(segment.a, segment.b);
    }
    std::vector<double> shown;
    if (seen.empty()) return shown;
    if (!Same(seen[0].first, fetched_.first) || !Same(seen[0].second, fetched_.second)) {
      ADD_FAILURE() << "test set-up: the first call sees (" << fetched_.first << ", "
                    << fetched_.second << "), fetched by the previous update";
      return shown;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      const auto next = i + 1 < seen.size() ? seen[i + 1] : seen[i];
      harness_.Set(kChargeA, next.first);
      harness_.Set(kChargeB, next.second);
      harness_.Step();
      fetched_ = next;
      ++calls_;
      const ElementState& needle = harness_.Element(1);
      const double expected = reference_.Call(seen[i].first, seen[i].second);
      shown.push_back(needle.value);
      if (needle.value != expected) {
        ADD_FAILURE() << "call " << calls_ << " seeing (" << seen[i].first << ", "
                      << seen[i].second << ") showed " << needle.value << ", expected "
                      << expected << " (figure " << reference_.figure << ")";
        return shown;
      }
      if (needle.source_value() != needle.value) {
        ADD_FAILURE() << "call " << calls_ << ": the needle's variable holds "
                      << needle.source_value() << ", not the value returned, "
                      << needle.value;
        return shown;
      }
    }
    return shown;
  }

  double figure() const { return reference_.figure; }

 private:
  GaugeHarness& harness_;
  ReferencePressure reference_;
  std::pair<double, double> fetched_{0.0, 0.0};
  int calls_ = 0;
};

const DialNeedle kBrakeNeedle = NeedleOfScale(dials::brake::kCentre, dials::brake::kScale);

class BrakePressure : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  ElementState& Needle() { return harness.Element(1); }
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_BRAKE_PRESS", backend());
  BrakeDriver driver{harness};
};
INSTANTIATE_FOR_EACH_BACKEND(BrakePressure);

TEST_P(BrakePressure, NeedleSitsOnItsScale) { ExpectNeedlePlacement(harness, kBrakeNeedle); }

// The needle is moved by its callback alone: its variable binds nothing.
TEST_P(BrakePressure, NeedleVariableBindsNothing) {
  const ModuleVar& source = Needle().source();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&source);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof source, [](uint8_t b) { return b == 0; }));
}

TEST_P(BrakePressure, ClicksDoNothing) { ExpectClicksDoNothing(harness); }

// The host's values reach the figure one update late: the first update after loading works
// on 0 and 0, whatever the host holds.
TEST_P(BrakePressure, EachUpdateWorksOnTheInputsThePreviousUpdateFetched) {
  const struct { double a, b, needle; } steps[] = {
      {2000, 0, 499.5},   // sees 0, 0 (nothing fetched yet)
      {2000, 0, 504.5},   // sees 2000, 0
      {0, 0, 509.5},      // still sees 2000, 0
      {0, 1500, 509.0},   // sees 0, 0
      {0, 1500, 514.0},   // sees 0, 1500
  };
  for (const auto& step : steps) {
    harness.Set(kChargeA, step.a);
    harness.Set(kChargeB, step.b);
    harness.Step();
    EXPECT_EQ(Needle().value, step.needle) << "host holding " << step.a << ", " << step.b;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// Each scenario starts on a freshly loaded module (figure 500). The driver checks every
// call against the reference figure; the checkpoints pin the moments that matter.
using BrakePressureRuns = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(BrakePressureRuns);

TEST_P(BrakePressureRuns, FollowTheModelAndLeaveTheLimitsAtTheRightCall) {
  struct Checkpoint {
    int call;      // 1-based, counted from loading
    double needle;
  };
  // Eleven calls that bring the figure from 500 back to exactly 500 (the first call after
  // loading always sees 0 and 0): 499.5, 504.5, then nine bleeds.
  const std::vector<Segment> back_to_500 = {{1, 0, 0}, {1, 2000, 0}, {9, 0, 0}};
  struct Scenario {
    const char* name;
    std::vector<Segment> segments;
    std::vector<Checkpoint> checkpoints;
    double final_figure;
  };
  const Scenario scenarios[] = {
      {"both inputs low from the start, then charging again",
       {{1200, 0, 0}, {40, 2000, 0}},
       {{1, 499.5}, {2, 499.0}, {997, 1.5}, {998, 1.0}, {999, 0.0}, {1200, 0.0},
        // -100 after 1200 bleeds: twenty charges reach 0.0, the twenty-first shows 5.0
        {1220, 0.0}, {1221, 5.0}, {1240, 100.0}},
       100.0},
      {"one input high from 500, past the ceiling, then both low down past zero",
       [&] {
         auto s = back_to_500;
         s.push_back({600, 2000, 0});
         s.push_back({8000, 0, 999.999});
         return s;
       }(),
       {{11, 500.0},
        {11 + 559, 3295.0}, {11 + 560, 3300.0}, {11 + 561, 3300.0}, {11 + 600, 3300.0},
        // figure 3500: 400 bleeds to come back to 3300, the 401st shows 3299.5
        {11 + 600 + 400, 3300.0}, {11 + 600 + 401, 3299.5},
        // 6998 bleeds take 3500 to 1.0, the next to 0.5, shown as 0
        {11 + 600 + 6998, 1.0}, {11 + 600 + 6999, 0.0}, {11 + 600 + 8000, 0.0}},
       -500.0},
      {"the second input alone charges, and long alternation",
       [&] {
         auto s = back_to_500;
         for (int i = 0; i < 30; ++i) {
           s.push_back({50, 0, 1000.5});
           s.push_back({100, 0, 0});
         }
         return s;
       }(),
       {{11 + 50, 750.0}, {11 + 150, 700.0}},
       500.0 + 30 * (250.0 - 50.0)},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    GaugeHarness harness = GaugeHarness::ForGauge("QORV_BRAKE_PRESS", backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    BrakeDriver driver(harness);
    const std::vector<double> shown = driver.Run(scenario.segments);
    int total = 0;
    for (const Segment& segment : scenario.segments) total += segment.calls;
    ASSERT_EQ(shown.size(), static_cast<size_t>(total));
    for (const Checkpoint& checkpoint : scenario.checkpoints) {
      EXPECT_EQ(shown.at(checkpoint.call - 1), checkpoint.needle) << "call " << checkpoint.call;
    }
    EXPECT_EQ(driver.figure(), scenario.final_figure);
    EXPECT_EQ(harness.Violations(), "");
  }
}

// An input at exactly 1000 neither charges nor counts as low; a NaN input does neither
// either, and never turns the figure into NaN.
using BrakePressureThreshold = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(BrakePressureThreshold);

TEST_P(BrakePressureThreshold, AnInputAtExactlyOneThousandCountsForNeither) {
  const struct { double a, b, step; } cases[] = {
      {1000.0, 0.0, 0.0},
      {0.0, 1000.0, 0.0},
      {1000.0, 1000.0, 0.0},
      {1000.0, 999.999, 0.0},
      {1000.0, 1000.5, 5.0},
      {1000.5, 1000.0, 5.0},
      {1000.000001, 0.0, 5.0},
      {999.5, 999.5, -0.5},
      {kInfinity, 0.0, 5.0},
      {-kInfinity, -kInfinity, -0.5},
      {kNaN, 0.0, 0.0},
      {kNaN, kNaN, 0.0},
      {kNaN, 2000.0, 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "inputs " << c.a << ", " << c.b);
    GaugeHarness harness = GaugeHarness::ForGauge("QORV_BRAKE_PRESS", backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    BrakeDriver driver(harness);
    const std::vector<double> shown = driver.Run({{1, 0, 0}, {3, c.a, c.b}});
    ASSERT_EQ(shown.size(), 4u);
    for (size_t i = 1; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i] - shown[i - 1], c.step) << "call " << i + 1;
    }
    EXPECT_FALSE(std::isnan(driver.figure()));
  }
}

// Module state lives as long as the module: neither the figure nor the fetched inputs are
// reset by kill, a new install or a new initialize.
TEST_P(BrakePressure, KillAndAFreshStartLeaveTheFigureAsItIs) {
  driver.Run({{1, 0, 0}, {100, 2000, 0}});
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const double before = Needle().value;
    harness.Kill();
    harness.Start();
    // The first update after the new start still sees 2000, fetched before the kill.
    const std::vector<double> shown = driver.Run({{50, 2000, 0}});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), before + 5.0);
  }
  EXPECT_EQ(driver.figure(), 499.5 + 100 * 5.0 + 2 * 50 * 5.0);
  EXPECT_EQ(harness.Violations(), "");
}

}  // namespace
}  // namespace bench::testing
