// wenso_trim_light: a strip of three warning lamps, switched by their hide bits.
//
// Inputs:  variables 0x14A (band select S), 0x13F (band check T), 0x6C (lamp 1 inhibit I),
//          0x01 (blink count C), 0x145 (lamp 2), 0x3D and 0x72 (lamp 3 and its inhibit),
//          all module-level, bound at install and looked up after every UpdateElements.
// Outputs: bit 0x40000000 of each lamp's image flags: set hides the lamp, clear shows it.
//          No other bit is ever touched. No mouse areas.
//
// Lamp 1 flashes, ten counts of C to a period and lit for the first five, while T lies
// outside the band that S selects and I is 0. Lamp 2 lights while its input is above 0,
// lamp 3 while its input is 250 or more and its inhibit is 0.
#include "frame/builders.h"
#include "frame/precision.h"

namespace {

struct TrimLight;
using Routines = frame::StandardRoutines<TrimLight>;

// ---------------------------------------------------------------------------------------
// Records

extern GaugeHeader TrimGauge;

constinit frame::FailureList LampFailures = frame::SingleFailure(1, 0);

// A one-state lamp with no variable and no callback: it shows its bitmap unless hidden.
constexpr IconElement MakeLamp(int32_t resource_id, int32_t x, int32_t y) {
  return frame::Icon(&TrimGauge,
                     {.resource_id = resource_id, .x = x, .y = y, .image_flags = 0x7},
                     LampFailures.entries, 0, nullptr, 1);
}

constinit IconElement Lamp1 = MakeLamp(0x2000, 2, 2);
constinit IconElement Lamp2 = MakeLamp(0x3000, 27, 3);
constinit IconElement Lamp3 = MakeLamp(0x4000, 51, 3);

constinit ElementHeader* BackgroundNext[] = {&Lamp1.header, &Lamp2.header, &Lamp3.header,
                                             nullptr};
constinit StaticImageElement Background =
    frame::Background(&TrimGauge, 0x1000, 0x1, BackgroundNext, nullptr);
constinit ElementHeader* Elements[] = {&Background.header, nullptr};

constinit GaugeHeader TrimGauge =
    frame::GaugeRecord<Routines>("wenso_trim_light", Elements, 65);

// Module-level variables, bound once per install in this order. [host thread]
constinit ModuleVar BandSelectInput = frame::Variable(0x14A);
constinit ModuleVar BandCheckInput = frame::Variable(0x13F);
constinit ModuleVar Lamp1Inhibit = frame::Variable(0x6C);
constinit ModuleVar Lamp2Input = frame::Variable(0x145);
constinit ModuleVar Lamp3Input = frame::Variable(0x3D);
constinit ModuleVar Lamp3Inhibit = frame::Variable(0x72);
constinit ModuleVar BlinkCount = frame::Variable(0x01);

// ---------------------------------------------------------------------------------------
// Logic

constexpr double kBandSplit = 6000.0;  // S above: the high band; below: the low band
constexpr double kHighBandTop = 3000.0;
constexpr double kHighBandBottom = 1000.0;
constexpr double kLowBandTop = 3500.0;
constexpr double kLowBandBottom = 500.0;
constexpr double kCountsPerFlash = 10.0;
constexpr double kLitPhase = 0.5;      // lit for phases below this
constexpr double kLamp3Threshold = 250.0;

// From this magnitude on a double has no fractional part.
constexpr double kNoFraction = 4503599627370496.0;  // 2^52

// Shows or hides a lamp; no bit but the hide bit changes.
void Show(IconElement& lamp, bool shown) {
  if (shown) {
    lamp.header.image_flags &= ~kHiddenFlag;
  } else {
    lamp.header.image_flags |= kHiddenFlag;
  }
}

// True while T lies outside the band that S selects. S exactly at the split selects no
// band, and a NaN anywhere compares false, so neither is out of band.
bool OutOfBand(double select, double check) {
  if (select > kBandSplit) return check > kHighBandTop || check < kHighBandBottom;
  if (select < kBandSplit) return check < kLowBandBottom || check > kLowBandTop;
  return false;
}

// The flashing phase of blink count `count`: q = count / 10, less q truncated toward zero,
// so within (-1, 1). Taken from the double itself: only a q below 2^52 in magnitude, which
// converts exactly, is ever turned into an integer. A larger q has no fraction and gives
// phase 0; so does a count that is infinite or not a number, which keeps an out-of-band
// lamp 1 lit steadily rather than dropping the warning.
double FlashPhaseOf(double count) {
  const double q = count / kCountsPerFlash;
  if (!(q > -kNoFraction && q < kNoFraction)) return 0.0;
  return q - static_cast<double>(static_cast<int64_t>(q));
}
// The quotient rounds, so on the x87 it is taken at double precision.
double FlashPhase(double count) { return frame::AtDoublePrecision(FlashPhaseOf, count); }

// The lamp logic, after UpdateElements. Look-ups and decisions in the documented order;
// every comparison is on the values exactly as the look-ups left them.
void DecideLamps() {
  PanelServices& services = frame::Services();
  services.LookupVariable(&BandSelectInput);
  services.LookupVariable(&BandCheckInput);
  services.LookupVariable(&Lamp1Inhibit);
  services.LookupVariable(&BlinkCount);
  const bool lamp1_armed = Lamp1Inhibit.value == 0.0 &&
                           OutOfBand(BandSelectInput.value, BandCheckInput.value);
  Show(Lamp1, lamp1_armed && FlashPhase(BlinkCount.value) < kLitPhase);

  services.LookupVariable(&Lamp2Input);
  Show(Lamp2, Lamp2Input.value > 0.0);

  services.LookupVariable(&Lamp3Input);
  services.LookupVariable(&Lamp3Inhibit);
  Show(Lamp3, Lamp3Input.value >= kLamp3Threshold && Lamp3Inhibit.value == 0.0);
}

// ---------------------------------------------------------------------------------------
// Routines. Install binds the seven variables after InstallElements; update decides the
// lamps after UpdateElements; no mouse list, so install and kill make no mouse calls.

struct TrimLight : frame::NoExtraWork {
  static GaugeHeader& Header() { return TrimGauge; }

  static void AfterInstall() {
    PanelServices& services = frame::Services();
    services.InitializeVariable(&BandSelectInput);
    services.InitializeVariable(&BandCheckInput);
    services.InitializeVariable(&Lamp1Inhibit);
    services.InitializeVariable(&Lamp2Input);
    services.InitializeVariable(&Lamp3Input);
    services.InitializeVariable(&Lamp3Inhibit);
    services.InitializeVariable(&BlinkCount);
  }

  static void AfterUpdate() { DecideLamps(); }
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&TrimGauge);
