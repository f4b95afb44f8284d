// QZN_spoiler: a lamp lit at 100 and above that sends its key event when clicked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr uint32_t kSpoilerToken = 0x145;
constexpr uint32_t kSpoilerKeyEvent = 0x10035;

class SpoilerLight : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
  }
  ElementState& Lamp() { return harness.Element(1); }
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler");
};

TEST_F(SpoilerLight, RecordsHoldTheirValues) {
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, "QZN_spoiler");
  EXPECT_EQ(gauge.version, 0x262u);
  EXPECT_EQ(gauge.nominal_width, 50);
  EXPECT_EQ(gauge.reserved, 0u);

  const ElementHeader& background = *gauge.elements[0];
  EXPECT_EQ(Field(gauge.elements[1]), nullptr);
  EXPECT_EQ(background.resource_id, 0x1000);
  EXPECT_EQ(background.image_flags, 0x1u);
  EXPECT_EQ(Field(background.failures), nullptr);
  ASSERT_NE(Field(background.next), nullptr);
  EXPECT_EQ(Field(background.next[1]), nullptr);

  const IconElement& lamp = Lamp().native<IconElement>();
  EXPECT_EQ(lamp.header.kind, kIcon);
  EXPECT_EQ(lamp.header.resource_id, 0x2000);
  EXPECT_EQ(lamp.header.x, 0);
  EXPECT_EQ(lamp.header.y, 0);
  EXPECT_EQ(lamp.header.image_flags, 0x7u);
  EXPECT_EQ(Field(lamp.header.gauge), &gauge);
  EXPECT_EQ(lamp.source.token, kSpoilerToken);
  EXPECT_EQ(lamp.state_count, 2u);
  ASSERT_NE(Field(lamp.header.failures), nullptr);
  EXPECT_EQ(lamp.header.failures[0].system, 1u);
  EXPECT_EQ(lamp.header.failures[0].action, 2u);
  const FailureRecord end{};
  EXPECT_EQ(std::memcmp(&lamp.header.failures[1], &end, sizeof end), 0);

  // Parent, one child, end of parent, end of list.
  const MouseRect* mouse = NativeMouseList(harness.gauge());
  ASSERT_NE(mouse, nullptr);
  struct Expected { int32_t kind, x, y, w, h, cursor; uint32_t help, flags, key; };
  const Expected expected[] = {
      {kMouseParent, 0, 0, 0, 0, -1, 0xA123, 0, 0},
      {kMouseChild, 0, 0, 49, 49, 5, 0xA123, 0x20000000, kSpoilerKeyEvent},
      {kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const MouseRect& rect = mouse[i];
    const Expected& want = expected[i];
    EXPECT_EQ(rect.kind, want.kind) << i;
    EXPECT_EQ(rect.x, want.x) << i;
    EXPECT_EQ(rect.y, want.y) << i;
    EXPECT_EQ(rect.width, want.w) << i;
    EXPECT_EQ(rect.height, want.h) << i;
    EXPECT_EQ(rect.cursor, want.cursor) << i;
    EXPECT_EQ(rect.help_id, want.help) << i;
    EXPECT_EQ(rect.event_flags, want.flags) << i;
    EXPECT_EQ(rect.key_event, want.key) << i;
    EXPECT_EQ(Field(rect.handler), nullptr) << i;
    EXPECT_EQ(rect.data, 0) << i;
  }
}

TEST_F(SpoilerLight, LightsAtOneHundredAndAbove) {
  const struct { double value; int state; } cases[] = {
      {0.0, 0},
      {-50.0, 0},
      {99.999, 0},
      {100.0, 1},
      {250.0, 1},
      {std::numeric_limits<double>::infinity(), 1},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    harness.Set(kSpoilerToken, c.value);
    harness.Step();
    EXPECT_EQ(Lamp().state, c.state) << "value " << c.value;
    EXPECT_EQ(Lamp().value, static_cast<double>(c.state)) << "value " << c.value;
    // The callback changes nothing in its variable.
    EXPECT_TRUE(Lamp().source_value() == c.value || std::isnan(c.value));
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The lamp's box is 49 x 49 from the corner: x and y 0..48 are inside, 49 is not.
TEST_F(SpoilerLight, ClickInTheBoxSendsTheKeyEventAndRunsNoGaugeCode) {
  const struct { int x, y; bool inside; } clicks[] = {
      {0, 0, true}, {48, 48, true}, {24, 10, true}, {49, 10, false}, {10, 49, false},
      {-1, 0, false},
  };
  for (const auto& click : clicks) {
    harness.host().ClearCalls();
    harness.host().ClearKeyEvents();
    const ClickResult result = harness.Click(click.x, click.y);
    EXPECT_EQ(result.hit, click.inside) << click.x << "," << click.y;
    EXPECT_FALSE(result.called_handler);
    EXPECT_TRUE(harness.host().calls().empty()) << "a click called into the gauge";
    if (click.inside) {
      ASSERT_EQ(harness.host().key_events().size(), 1u);
      EXPECT_EQ(harness.host().key_events()[0].event, kSpoilerKeyEvent);
      EXPECT_EQ(harness.host().key_events()[0].value, 0u);
      EXPECT_FALSE(harness.host().key_events()[0].from_handler);
    } else {
      EXPECT_TRUE(harness.host().key_events().empty());
    }
  }
}

TEST_F(SpoilerLight, StateZeroBitmapIsAllBlackSoTheUnlitLensShows) {
  harness.Set(kSpoilerToken, 0);
  harness.Step();
  const Image& off = Lamp().images.at(0);
  ASSERT_EQ(off.width, 50);
  ASSERT_EQ(off.height, 50);
  for (uint32_t pixel : off.pixels) ASSERT_EQ(pixel, 0u) << "state-0 pixel is not transparent";
}

}  // namespace
}  // namespace bench::testing
