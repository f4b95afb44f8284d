// QZN_nozzle: variable 0xF0 read by the needle callback itself, shown two calls late on a
// two-segment scale from 0 (closed) to 100 (open).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gauges/dials/nozzle/scale.h"
#include "tests/support/dial_checks.h"

namespace bench::testing {
namespace {

constexpr uint32_t kNozzleToken = 0xF0;
constexpr uint32_t kNeedleToken = 1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();

const DialNeedle kNozzleNeedle = NeedleOfScale(dials::nozzle::kCentre, dials::nozzle::kScale);

class NozzlePosition : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  ElementState& Needle() { return harness.Element(1); }
  // One update with the host holding `raw`; the needle value it produced.
  double Show(double raw) {
    harness.Set(kNozzleToken, raw);
    harness.Step();
    return Needle().value;
  }
  // The needle value once the history holds nothing but `raw`.
  double ShowSteady(double raw) {
    Show(raw);
    Show(raw);
    return Show(raw);
  }
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_nozzle", backend());
};
INSTANTIATE_FOR_EACH_BACKEND(NozzlePosition);

TEST_P(NozzlePosition, NeedleSitsOnItsScale) { ExpectNeedlePlacement(harness, kNozzleNeedle); }

TEST_P(NozzlePosition, ClicksDoNothing) { ExpectClicksDoNothing(harness); }

// The first two calls after loading show their own reading; from the third on, the reading
// taken two calls earlier. The needle's own variable plays no part. The readings are steps
// of 2048 (12.5 %), so every one shows a distinct, exactly known value.
TEST_P(NozzlePosition, ShowsTheReadingTakenTwoCallsEarlier) {
  const struct { double raw, shown; } calls[] = {
      {2048, 12.5 / 9.0 * 3.0},   // first call: its own reading
      {4096, 25.0 / 9.0 * 3.0},   // second call: its own reading
      {6144, 12.5 / 9.0 * 3.0},   // from here on: two calls back
      {8192, 25.0 / 9.0 * 3.0},
      {16384, 37.5 / 9.0 * 3.0},
      {0, 50.0 / 9.0 * 3.0},
      {15360, 100.0},
      {12288, 0.0},
      {10240, 56.25},
      {10240, 25.0},
      {10240, 62.5 / 9.0 * 3.0},
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    const double needle_variable = 777.0 * static_cast<double>(i + 1);
    harness.Set(kNeedleToken, needle_variable);
    EXPECT_EQ(Show(calls[i].raw), calls[i].shown) << "call " << i + 1;
    // The host's refresh of the needle's variable stands; the callback does not write it.
    EXPECT_EQ(Needle().source_value(), needle_variable) << "call " << i + 1;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The look-up happens inside the callback, before the reading is used: the very first
// update after loading already shows what the host holds, and a steady reading stays put.
using NozzlePositionStart = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(NozzlePositionStart);

TEST_P(NozzlePositionStart, ASteadyReadingShowsFromTheFirstCall) {
  const struct { double raw, shown; } cases[] = {
      {0, 0.0}, {8192, 16.666666666666664}, {12288, 25.0}, {16384, 100.0},
  };
  for (const auto& c : cases) {
    GaugeHarness harness = GaugeHarness::ForGauge("QZN_nozzle", backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Set(kNozzleToken, c.raw);
    harness.Start();
    for (int call = 1; call <= 5; ++call) {
      harness.Step();
      EXPECT_EQ(harness.Element(1).value, c.shown) << "raw " << c.raw << ", call " << call;
    }
  }
}

// The two-segment scale at the stated values and at its ends. The percentage is formed
// multiply-first and the low segment divide-first; at 50 % that order gives
// 16.666666666666664, where 50 * 3 / 9 or 50 / 3 would give 16.666666666666668.
TEST_P(NozzlePosition, ScaleMapsTheRawInputOntoTheNeedle) {
  const struct { double raw; double needle; } cases[] = {
      {0, 0.0},
      {1638.4, 10.0 / 9.0 * 3.0},            // 10 %
      {8192, 16.666666666666664},            // 50 %
      {12288, 25.0},                         // 75 %
      {14745.5, (14745.5 * 100.0 / 16384.0) / 9.0 * 3.0},  // just below 90 %
      {14336, 87.5 / 9.0 * 3.0},             // 87.5 %
      {14745.6, 30.0},                       // 90 %: both segments give 30
      {15360, 56.25},                        // 93.75 %
      {16128, 89.0625},                      // 98.4375 %
      {16384, 100.0},                        // 100 %
      {16385, 100.0},
      {1.0e9, 100.0},
      {kLargest, 100.0},
      {kInfinity, 100.0},
      {-0.0, 0.0},
      {-1.0, 0.0},
      {-16384, 0.0},
      {-kLargest, 0.0},
      {-kInfinity, 0.0},
      {kNaN, 0.0},  // a reading that is no number shows closed
  };
  for (const auto& c : cases) {
    const double shown = ShowSteady(c.raw);
    EXPECT_EQ(shown, c.needle) << "raw " << c.raw;
    EXPECT_TRUE(shown >= 0.0 && shown <= 100.0) << "raw " << c.raw << " showed " << shown;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// A reading that is no number, or off the scale, takes its turn in the history like any
// other and leaves no trace once it has been shown.
TEST_P(NozzlePosition, OddReadingsPassThroughTheHistoryAndLeaveNoTrace) {
  const struct { double raw; double shown; } calls[] = {
      {kNaN, 0.0},         // first call: its own reading
      {16384, 100.0},      // second call: its own reading
      {12288, 0.0},        // the NaN, two calls late
      {-kInfinity, 100.0},
      {kInfinity, 25.0},
      {0, 0.0},            // minus infinity
      {15360, 100.0},      // infinity
      {15360, 0.0},
      {15360, 56.25},
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(Show(calls[i].raw), calls[i].shown) << "call " << i + 1;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The history lives as long as the module: kill, a new install and a new initialize keep
// its slots, index and full flag. Readings k * 2048 (k = 1..7), restarts between some calls.
TEST_P(NozzlePosition, KillAndAFreshStartKeepTheHistory) {
  const struct { int restarts_before; int reading; int shown; } calls[] = {
      {0, 1, 1}, {0, 2, 2}, {1, 3, 1}, {1, 4, 2}, {0, 5, 3}, {1, 6, 4}, {2, 7, 5},
  };
  const auto scale = [](int k) { return (12.5 * k) / 9.0 * 3.0; };
  for (const auto& call : calls) {
    for (int i = 0; i < call.restarts_before; ++i) {
      harness.Kill();
      harness.Start();
    }
    EXPECT_EQ(Show(2048.0 * call.reading), scale(call.shown)) << "reading " << call.reading;
  }
  EXPECT_EQ(harness.Violations(), "");
}

}  // namespace
}  // namespace bench::testing
