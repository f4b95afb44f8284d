// QZN_turb_temp: the host value over 16384, held within 100..1000.
#include <gtest/gtest.h>

#include <limits>

#include "gauges/dials/turbine/scale.h"
#include "tests/support/dial_checks.h"

namespace bench::testing {
namespace {

constexpr uint32_t kTemperatureToken = 0x9B;
constexpr double kRawPerUnit = 16384.0;

const DialNeedle kTurbineNeedle = NeedleOfScale(dials::turbine::kCentre, dials::turbine::kScale);

class TurbineTemp : public BackendTest {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so Needle() is not
    // reached with a null gauge.
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  ElementState& Needle() { return harness.Element(1); }
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_turb_temp", backend());
};
INSTANTIATE_FOR_EACH_BACKEND(TurbineTemp);

TEST_P(TurbineTemp, NeedleSitsOnItsScale) { ExpectNeedlePlacement(harness, kTurbineNeedle); }

TEST_P(TurbineTemp, NeedleShowsTheValueHeldOnTheScale) {
  const double infinity = std::numeric_limits<double>::infinity();
  // The needle is the host value / 16384, then clamped. 650.5 * 16384 = 10657792 shows 650.5,
  // while 100 * 16384 - 1 = 1638399 comes out just under 100 and is held there. Dividing by a
  // power of two is exact for these values, so EXPECT_EQ needs no tolerance.
  const struct { double host_value; double needle; } cases[] = {
      {0.0, 100.0},
      {-1.0, 100.0},
      {-infinity, 100.0},
      {100 * kRawPerUnit, 100.0},
      {100 * kRawPerUnit - 1, 100.0},
      {500 * kRawPerUnit, 500.0},
      {650.5 * kRawPerUnit, 650.5},
      {1000 * kRawPerUnit, 1000.0},
      {1000 * kRawPerUnit + 1, 1000.0},
      {infinity, 1000.0},
  };
  for (const auto& c : cases) {
    harness.Set(kTemperatureToken, c.host_value);
    harness.Step();
    // The raw host value, checked next, is kept apart from this scaled one.
    EXPECT_EQ(Needle().value, c.needle) << "host value " << c.host_value;
    // The callback leaves the needle's variable as the host refreshed it.
    EXPECT_EQ(Needle().source_value(), c.host_value);
  }
}

TEST_P(TurbineTemp, ClicksDoNothing) { ExpectClicksDoNothing(harness); }

}  // namespace
}  // namespace bench::testing
