// RADALT_CALLS: height above ground from two host variables, its "%4d" text, and the eight
// voice callouts, each once per descent.
//
// Heights are driven through the altitude variable: AltitudeFor finds the altitude that
// gives the wanted height exactly, so tests at callout heights and band ends see the exact
// value the gauge compares. The callback's result is the height it computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "common/le_bytes.h"
#include "tests/support/clip_tables.h"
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
double HeightOf(double x, double g) {
  return x * kFeetPerMetre - g * kFeetPerGroundUnit - kAllowance;
}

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

using Names = std::vector<std::string>;

// One freshly loaded RADALT_CALLS in its own host, flown by height.
class Flight {
 public:
  explicit Flight(Backend backend) : harness_(GaugeHarness::ForGauge("RADALT_CALLS", backend)) {}

  GaugeHarness& harness() { return harness_; }
  PanelHost& host() { return harness_.host(); }
  SoundSystem& sound() { return harness_.host().sound(); }
  bool loaded() const { return harness_.loaded(); }
  void Start() { harness_.Start(); }
  void Kill() { harness_.Kill(); }

  ElementState& Text() { return harness_.Element(1); }
  // The height the callback computed in the latest update.
  double Height() { return Text().value; }

  // Sets the ground that the next look-up fetches; the callback sees it one update later.
  void SetGround(double g) {
    ground_ = g;
    harness_.Set(kGroundToken, g);
  }
  // One update at height h over the ground the callback will see.
  void Fly(double h) {
    harness_.Set(kAltitudeToken, AltitudeFor(h, seen_ground_));
    harness_.Step();
    seen_ground_ = ground_;
  }
  void RunFor(int updates, double h) {
    for (int i = 0; i < updates; ++i) Fly(h);
  }
  // From `from` to `to`, both flown, `rate` feet per update.
  void Glide(double from, double to, double rate) {
    const double direction = to < from ? -1.0 : 1.0;
    for (double h = from; direction * (to - h) > 0; h += direction * rate) Fly(h);
    Fly(to);
  }
  // Through the settle period at height h.
  void Settle(double h) { RunFor(kSettleCalls, h); }

  // The clips whose buffers were played since the last call, in order of the Play calls.
  Names Heard() {
    Names names;
    for (const PlayRecord& play : sound().plays()) {
      const BufferState* buffer = sound().Buffer(play.buffer);
      names.push_back(buffer != nullptr ? buffer->clip : "buffer " + std::to_string(play.buffer));
    }
    sound().ClearPlays();
    return names;
  }

  // Everything the host and the sound system found wrong.
  std::string Violations() {
    std::string text = harness_.Violations();
    for (const core::Breach& breach : sound().violations()) text += "sound: " + breach.what + "\n";
    return text;
  }

 private:
  GaugeHarness harness_;
  double ground_ = 0;
  double seen_ground_ = 0;  // the first update's callback always sees 0
};

class RadioAltitude : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_GAUGE_LOADED(flight.harness());
    flight.Start();
  }
  ElementState& Text() { return flight.Text(); }
  double Height() { return flight.Height(); }

  Flight flight{backend()};
  GaugeHarness& harness = flight.harness();
};
INSTANTIATE_FOR_EACH_BACKEND(RadioAltitude);

// ---------------------------------------------------------------------------------------
// Records

// The callouts gauge only speaks: a black square that no click reaches.
TEST_P(RadioAltitude, DrawsABlackSquareNoClickReaches) {
  const GaugeInstance& gauge = harness.gauge();
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 10}, std::pair{19, 19}}) {
    EXPECT_FALSE(harness.Click(x, y).hit) << x << "," << y;
  }
  ASSERT_FALSE(gauge.elements().empty());
  ASSERT_FALSE(harness.Element(0).images.empty());
  for (uint32_t pixel : harness.Element(0).images.at(0).pixels) {
    ASSERT_EQ(pixel & 0xFFFFFFu, 0u) << "background pixel is not black";
  }
  EXPECT_EQ(harness.Violations(), "");
}

using common::Le16;
using common::Le32;

// Each clip: RIFF/WAVE, a 16-byte "fmt " chunk of 16-bit mono PCM at 11025 samples per
// second, then "data" and nothing else; US English.
TEST_P(RadioAltitude, ClipResourcesHaveTheirNamesSizesAndFormat) {
  size_t wav_count = 0;
  for (const Module::ResourceEntry& entry : harness.gauge().module().Resources()) {
    wav_count += entry.type == "WAV";
  }
  EXPECT_EQ(wav_count, kCalloutClipRows.size());
  for (const ClipRow& clip : kCalloutClipRows) {
    SCOPED_TRACE(clip.name);
    const auto bytes = harness.gauge().module().NamedResource("WAV", clip.name);
    ASSERT_EQ(bytes.size(), clip.resource_bytes);
    const uint8_t* p = bytes.data();
    EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
    EXPECT_EQ(Le32(p + 4), clip.resource_bytes - 8);
    EXPECT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(p + 16), 16u);
    EXPECT_EQ(Le16(p + 20), 1u);       // PCM
    EXPECT_EQ(Le16(p + 22), 1u);       // mono
    EXPECT_EQ(Le32(p + 24), 11025u);
    EXPECT_EQ(Le32(p + 28), 22050u);
    EXPECT_EQ(Le16(p + 32), 2u);
    EXPECT_EQ(Le16(p + 34), 16u);
    EXPECT_EQ(std::memcmp(p + 36, "data", 4), 0);
    EXPECT_EQ(Le32(p + 40), clip.sample_bytes);
    EXPECT_EQ(44 + clip.sample_bytes, clip.resource_bytes);
  }
}

// The native module's resource table carries each resource's language: US English.
TEST(RadioAltitudeNative, ResourcesAreUsEnglish) {
  GaugeHarness harness = GaugeHarness::ForGauge("RADALT_CALLS");
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  const ModuleResourceDirectory& directory = NativeResources(harness.gauge().module());
  ASSERT_GT(directory.count, 0u);
  for (uint32_t i = 0; i < directory.count; ++i) {
    EXPECT_EQ(directory.entries[i].language, 1033u) << i;
  }
}

// ---------------------------------------------------------------------------------------
// The height and its text

// The text is the height truncated toward zero in "%4d"; heights it cannot show in four
// characters are held at -999 and 9999, and NaN shows 0. The callback still returns the
// full height, and nothing is written past the five-byte buffer.
TEST_P(RadioAltitude, TextIsTheTruncatedHeightInFourCharacters) {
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
TEST_P(RadioAltitude, GroundElevationIsSeenOneUpdateLate) {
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

// The routines' calls are in tests/gauge_routines_test.cpp. Here what lies between them:
// initialize makes its eight loads after taking the window and before binding the ground,
// and update looks up the very variable it bound.
TEST_P(RadioAltitude, ClipsLoadBetweenTheWindowAndTheGroundBinding) {
  PanelHost& host = harness.host();
  SoundSystem& sound = flight.sound();
  // The index of the first host call named `name`, or the call count when there is none.
  const auto index_of = [&host](const std::string& name) {
    const Names names = host.CallNames();
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  harness.Kill();
  host.Install(harness.gauge(), 0);
  host.ClearCalls();
  sound.ClearCalls();
  host.Initialize(harness.gauge());
  const size_t window_at = index_of("GetActiveWindow");
  const size_t bound_at = index_of("InitializeVariable");
  ASSERT_LT(window_at, bound_at);
  ASSERT_LT(bound_at, host.calls().size());
  EXPECT_EQ(host.calls()[bound_at].argument, kGroundToken);
  const uint64_t ground = host.calls()[bound_at].first;
  // A sound call's host_call is the number of host calls made before it.
  int buffers = 0;
  for (const SoundCall& call : sound.calls()) {
    if (call.operation != "CreateSoundBuffer") continue;
    ++buffers;
    EXPECT_GT(call.host_call, window_at) << "a clip was loaded before GetActiveWindow";
    EXPECT_LE(call.host_call, bound_at) << "a clip was loaded after InitializeVariable";
  }
  EXPECT_EQ(buffers, 8);

  host.ClearCalls();
  harness.Step();
  const size_t looked_up_at = index_of("LookupVariable");
  ASSERT_LT(looked_up_at, host.calls().size());
  EXPECT_EQ(host.calls()[looked_up_at].argument, kGroundToken);
  EXPECT_EQ(host.calls()[looked_up_at].first, ground) << "looked up a variable other than the one bound";
  EXPECT_EQ(flight.Violations(), "");
}


// ---------------------------------------------------------------------------------------
// Callouts

const Names kAllEight = {"CALL_1000", "CALL_500", "CALL_100", "CALL_50",
                         "CALL_40",   "CALL_30",  "CALL_20",  "CALL_10"};

// One stretch of a flight and the clips it must play, in order.
struct Leg {
  std::string what;
  std::function<void(Flight&)> fly;
  Names heard;
};

std::string Feet(double h) {
  std::ostringstream text;
  text << h;
  return text.str();
}
Leg Hold(double h, int updates, Names heard = {}) {
  return {"hold " + Feet(h) + " ft for " + std::to_string(updates),
          [=](Flight& f) { f.RunFor(updates, h); }, std::move(heard)};
}
Leg Jump(double h, Names heard = {}) {
  return {"one update at " + Feet(h) + " ft", [=](Flight& f) { f.Fly(h); }, std::move(heard)};
}
Leg Glide(double from, double to, double rate, Names heard = {}) {
  return {Feet(from) + " to " + Feet(to) + " ft at " + Feet(rate) + " ft per update",
          [=](Flight& f) { f.Glide(from, to, rate); }, std::move(heard)};
}

struct Profile {
  const char* name;
  std::vector<Leg> legs;
};

using RadioAltitudeCallouts = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(RadioAltitudeCallouts);

TEST_P(RadioAltitudeCallouts, FlightProfilesCallEachHeightOncePerDescent) {
  const Profile profiles[] = {
      {"settled on the ground, two approaches",
       {Hold(0, kSettleCalls), Hold(0, 200), Glide(0, 2500, 10), Glide(2500, 0, 5, kAllEight),
        Hold(0, 50), Glide(0, 1200, 10), Glide(1200, 0, 5, kAllEight)}},
      {"settled at 700 ft: everything below it, not 1000",
       {Hold(700, kSettleCalls),
        Glide(700, 0, 5, {"CALL_500", "CALL_100", "CALL_50", "CALL_40", "CALL_30", "CALL_20",
                          "CALL_10"}),
        Glide(0, 1100, 10), Glide(1100, 0, 5, kAllEight)}},
      {"jump from the ground to 300 ft: no call found the upper bands",
       {Hold(0, kSettleCalls), Jump(300),
        Glide(300, 0, 5, {"CALL_100", "CALL_50", "CALL_40", "CALL_30", "CALL_20", "CALL_10"})}},
      {"300 ft lies outside the 100 ft band, which ends at 200",
       {Hold(0, kSettleCalls), Jump(300), Jump(95),
        Glide(95, 0, 5, {"CALL_50", "CALL_40", "CALL_30", "CALL_20", "CALL_10"})}},
      {"a fast drop past four armed heights starts all four, highest first",
       {Hold(0, kSettleCalls), Glide(0, 1500, 10),
        Jump(45, {"CALL_1000", "CALL_500", "CALL_100", "CALL_50"}),
        Glide(45, 0, 5, {"CALL_40", "CALL_30", "CALL_20", "CALL_10"})}},
      // The climb at 100 ft per update finds no call in the 40..50 band, nor does the descent.
      {"a descent that skips the 40-50 band leaves CALL_40 spoken",
       {Hold(0, kSettleCalls), Glide(0, 1100, 100),
        Glide(1100, 55, 5, {"CALL_1000", "CALL_500", "CALL_100"}),
        Jump(35, {"CALL_50"}), Glide(35, 0, 5, {"CALL_30", "CALL_20", "CALL_10"})}},
      {"jitter between 95 and 105 ft calls 100 on every way down",
       {Hold(0, kSettleCalls), Glide(0, 150, 10), Jump(105),
        Jump(95, {"CALL_100"}), Jump(105), Jump(95, {"CALL_100"}), Jump(105),
        Jump(95, {"CALL_100"})}},
      {"holding exactly 1000 ft calls nothing until just below it",
       {Hold(0, kSettleCalls), Glide(0, 1200, 10), Hold(1000, 20), Jump(999.9, {"CALL_1000"}),
        Hold(999.9, 20)}},
      {"staying below a height stays silent",
       {Hold(0, kSettleCalls), Glide(0, 1200, 10), Glide(1200, 800, 5, {"CALL_1000"}),
        Glide(800, 990, 5), Glide(990, 600, 5), Glide(600, 0, 5,
        {"CALL_500", "CALL_100", "CALL_50", "CALL_40", "CALL_30", "CALL_20", "CALL_10"})}},
  };
  for (const Profile& profile : profiles) {
    SCOPED_TRACE(profile.name);
    Flight flight(backend());  // a freshly loaded module for each profile
    ASSERT_GAUGE_LOADED(flight.harness());
    flight.Start();
    for (const Leg& leg : profile.legs) {
      leg.fly(flight);
      EXPECT_EQ(flight.Heard(), leg.heard) << leg.what;
    }
    EXPECT_EQ(flight.Violations(), "");
  }
}

// The first 35 calls after loading play nothing and mark every height above the aircraft
// as made (a height equal to it stays armed); the 36th call is the first that can call out.
TEST_P(RadioAltitudeCallouts, SettlePeriodIsTheFirst35Calls) {
  const struct { double settle_at; int calls; double drop_to; Names heard; } cases[] = {
      {1200, 0, 995, {}},                       // the drop is the first call of all
      {1200, kSettleCalls - 1, 995, {}},        // the drop is call 35, the last of the period
      {1200, kSettleCalls, 995, {"CALL_1000"}},  // the drop is call 36
      {1200, 40, 995, {"CALL_1000"}},
      {500, kSettleCalls, 495, {"CALL_500"}},    // exactly at 500: not above, so still armed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.calls << " calls at " << c.settle_at);
    Flight flight(backend());
    ASSERT_GAUGE_LOADED(flight.harness());
    flight.Start();
    flight.RunFor(c.calls, c.settle_at);
    flight.Fly(c.drop_to);
    EXPECT_EQ(flight.Heard(), c.heard);
    // Marked or played, the row is made: staying below keeps it silent.
    flight.RunFor(100, c.drop_to);
    EXPECT_EQ(flight.Heard(), Names{});
  }
}

// Every clip plays once (play flags 0), and all clips of one update start in that update.
TEST_P(RadioAltitudeCallouts, OneUpdateStartsEveryClipItPassesOnce) {
  Flight flight(backend());
  ASSERT_GAUGE_LOADED(flight.harness());
  flight.Start();
  flight.Settle(0);
  flight.Glide(0, 1500, 10);
  flight.sound().ClearPlays();
  const uint64_t update = flight.host().update_count() + 1;
  flight.Fly(45);
  const auto& plays = flight.sound().plays();
  ASSERT_EQ(plays.size(), 4u);
  for (const PlayRecord& play : plays) {
    EXPECT_EQ(Field(play.update), update) << play.clip;
    EXPECT_EQ(play.flags, 0u) << play.clip << " was not played once";
    EXPECT_EQ(play.result, 0) << play.clip;
  }
  // Four buffers sounding at once.
  int playing = 0;
  for (int id = 1; id <= flight.sound().buffers_created(); ++id) {
    playing += flight.sound().Buffer(id)->playing ? 1 : 0;
  }
  EXPECT_EQ(playing, 4);
}

// At a callout height the row neither calls nor re-arms, and the ends of each re-arm band
// do not re-arm; one step inside the band does. Ground 2 makes 200 and 100 ft exact.
TEST_P(RadioAltitudeCallouts, CalloutHeightsAndBandEndsAreExclusive) {
  constexpr double kNoCeiling = 0;
  const struct { const char* clip; double height, ceiling, ground; } rows[] = {
      {"CALL_1000", 1000, kNoCeiling, 0}, {"CALL_500", 500, 1000, 0},
      {"CALL_100", 100, 200, 2},          {"CALL_50", 50, 100, 2},
      {"CALL_40", 40, 50, 0},             {"CALL_30", 30, 40, 0},
      {"CALL_20", 20, 30, 0},             {"CALL_10", 10, 20, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clip);
    Flight flight(backend());
    ASSERT_GAUGE_LOADED(flight.harness());
    flight.SetGround(row.ground);
    flight.Start();
    flight.Settle(0);  // every row spoken
    const auto fly_exactly = [&flight](double h) {
      flight.Fly(h);
      ASSERT_EQ(flight.Height(), h) << "the test could not reach " << h << " ft exactly";
    };

    // Both band ends and the height itself leave the row spoken.
    if (row.ceiling != kNoCeiling) fly_exactly(row.ceiling);
    fly_exactly(row.height);
    flight.Fly(row.height - 1);
    EXPECT_EQ(flight.Heard(), Names{}) << "a band end re-armed the row";

    // Armed just above, it waits at the height and calls just below.
    flight.Fly(row.height + 0.5);
    for (int i = 0; i < 3; ++i) fly_exactly(row.height);
    EXPECT_EQ(flight.Heard(), Names{}) << "called at the height itself";
    flight.Fly(row.height - 0.5);
    EXPECT_EQ(flight.Heard(), Names{row.clip});

    // Just inside the top of the band re-arms it.
    flight.Fly(row.ceiling != kNoCeiling ? row.ceiling - 0.5 : 5000);
    flight.Fly(row.height - 1);
    EXPECT_EQ(flight.Heard(), Names{row.clip});
    EXPECT_EQ(flight.Violations(), "");
  }
}

// NaN heights neither call nor re-arm: the flags stay as they were across them.
TEST_P(RadioAltitudeCallouts, NaNHeightLeavesEveryRowAsItWas) {
  Flight flight(backend());
  ASSERT_GAUGE_LOADED(flight.harness());
  flight.Start();
  flight.Settle(0);
  flight.Glide(0, 1100, 10);  // 1000 and 500 armed, rows below re-armed where the climb hit
  flight.host().SetVariable(kAltitudeToken, kNaN);
  flight.harness().Step(5);
  EXPECT_EQ(flight.Heard(), Names{});
  EXPECT_STREQ(flight.Text().text(), "   0");
  // Still armed: a drop from the NaN straight to 995 calls 1000.
  flight.Fly(995);
  EXPECT_EQ(flight.Heard(), Names{"CALL_1000"});
  // Spoken rows stay spoken through NaN: back to 995 after NaN calls nothing.
  flight.host().SetVariable(kAltitudeToken, kNaN);
  flight.harness().Step(5);
  flight.Fly(995);
  EXPECT_EQ(flight.Heard(), Names{});
  EXPECT_EQ(flight.Violations(), "");
}

// A ground that rises under a level aircraft brings it below 1000 ft one update after the
// host changed the ground, since the callback reads the previous update's look-up.
TEST_P(RadioAltitudeCallouts, RisingGroundCallsOneUpdateLate) {
  Flight flight(backend());
  ASSERT_GAUGE_LOADED(flight.harness());
  flight.Start();
  const double altitude = AltitudeFor(1010, 0);
  flight.harness().Set(kAltitudeToken, altitude);
  flight.harness().Step(kSettleCalls + 5);
  EXPECT_EQ(flight.Heard(), Names{});
  // 20 ft of ground, in 1/256 metre.
  flight.harness().Set(kGroundToken, 20 / kFeetPerGroundUnit);
  flight.harness().Step();
  EXPECT_EQ(flight.Heard(), Names{}) << "the callback saw this update's ground";
  EXPECT_NEAR(flight.Height(), 1010, 1e-9);
  flight.harness().Step();
  EXPECT_NEAR(flight.Height(), 990, 1e-9);
  EXPECT_EQ(flight.Heard(), Names{"CALL_1000"});
}

// ---------------------------------------------------------------------------------------
// Clips: loading, failures, release, and what a kill keeps

// Initialize loads the eight clips in table order from this module, for the active window,
// between InitializeElements and the ground binding.
TEST_P(RadioAltitude, InitializeLoadsTheEightClipsInTableOrder) {
  SoundSystem& sound = flight.sound();
  ASSERT_EQ(sound.buffers_created(), 8);
  for (int id = 1; id <= 8; ++id) {
    const BufferState& buffer = *sound.Buffer(id);
    EXPECT_EQ(buffer.clip, kAllEight[id - 1]) << id;
    EXPECT_EQ(buffer.module, ModulePath("RADALT_CALLS", GetParam()).filename().string()) << id;
    EXPECT_EQ(buffer.samples.size(),
              harness.gauge().module().NamedResource("WAV", buffer.clip.c_str()).size() - 44)
        << id;
  }
  EXPECT_EQ(sound.cooperative_window(), harness.host().window());
  EXPECT_EQ(sound.buffers_alive(), 8);
  EXPECT_EQ(flight.Violations(), "");
}

// Kill releases the eight buffers in table order before it unregisters the mouse list.
TEST_P(RadioAltitude, KillReleasesEveryClipBeforeTheStandardKill) {
  PanelHost& host = harness.host();
  SoundSystem& sound = flight.sound();
  host.ClearCalls();
  sound.ClearCalls();
  flight.Kill();
  std::vector<int> released;
  for (const SoundCall& call : sound.calls()) {
    if (call.operation == "Release") {
      released.push_back(call.object);
      EXPECT_EQ(call.host_call, 0u) << "buffer " << call.object << " released after "
                                    << host.CallNames().at(call.host_call - 1);
    }
  }
  EXPECT_EQ(released, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(sound.buffers_alive(), 0);
  EXPECT_EQ(flight.Violations(), "");
}

// Kill and initialize reset nothing: no second settle period, the spoken flags carry over,
// and the reloaded clips play.
TEST_P(RadioAltitude, KillAndInitializeKeepTheCalloutState) {
  flight.Settle(0);
  flight.Glide(0, 1200, 10);
  flight.Fly(995);
  EXPECT_EQ(flight.Heard(), Names{"CALL_1000"});
  flight.Kill();
  flight.Start();
  EXPECT_EQ(flight.sound().buffers_alive(), 8);
  flight.Fly(990);  // a fresh module would be settling; this one has CALL_1000 spoken
  EXPECT_EQ(flight.Heard(), Names{});
  flight.Fly(1005);
  flight.Fly(700);  // armed again, and no settle period to hold it back
  EXPECT_EQ(flight.Heard(), Names{"CALL_1000"});
  const BufferState* played = flight.sound().BufferOfClip("CALL_1000");
  ASSERT_NE(played, nullptr);
  EXPECT_FALSE(played->released) << "played a clip released by the kill";
  EXPECT_EQ(flight.Violations(), "");
}

// A clip that could not be loaded leaves its row silent, but its flag follows the same
// rules: descents made with no clips mark every row as made.
using RadioAltitudeClips = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(RadioAltitudeClips);

TEST_P(RadioAltitudeClips, FailedLoadsLeaveRowsSilentWithTheirFlagsKept) {
  Flight flight(backend());
  ASSERT_GAUGE_LOADED(flight.harness());
  flight.sound().faults.create_buffer = true;
  flight.Start();
  EXPECT_EQ(flight.sound().buffers_alive(), 0);
  flight.Settle(1200);
  flight.Glide(1200, 5, 5);
  EXPECT_EQ(flight.Heard(), Names{});
  // With the clips back, nothing is owed from the silent descent...
  flight.Kill();
  flight.sound().faults.create_buffer = false;
  flight.Start();
  ASSERT_EQ(flight.sound().buffers_alive(), 8);
  flight.Glide(5, 0, 5);
  EXPECT_EQ(flight.Heard(), Names{});
  // ...and the next approach calls every height.
  flight.Glide(0, 1200, 10);
  flight.Glide(1200, 0, 5);
  EXPECT_EQ(flight.Heard(), kAllEight);
  EXPECT_EQ(flight.Violations(), "");
}

// A callout whose Play fails counts as made all the same: it is not tried again until the
// row is re-armed.
TEST_P(RadioAltitudeClips, FailedPlayStillMarksTheCalloutMade) {
  Flight flight(backend());
  ASSERT_GAUGE_LOADED(flight.harness());
  flight.Start();
  flight.Settle(0);
  flight.Glide(0, 1100, 10);
  flight.sound().faults.play = true;
  flight.Fly(995);
  ASSERT_EQ(flight.sound().plays().size(), 1u);
  EXPECT_NE(flight.sound().plays()[0].result, 0);
  EXPECT_EQ(flight.Heard(), Names{"CALL_1000"});
  flight.sound().faults.play = false;
  flight.Glide(995, 0, 5);
  EXPECT_EQ(flight.Heard(), (Names{"CALL_500", "CALL_100", "CALL_50", "CALL_40", "CALL_30",
                                   "CALL_20", "CALL_10"}));
  EXPECT_EQ(flight.Violations(), "");
}

}  // namespace
}  // namespace bench::testing
