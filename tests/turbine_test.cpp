// QZN_turb_temp: the host value over 16384, held within 100..1000.
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr uint32_t kTemperatureToken = 0x9B;
constexpr double kRawPerUnit = 16384.0;

class TurbineTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
  }
  ElementState& Needle() { return harness.Element(1); }
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_turb_temp");
};

TEST_F(TurbineTemp, RecordsHoldTheirValues) {
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, "QZN_turb_temp");
  EXPECT_EQ(gauge.nominal_width, 283);
  const ElementHeader& face = *gauge.elements[0];
  EXPECT_EQ(face.resource_id, 0x1000);
  EXPECT_EQ(face.image_flags, 0x4001u);
  EXPECT_EQ(face.failures, nullptr);
  EXPECT_EQ(harness.gauge().width(), 283);
  EXPECT_EQ(harness.gauge().height(), 284);

  const NeedleElement& needle = Needle().needle();
  EXPECT_EQ(needle.header.kind, kNeedle);
  EXPECT_EQ(needle.header.resource_id, 0x2000);
  EXPECT_EQ(needle.header.x, 142);
  EXPECT_EQ(needle.header.y, 141);
  EXPECT_EQ(needle.header.offset_x, 0);
  EXPECT_EQ(needle.header.offset_y, 6);
  EXPECT_EQ(needle.header.image_flags, 0x4003u);
  EXPECT_EQ(needle.header.next, nullptr);
  ASSERT_NE(needle.header.failures, nullptr);
  EXPECT_EQ(needle.header.failures[0].system, 2u);
  EXPECT_EQ(needle.header.failures[0].action, 2u);
  EXPECT_EQ(needle.header.failures[1].system, 0u);
  EXPECT_EQ(needle.source.token, kTemperatureToken);
  EXPECT_EQ(needle.reference_x, 142);
  EXPECT_EQ(needle.reference_y, 21);

  const struct { int x, y; double value; } table[] = {
      {143, 262, 100}, {64, 234, 500}, {45, 217, 600}, {39, 71, 700},
      {172, 20, 800},  {246, 76, 900}, {257, 95, 1000},
  };
  ASSERT_EQ(needle.calibration_count, std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(needle.calibration[i].x, table[i].x) << i;
    EXPECT_EQ(needle.calibration[i].y, table[i].y) << i;
    EXPECT_EQ(needle.calibration[i].value, table[i].value) << i;
  }

  const MouseRect* mouse = harness.gauge().mouse_list();
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(mouse[0].kind, kMouseParent);
  EXPECT_EQ(mouse[0].help_id, 0xA608u);
  EXPECT_EQ(mouse[0].cursor, -1);
  EXPECT_EQ(mouse[1].kind, kMouseEndOfParent);
  EXPECT_EQ(mouse[1].help_id, 0u);
  EXPECT_EQ(mouse[2].kind, kMouseEndOfList);
}

TEST_F(TurbineTemp, NeedleShowsTheValueHeldOnTheScale) {
  const double infinity = std::numeric_limits<double>::infinity();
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
    EXPECT_EQ(Needle().value, c.needle) << "host value " << c.host_value;
    // The callback leaves the needle's variable as the host refreshed it.
    EXPECT_EQ(Needle().needle().source.value, c.host_value);
  }
}

TEST_F(TurbineTemp, ClicksDoNothing) {
  harness.host().ClearCalls();
  EXPECT_FALSE(harness.Click(142, 141).hit);
  EXPECT_TRUE(harness.host().calls().empty());
  EXPECT_TRUE(harness.host().key_events().empty());
}

}  // namespace
}  // namespace bench::testing
