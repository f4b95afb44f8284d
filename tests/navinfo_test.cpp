// QORV_NAVINF: two three-digit readouts and seven click areas, four of them key buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr uint32_t kLeftToken = 0x2D;
constexpr uint32_t kRightToken = 0x6B;
constexpr int32_t kReadoutChars = 3;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the readout shows for a value that fits: "%03d" of the value truncated toward zero.
std::string Formatted(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%03d", static_cast<int>(std::trunc(value)));
  return text;
}

class NavInfo : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  ElementState& Left() { return harness.Element(1); }
  ElementState& Right() { return harness.Element(2); }
  // Both readouts' values for one update.
  void Show(double left, double right) {
    harness.Set(kLeftToken, left);
    harness.Set(kRightToken, right);
    harness.Step();
  }
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_NAVINF", backend());
};
INSTANTIATE_FOR_EACH_BACKEND(NavInfo);

// The native module's own records, for what the host's model leaves out.
class NavInfoNative : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
  }
  ElementState& Left() { return harness.Element(1); }
  ElementState& Right() { return harness.Element(2); }
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_NAVINF");
};

// Both readouts' text boxes lie inside the strip, where the simulator draws them.
TEST_P(NavInfo, ReadoutBoxesLieInsideTheStrip) {
  const GaugeInstance& gauge = harness.gauge();
  ASSERT_EQ(gauge.elements().size(), 3u);
  for (const ElementState* readout : {&Left(), &Right()}) {
    EXPECT_EQ(readout->kind(), kString);
    EXPECT_GE(readout->x, 0);
    EXPECT_GE(readout->y, 0);
    EXPECT_LE(readout->x + readout->style.width, gauge.width());
    EXPECT_LE(readout->y + readout->style.height, gauge.height());
  }
}

// Kill unregisters the mouse list (tests/gauge_routines_test.cpp): a click on a key button
// afterwards reaches no handler and sends nothing.
using NavInfoRoutines = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(NavInfoRoutines);

TEST_P(NavInfoRoutines, AfterKillAClickReachesNoButton) {
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_NAVINF", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  ASSERT_TRUE(harness.Click(40, 340).hit) << "the button takes clicks while installed";
  harness.host().ClearKeyEvents();
  harness.Kill();
  EXPECT_FALSE(harness.Click(40, 340).hit) << "a click reached the gauge after kill";
  EXPECT_TRUE(harness.host().key_events().empty());
  EXPECT_EQ(harness.Violations(), "");
}

// Every value that fits shows as "%03d" of the value truncated toward zero, in its own
// readout only. The right readout gets the table backwards, so the two always differ.
TEST_P(NavInfo, ReadoutShowsTheValueTruncatedTowardZero) {
  const struct {
    double value;
    const char* text;  // the text spelled out where it matters, else null
  } cases[] = {
      {7.9, "007"},     {359.99, "359"}, {0.0, "000"},     {-0.5, "000"},  {-5.0, "-05"},
      {-0.0, "000"},    {0.999, "000"},  {1e-300, "000"},  {42.0, "042"},  {99.5, "099"},
      {100.0, "100"},   {360.0, "360"},  {998.9, "998"},   {999.0, "999"}, {999.999, "999"},
      {-1.5, "-01"},    {-9.99, "-09"},  {-10.0, "-10"},   {-99.0, "-99"}, {-99.99, "-99"},
      {-1e-300, "000"}, {12.5, "012"},   {5e-324, "000"},
  };
  const size_t count = std::size(cases);
  for (size_t i = 0; i < count; ++i) {
    const double left = cases[i].value;
    const double right = cases[count - 1 - i].value;
    Show(left, right);
    EXPECT_EQ(Left().text(), Formatted(left)) << "left " << left;
    EXPECT_EQ(Right().text(), Formatted(right)) << "right " << right;
    EXPECT_STREQ(Left().text(), cases[i].text) << "left " << left;
    // The pass-through hands the value on unchanged.
    EXPECT_EQ(Left().value, left);
    EXPECT_EQ(Right().value, right);
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The readout callback returns the value it was given, not the whole number it shows.
TEST_F(NavInfoNative, ReadoutCallbackReturnsTheValueItself) {
  harness.Step();
  for (ElementState* element : {&Left(), &Right()}) {
    StringElement& readout = element->native<StringElement>();
    for (double value : {7.9, -5.75, 359.99, 1234.5, -kInf}) {
      ModuleVar source{.token = readout.sources[0].token, .host_a = {}, .value = value,
                       .host_b = {}};
      EXPECT_EQ(readout.source_callbacks[0](&source), value);
      EXPECT_EQ(Field(source.value), value) << "the callback changed its variable";
    }
    ModuleVar not_a_number{.token = 0, .host_a = {}, .value = kNaN, .host_b = {}};
    EXPECT_TRUE(std::isnan(readout.source_callbacks[0](&not_a_number)));
  }
}

// Values whose text would not fit are held at 999 or -99; a NaN shows "---". Nothing is
// written past the text buffer (the host keeps guard bytes behind it and reports a breach).
TEST_P(NavInfo, ValuesBeyondThreeCharactersStayInTheBuffer) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1000.0, "999"},
      {1000.5, "999"},
      {1234.5, "999"},
      {99999.0, "999"},
      {2147483647.0, "999"},
      {2147483648.0, "999"},
      {1e300, "999"},
      {std::numeric_limits<double>::max(), "999"},
      {kInf, "999"},
      {-99.999, "-99"},
      {-100.0, "-99"},
      {-100.5, "-99"},
      {-12345.0, "-99"},
      {-2147483648.0, "-99"},
      {-2147483649.0, "-99"},
      {-1e300, "-99"},
      {std::numeric_limits<double>::lowest(), "-99"},
      {-kInf, "-99"},
      {kNaN, "---"},
      {-kNaN, "---"},
  };
  for (const auto& c : cases) {
    Show(c.value, c.value);
    for (ElementState* readout : {&Left(), &Right()}) {
      EXPECT_LE(std::strlen(readout->text()), static_cast<size_t>(kReadoutChars)) << c.value;
      EXPECT_STREQ(readout->text(), c.text) << c.value;
    }
  }
  EXPECT_EQ(harness.Violations(), "");
}

// Each key button sends its one key event with the value 0 per click; children 1, 2 and 7
// take the click and do nothing. Boxes are half-open: the last pixel inside is width - 1
// from the left edge, and adjacent buttons meet without overlap.
TEST_P(NavInfo, ClicksSendTheirButtonsKeyEvents) {
  constexpr uint32_t kNone = 0;
  const struct {
    int x, y;
    int child;       // 0: no area
    uint32_t event;  // key event the click sends, or kNone
  } clicks[] = {
      {110, 360, 1, kNone},     {169, 399, 1, kNone},     {170, 360, 0, kNone},
      {260, 360, 2, kNone},     {319, 399, 2, kNone},     {259, 360, 0, kNone},
      {40, 340, 3, 0x1007E},    {69, 379, 3, 0x1007E},    {40, 340, 3, 0x1007E},
      {70, 340, 4, 0x1007F},    {99, 379, 4, 0x1007F},    {100, 340, 0, kNone},
      {39, 340, 0, kNone},      {40, 339, 0, kNone},      {40, 380, 0, kNone},
      {360, 340, 5, 0x10158},   {389, 379, 5, 0x10158},   {390, 340, 6, 0x10157},
      {419, 379, 6, 0x10157},   {420, 340, 0, kNone},     {370, 110, 7, kNone},
      {429, 149, 7, kNone},     {430, 110, 0, kNone},     {200, 40, 0, kNone},
      {0, 0, 0, kNone},
  };
  PanelHost& host = harness.host();
  for (const auto& click : clicks) {
    SCOPED_TRACE(::testing::Message() << "click at " << click.x << "," << click.y);
    host.ClearCalls();
    host.ClearKeyEvents();
    const ClickResult result = harness.Click(click.x, click.y);
    EXPECT_EQ(result.hit, click.child != 0);
    EXPECT_EQ(result.child, click.child);
    EXPECT_EQ(result.called_handler, click.child != 0);
    EXPECT_EQ(result.key_event, kNone) << "the host sent a key event for a handler's area";
    if (click.event != kNone) {
      ASSERT_EQ(host.key_events().size(), 1u);
      EXPECT_EQ(host.key_events()[0].event, click.event);
      EXPECT_EQ(host.key_events()[0].value, 0u);
      EXPECT_TRUE(host.key_events()[0].from_handler);
      EXPECT_EQ(host.CallNames(), std::vector<std::string>{"TriggerKeyEvent"});
    } else {
      EXPECT_TRUE(host.key_events().empty());
      EXPECT_TRUE(host.calls().empty()) << "a do-nothing area called the host";
    }
  }
  // A do-nothing click leaves the readouts as they were.
  Show(123.4, 56.7);
  harness.Click(110, 360);
  harness.Click(370, 110);
  EXPECT_STREQ(Left().text(), "123");
  EXPECT_STREQ(Right().text(), "056");
  EXPECT_EQ(harness.Violations(), "") << "a handler returned non-zero or broke the contract";
}

}  // namespace
}  // namespace bench::testing
