// wenso_trim_light: three lamps switched by their hide bits, lamp 1 flashing out of band.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr uint32_t kBandSelect = 0x14A;   // S
constexpr uint32_t kBandCheck = 0x13F;    // T
constexpr uint32_t kLamp1Inhibit = 0x6C;  // I
constexpr uint32_t kLamp2Input = 0x145;
constexpr uint32_t kLamp3Input = 0x3D;
constexpr uint32_t kLamp3Inhibit = 0x72;
constexpr uint32_t kBlinkCount = 0x01;    // C
constexpr uint32_t kLoadFlags = 0x7;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

class TrimLight : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
  }
  void TearDown() override {
    // The lamps' flags are module state; leave them as loaded for whoever loads it next.
    if (harness.loaded() && harness.gauge().elements().size() == 4) {
      for (size_t i = 1; i <= 3; ++i) Lamp(i).set_image_flags(kLoadFlags);
    }
  }
  ElementState& Lamp(size_t number) { return harness.Element(number); }
  bool Lit(size_t number) { return !Lamp(number).hidden(); }

  // One update with lamp 1's four inputs; lamps 2 and 3 dark.
  bool Lamp1After(double s, double t, double i, double c) {
    harness.Set(kBandSelect, s);
    harness.Set(kBandCheck, t);
    harness.Set(kLamp1Inhibit, i);
    harness.Set(kBlinkCount, c);
    harness.Step();
    return Lit(1);
  }
  GaugeHarness harness = GaugeHarness::ForGauge("wenso_trim_light", backend());
};
INSTANTIATE_FOR_EACH_BACKEND(TrimLight);

// The update's look-ups (tests/gauge_routines_test.cpp) do not depend on the values: an
// inhibited lamp 1 still has all seven inputs looked up, in the same order.
using TrimLightRoutines = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(TrimLightRoutines);

TEST_P(TrimLightRoutines, UpdateLooksUpTheSameInputsWhateverTheyHold) {
  GaugeHarness harness = GaugeHarness::ForGauge("wenso_trim_light", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  PanelHost& host = harness.host();
  auto update_calls = [&](double inhibit, double band_select) {
    host.SetVariable(kLamp1Inhibit, inhibit);
    host.SetVariable(kBandSelect, band_select);
    host.ClearCalls();
    host.Update(harness.gauge());
    std::vector<std::pair<std::string, uint64_t>> calls;
    for (const CallRecord& record : host.calls()) calls.emplace_back(record.operation, record.argument);
    return calls;
  };
  const auto plain = update_calls(0, 0);
  EXPECT_EQ(plain.size(), 8u) << "UpdateElements and seven look-ups";
  EXPECT_EQ(update_calls(1, 0), plain) << "lamp 1 inhibited";
  EXPECT_EQ(update_calls(0, 6000), plain) << "no band selected";
  EXPECT_EQ(update_calls(kNaN, kNaN), plain) << "inputs that are no number";
  EXPECT_EQ(harness.Violations(), "");
}

TEST_P(TrimLight, AllLampsLitBeforeTheFirstUpdate) {
  for (size_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(Lit(n)) << "lamp " << n;
    EXPECT_EQ(Lamp(n).image_flags(), kLoadFlags) << "lamp " << n;
  }
  // The first update decides them: with T inside the low band and every other input 0,
  // all three go out. (With T at 0 as well, lamp 1 would be out of band and lit.)
  harness.Set(kBandCheck, 2000);
  harness.Step();
  for (size_t n = 1; n <= 3; ++n) EXPECT_FALSE(Lit(n)) << "lamp " << n;
}

// Lamp 1 with C = 0, the lit half of the flash: lit exactly while out of band and I is 0.
TEST_P(TrimLight, Lamp1LightsOutsideTheBandThatSSelects) {
  const struct { double s, t, i; bool lit; } cases[] = {
      // high band, S above 6000: dark within 1000..3000
      {6001, 3000, 0, false},  {6001, 3000.5, 0, true}, {6001, 3001, 0, true},
      {6001, 1000, 0, false},  {6001, 999, 0, true},    {6001, 999.99, 0, true},
      {6001, 2000, 0, false},  {6001, 3200, 0, true},   {6001, 800, 0, true},
      {6000.001, 5000, 0, true}, {1e9, -1e9, 0, true},  {kInf, kInf, 0, true},
      // low band, S below 6000: dark within 500..3500
      {5999, 500, 0, false},   {5999, 499, 0, true},    {5999, 499.99, 0, true},
      {5999, 3500, 0, false},  {5999, 3501, 0, true},   {5999, 3500.01, 0, true},
      {5999, 3200, 0, false},  {5999, 800, 0, false},   {5999.999, 10000, 0, true},
      {-kInf, -kInf, 0, true}, {0, 0, 0, true},
      // S exactly 6000 selects no band
      {6000, 0, 0, false},     {6000, 499, 0, false},   {6000, 999, 0, false},
      {6000, 3001, 0, false},  {6000, 3501, 0, false},  {6000, 1e9, 0, false},
      // any I but 0 keeps it dark
      {6001, 5000, 1, false},  {5999, 0, 1, false},     {6001, 5000, -1, false},
      {6001, 5000, 1e-300, false}, {6001, 5000, kNaN, false}, {6001, 5000, -0.0, true},
      // NaN in S or T is never out of band
      {kNaN, 5000, 0, false},  {6001, kNaN, 0, false},  {5999, kNaN, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lamp1After(c.s, c.t, c.i, 0.0), c.lit)
        << "S " << c.s << ", T " << c.t << ", I " << c.i;
  }
  EXPECT_EQ(harness.Violations(), "");
}

// Out of band, lamp 1 is lit for the first five counts of every ten, and steadily for a
// negative count. Counts too large to carry a fraction, and non-finite counts, keep it lit.
TEST_P(TrimLight, Lamp1FlashesOverTheBlinkCount) {
  const struct { double c; bool lit; } cases[] = {
      {0, true},       {2.5, true},      {4.999, true},   {5, false},        {7, false},
      {9.9, false},    {9.999, false},   {10, true},      {14.99, true},     {15, false},
      {20, true},      {995, false},     {1000, true},    {1e6 + 5, false},  {1e6 + 4, true},
      {-0.0, true},    {-1, true},       {-5, true},      {-9.9, true},      {-15, true},
      {-1e6 - 5, true},
      // a fraction still there: 10^15 + 3 counts is q = 10^14 + 0.3, + 7 is q = 10^14 + 0.7
      {1e15 + 3, true}, {1e15 + 7, false},
      // beyond any integer type: no fraction left, or not finite
      {1e20, true},    {9.3e18 * 10, true}, {1e300, true}, {kMax, true},  {-kMax, true},
      {kInf, true},    {-kInf, true},    {kNaN, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lamp1After(6001, 5000, 0, c.c), c.lit) << "C " << c.c;
  }
  // The whole period, in half counts, over three periods either side of 0.
  for (double c = -30; c <= 30; c += 0.5) {
    const bool lit = c < 0 || std::fmod(c, 10.0) < 5.0;
    EXPECT_EQ(Lamp1After(5999, 0, 0, c), lit) << "C " << c;
  }
  // In band, the count never lights it.
  for (double c : {0.0, 2.0, kInf, kNaN}) EXPECT_FALSE(Lamp1After(6001, 2000, 0, c)) << c;
  EXPECT_EQ(harness.Violations(), "");
}

TEST_P(TrimLight, Lamps2And3FollowTheirInputs) {
  const struct { double value; bool lit; } lamp2[] = {
      {0, false},  {-0.0, false}, {-1, false}, {-kInf, false}, {kNaN, false},
      {0.001, true}, {1e-300, true}, {1, true}, {kInf, true},
  };
  for (const auto& c : lamp2) {
    harness.Set(kLamp2Input, c.value);
    harness.Step();
    EXPECT_EQ(Lit(2), c.lit) << "lamp 2 input " << c.value;
  }
  harness.Set(kLamp2Input, 0);

  const struct { double value, inhibit; bool lit; } lamp3[] = {
      {249.9, 0, false}, {249.99999, 0, false}, {250, 0, true},  {250.001, 0, true},
      {1000, 0, true},   {kInf, 0, true},       {250, -0.0, true}, {250, 1, false},
      {250, -1, false},  {250, 1e-300, false},  {250, kNaN, false}, {kNaN, 0, false},
      {-250, 0, false},  {-kInf, 0, false},
  };
  for (const auto& c : lamp3) {
    harness.Set(kLamp3Input, c.value);
    harness.Set(kLamp3Inhibit, c.inhibit);
    harness.Step();
    EXPECT_EQ(Lit(3), c.lit) << "lamp 3 input " << c.value << ", inhibit " << c.inhibit;
    EXPECT_FALSE(Lit(2)) << "lamp 3's inputs moved lamp 2";
  }
  EXPECT_EQ(harness.Violations(), "");
}

// Showing and hiding changes bit 0x40000000 and no other, whatever the other bits hold.
TEST_P(TrimLight, OnlyTheHideBitChanges) {
  const uint32_t others[] = {0x7, 0x0, 0xBFFFFFFF, 0x80000001, 0x12345678 & ~kHiddenFlag};
  auto set_all = [&](bool lit) {
    harness.Set(kBandSelect, 6001);
    harness.Set(kBandCheck, lit ? 5000 : 2000);
    harness.Set(kLamp1Inhibit, 0);
    harness.Set(kBlinkCount, 0);
    harness.Set(kLamp2Input, lit ? 1 : 0);
    harness.Set(kLamp3Input, lit ? 300 : 0);
    harness.Set(kLamp3Inhibit, 0);
    harness.Step();
  };
  for (uint32_t bits : others) {
    for (bool start_hidden : {false, true}) {
      for (bool lit : {true, false}) {
        for (size_t n = 1; n <= 3; ++n) {
          Lamp(n).set_image_flags(bits | (start_hidden ? kHiddenFlag : 0));
        }
        set_all(lit);
        for (size_t n = 1; n <= 3; ++n) {
          EXPECT_EQ(Lamp(n).image_flags(), bits | (lit ? 0 : kHiddenFlag))
              << "lamp " << n << std::hex << ", other bits 0x" << bits
              << (start_hidden ? ", from hidden" : ", from shown");
        }
      }
    }
  }
}

}  // namespace
}  // namespace bench::testing
