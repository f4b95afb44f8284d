// QZN_spoiler: a lamp lit at 100 and above that sends its key event when clicked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

// Drives the lamp through its variable and through clicks, once for each back end. Each test gets
// its own loaded and started gauge; a value set in the host reaches the lamp at the next step,
// whereas a click acts at once and is judged by what the host recorded.
constexpr uint32_t kSpoilerToken = 0x145;
constexpr uint32_t kSpoilerKeyEvent = 0x10035;

class SpoilerLight : public BackendTest {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running on a gauge that did not load.
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  ElementState& Lamp() { return harness.Element(1); }
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
};
INSTANTIATE_FOR_EACH_BACKEND(SpoilerLight);

TEST_P(SpoilerLight, LightsAtOneHundredAndAbove) {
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
  // Cases run on one gauge in turn, so the lamp must also go out again, as from infinity to minus
  // infinity. NaN gives 0 because it is not at or above 100, and it needs its own test below since
  // it does not equal itself.
  for (const auto& c : cases) {
    harness.Set(kSpoilerToken, c.value);
    harness.Step();
    EXPECT_EQ(Lamp().state, c.state) << "value " << c.value;
    // The element holds the lamp's state, not the variable: 250 gives 1.
    EXPECT_EQ(Lamp().value, static_cast<double>(c.state)) << "value " << c.value;
    // The callback changes nothing in its variable.
    EXPECT_TRUE(Lamp().source_value() == c.value || std::isnan(c.value));
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The lamp's box is 49 x 49 from the corner: x and y 0..48 are inside, 49 is not.
TEST_P(SpoilerLight, ClickInTheBoxSendsTheKeyEventAndRunsNoGaugeCode) {
  const struct { int x, y; bool inside; } clicks[] = {
      {0, 0, true}, {48, 48, true}, {24, 10, true}, {49, 10, false}, {10, 49, false},
      {-1, 0, false},
  };
  for (const auto& click : clicks) {
    // Both records add up over clicks, so they are emptied before each one.
    harness.host().ClearCalls();
    harness.host().ClearKeyEvents();
    const ClickResult result = harness.Click(click.x, click.y);
    EXPECT_EQ(result.hit, click.inside) << click.x << "," << click.y;
    // A hit inside the box still calls no handler: the key event comes from the host, not from
    // gauge code.
    EXPECT_FALSE(result.called_handler);
    EXPECT_TRUE(harness.host().calls().empty()) << "a click called into the gauge";
    if (click.inside) {
      // Fatal, because the next checks read the first entry.
      ASSERT_EQ(harness.host().key_events().size(), 1u);
      EXPECT_EQ(harness.host().key_events()[0].event, kSpoilerKeyEvent);
      EXPECT_EQ(harness.host().key_events()[0].value, 0u);
      EXPECT_FALSE(harness.host().key_events()[0].from_handler);
    } else {
      EXPECT_TRUE(harness.host().key_events().empty());
    }
  }
}

TEST_P(SpoilerLight, StateZeroBitmapIsAllBlackSoTheUnlitLensShows) {
  harness.Set(kSpoilerToken, 0);
  harness.Step();
  // The image at index 0 is the one shown for state 0.
  const Image& off = Lamp().images.at(0);
  ASSERT_EQ(off.width, 50);
  ASSERT_EQ(off.height, 50);
  for (uint32_t pixel : off.pixels) ASSERT_EQ(pixel, 0u) << "state-0 pixel is not transparent";
}

}  // namespace
}  // namespace bench::testing
