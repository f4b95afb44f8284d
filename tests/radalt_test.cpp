// RADALT_CALLS: height above ground from two host variables, its "%4d" text, and the eight
// voice callouts, each once per descent.
//
// Heights are driven through the altitude variable: AltitudeFor finds the altitude that
// gives the wanted height exactly, so tests at callout heights and band ends see the exact
// value the gauge compares. The callback's result is the height it computed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr uint32_t kAltitudeToken = 0x49;
constexpr uint32_t kGroundToken = 2;
constexpr double kFeetPerMetre = 3.280843;
constexpr double kFeetPerGroundUnit = 0.012815792;
constexpr double kAllowance = 5.0;
constexpr int kSettleCalls = 35;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The height the gauge computes from altitude x (metres) and ground g (1/256 metre).
double HeightOf(double x, double g) { return x * kFeetPerMetre - g * kFeetPerGroundUnit - kAllowance; }

// An altitude that gives height h over ground g, exactly when some double does within a few
// steps of the estimate; otherwise the estimate.
double AltitudeFor(double h, double g) {
  const double estimate = (h + kAllowance + g * kFeetPerGroundUnit) / kFeetPerMetre;
  if (!std::isfinite(estimate)) return estimate;
  double up = estimate, down = estimate;
  for (int step = 0; step < 32; ++step) {
    if (HeightOf(up, g) == h) return up;
    if (HeightOf(down, g) == h) return down;
    up = std::nextafter(up, kInf);
    down = std::nextafter(down, -kInf);
  }
  return estimate;
}

class RadioAltitude : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
  }

  ElementState& Text() { return harness.Element(1); }
  // The height the callback computed in the latest update.
  double Height() { return Text().value; }

  // Sets the ground that the next look-up fetches; the callback sees it one update later.
  void SetGround(double g) {
    ground_ = g;
    harness.Set(kGroundToken, g);
  }
  // One update at height h over the ground set before the previous update.
  void Fly(double h) {
    harness.Set(kAltitudeToken, AltitudeFor(h, seen_ground_));
    harness.Step();
    seen_ground_ = ground_;
  }
  void RunFor(int updates, double h) {
    for (int i = 0; i < updates; ++i) Fly(h);
  }
  // From `from` to `to` (both flown) in steps of `rate` feet per update.
  void Glide(double from, double to, double rate) {
    const double direction = to < from ? -1.0 : 1.0;
    double h = from;
    for (; direction * (to - h) > 0; h += direction * rate) Fly(h);
    Fly(to);
  }
  // Past the settle period at height h.
  void Settle(double h) { RunFor(kSettleCalls, h); }

  GaugeHarness harness = GaugeHarness::ForGauge("RADALT_CALLS");

 private:
  double ground_ = 0;
  double seen_ground_ = 0;  // the first update's callback always sees 0
};

// ---------------------------------------------------------------------------------------
// Records

TEST_F(RadioAltitude, RecordsHoldTheirValues) {
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, "RADALT_CALLS");
  EXPECT_EQ(gauge.version, 0x262u);
  EXPECT_EQ(gauge.nominal_width, 100);
  EXPECT_EQ(gauge.reserved, 0u);
  EXPECT_EQ(gauge.elements[1], nullptr);

  const ElementHeader& background = *gauge.elements[0];
  EXPECT_EQ(background.kind, kStaticImage);
  EXPECT_EQ(background.resource_id, 0xFF);
  EXPECT_EQ(background.x, 0);
  EXPECT_EQ(background.y, 0);
  EXPECT_EQ(background.image_flags, 0x3u);
  EXPECT_EQ(background.gauge, &gauge);
  ASSERT_NE(background.failures, nullptr);
  EXPECT_EQ(background.failures[0].system, 1u);
  EXPECT_EQ(background.failures[0].action, 2u);
  EXPECT_EQ(background.failures[0].reserved, 0u);
  const FailureRecord end{};
  EXPECT_EQ(std::memcmp(&background.failures[1], &end, sizeof end), 0);
  ASSERT_NE(background.next, nullptr);
  EXPECT_EQ(background.next[1], nullptr);

  const StringElement& text = Text().string();
  EXPECT_EQ(background.next[0], &text.header);
  EXPECT_EQ(text.header.kind, kString);
  EXPECT_EQ(text.header.resource_id, -1);
  EXPECT_EQ(text.header.x, 0);
  EXPECT_EQ(text.header.y, 0);
  EXPECT_EQ(text.header.image_flags, 0x7u);
  EXPECT_EQ(text.header.failures, nullptr);
  EXPECT_EQ(text.header.next, nullptr);
  EXPECT_EQ(text.header.gauge, &gauge);
  EXPECT_EQ(text.sources[0].token, kAltitudeToken);
  EXPECT_EQ(text.sources[1].token, 0u);
  EXPECT_EQ(text.sources[2].token, 0u);
  for (const ModuleVarCallback callback : text.source_callbacks) EXPECT_EQ(callback, nullptr);
  EXPECT_NE(text.value_callback, nullptr);
  EXPECT_EQ(text.width, 0);
  EXPECT_EQ(text.height, 0);
  EXPECT_EQ(text.text_colour, 0xFFFFFFu);
  EXPECT_EQ(text.background_colour, 0x000000u);
  EXPECT_EQ(text.highlight_colour, 0x5C5C5Cu);
  EXPECT_STREQ(text.font_face, "Courier New");
  EXPECT_EQ(text.font_weight, 400);
  EXPECT_EQ(text.charset, 1);
  EXPECT_EQ(text.format_flags, 0x25u);
  EXPECT_EQ(text.max_chars, 4);

  // Parent, end of parent, end of list: no active areas.
  const MouseRect* mouse = harness.gauge().mouse_list();
  ASSERT_NE(mouse, nullptr);
  const int32_t kinds[] = {kMouseParent, kMouseEndOfParent, kMouseEndOfList};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const MouseRect& rect = mouse[i];
    EXPECT_EQ(rect.kind, kinds[i]) << i;
    EXPECT_EQ(rect.x | rect.y | rect.width | rect.height, 0) << i;
    EXPECT_EQ(rect.cursor, -1) << i;
    EXPECT_EQ(rect.help_id | rect.event_flags | rect.key_event, 0u) << i;
    EXPECT_EQ(rect.handler, nullptr) << i;
    EXPECT_EQ(rect.data, 0) << i;
  }
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 10}, std::pair{19, 19}}) {
    EXPECT_FALSE(harness.Click(x, y).hit) << x << "," << y;
  }

  // A black 20 x 20 square.
  ASSERT_EQ(harness.gauge().width(), 20);
  ASSERT_EQ(harness.gauge().height(), 20);
  for (uint32_t pixel : harness.Element(0).images.at(0).pixels) {
    ASSERT_EQ(pixel & 0xFFFFFFu, 0u) << "background pixel is not black";
  }
  EXPECT_EQ(harness.Violations(), "");
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Each clip: RIFF/WAVE, a 16-byte "fmt " chunk of 16-bit mono PCM at 11025 samples per
// second, then "data" and nothing else; US English.
TEST_F(RadioAltitude, ClipResourcesHaveTheirNamesSizesAndFormat) {
  const struct { const char* name; uint32_t bytes, samples; } clips[] = {
      {"CALL_1000", 27276, 27232}, {"CALL_500", 37200, 37156}, {"CALL_100", 15602, 15558},
      {"CALL_50", 10384, 10340},   {"CALL_40", 9084, 9040},    {"CALL_30", 8692, 8648},
      {"CALL_20", 10122, 10078},   {"CALL_10", 10238, 10194},
  };
  const ModuleResourceDirectory& directory = harness.gauge().module().resources();
  size_t wav_count = 0;
  for (uint32_t i = 0; i < directory.count; ++i) {
    const ModuleResource& entry = directory.entries[i];
    EXPECT_EQ(entry.language, 1033u) << i;
    if (entry.type_name != nullptr && std::string(entry.type_name) == "WAV") ++wav_count;
  }
  EXPECT_EQ(wav_count, std::size(clips));
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const auto bytes = harness.gauge().module().NamedResource("WAV", clip.name);
    ASSERT_EQ(bytes.size(), clip.bytes);
    const uint8_t* p = bytes.data();
    EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
    EXPECT_EQ(Le32(p + 4), clip.bytes - 8);
    EXPECT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(p + 16), 16u);
    EXPECT_EQ(Le16(p + 20), 1u);       // PCM
    EXPECT_EQ(Le16(p + 22), 1u);       // mono
    EXPECT_EQ(Le32(p + 24), 11025u);
    EXPECT_EQ(Le32(p + 28), 22050u);
    EXPECT_EQ(Le16(p + 32), 2u);
    EXPECT_EQ(Le16(p + 34), 16u);
    EXPECT_EQ(std::memcmp(p + 36, "data", 4), 0);
    EXPECT_EQ(Le32(p + 40), clip.samples);
    EXPECT_EQ(44 + clip.samples, clip.bytes);
  }
}

// ---------------------------------------------------------------------------------------
// The height and its text

// The text is the height truncated toward zero in "%4d"; heights it cannot show in four
// characters are held at -999 and 9999, and NaN shows 0. The callback still returns the
// full height, and nothing is written past the five-byte buffer.
TEST_F(RadioAltitude, TextIsTheTruncatedHeightInFourCharacters) {
  const struct { double x; double h; const char* text; } cases[] = {
      {0.0, -5.0, "  -5"},
      {AltitudeFor(999.99, 0), 999.99, " 999"},
      {AltitudeFor(0.4, 0), 0.4, "   0"},
      {AltitudeFor(-0.9, 0), -0.9, "   0"},
      {AltitudeFor(42.7, 0), 42.7, "  42"},
      {AltitudeFor(-37.6, 0), -37.6, " -37"},
      {AltitudeFor(9999.0, 0), 9999.0, "9999"},
      {AltitudeFor(9999.9, 0), 9999.9, "9999"},
      {AltitudeFor(10000.0, 0), 10000.0, "9999"},
      {AltitudeFor(-999.9, 0), -999.9, "-999"},
      {AltitudeFor(-1000.0, 0), -1000.0, "-999"},
      {1e300, HeightOf(1e300, 0), "9999"},
      {-1e300, HeightOf(-1e300, 0), "-999"},
      {kInf, kInf, "9999"},
      {-kInf, -kInf, "-999"},
      {kNaN, kNaN, "   0"},
  };
  for (const auto& c : cases) {
    harness.Set(kAltitudeToken, c.x);
    harness.Step();
    EXPECT_STREQ(Text().text(), c.text) << "x " << c.x;
    // The full-precision height comes back, not the text's.
    if (std::isnan(c.h)) {
      EXPECT_TRUE(std::isnan(Height())) << "x " << c.x;
    } else {
      EXPECT_EQ(Height(), HeightOf(c.x, 0)) << "x " << c.x;
    }
  }
  EXPECT_EQ(harness.Violations(), "");
}

// The callback uses the ground elevation the previous update looked up: 0 in the first
// update, and a change is seen one update late.
TEST_F(RadioAltitude, GroundElevationIsSeenOneUpdateLate) {
  const double x = 500.0;
  const struct { double ground_set; double ground_seen; } updates[] = {
      {25600, 0},      // first update: nothing looked up yet
      {25600, 25600},
      {-7680, 25600},  // a new ground value...
      {-7680, -7680},  // ...reaches the height one update later
      {0, -7680},
      {0, 0},
  };
  harness.Set(kAltitudeToken, x);
  for (size_t i = 0; i < std::size(updates); ++i) {
    harness.Set(kGroundToken, updates[i].ground_set);
    harness.Step();
    EXPECT_EQ(Height(), HeightOf(x, updates[i].ground_seen)) << "update " << i + 1;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// Initialize takes the window, then loads, then binds the ground; update looks the ground up
// after the elements; kill unregisters the mouse list before it kills the elements.
TEST_F(RadioAltitude, RoutinesCallTheHostInTheirOrder) {
  PanelHost& host = harness.host();
  const auto names_without_sound = [&host] {
    std::vector<std::string> names;
    for (const std::string& name : host.CallNames()) {
      if (name != "DirectSoundCreate") names.push_back(name);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  harness.Kill();
  host.ClearCalls();
  harness.host().Install(harness.gauge(), 0);
  EXPECT_EQ(names_without_sound(),
            (Names{"InstallElements", "InstallMouseRects", "RegisterMouseRects"}));
  host.ClearCalls();
  harness.host().Initialize(harness.gauge());
  EXPECT_EQ(names_without_sound(),
            (Names{"InitializeElements", "GetActiveWindow", "InitializeVariable"}));
  EXPECT_EQ(host.calls().back().argument, kGroundToken);
  host.ClearCalls();
  harness.Step();
  EXPECT_EQ(names_without_sound(),
            (Names{"UpdateElements", "LookupVariable", "GenerateElements", "DrawElements"}));
  EXPECT_EQ(host.calls()[1].argument, kGroundToken);
  host.ClearCalls();
  harness.Kill();
  EXPECT_EQ(names_without_sound(), (Names{"UnregisterMouseRects", "KillElements"}));
  EXPECT_EQ(harness.Violations(), "");
}

}  // namespace
}  // namespace bench::testing
