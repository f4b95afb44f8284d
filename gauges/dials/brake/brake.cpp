// QORV_BRAKE_PRESS: hydraulic accumulator pressure, a needle over a face marked 0 to 4000.
//
// Inputs:  variables 0x87 and 0xAA, the two charging inputs, bound at initialize and looked
//          up after every UpdateElements (so the needle works on the previous update's
//          values); 1000 is the charging threshold.
// Outputs: the needle value: the modelled pressure held within 0..3300, also written into
//          the needle's own variable.
// State:   the modelled pressure, 500 when the module loads; it climbs 5.0 per update while
//          either input stands above 1000, bleeds 0.5 per update while both stand below, and
//          is never limited itself. Kill, install and initialize leave it as it is.
#include "gauges/dials/dial.h"
#include "gauges/dials/brake/scale.h"

namespace {

using dials::brake::kCentre;

double GAUGE_CALL BrakePressureCallback(ModuleVar* needle_variable);
struct BrakePressure;
using Routines = frame::StandardRoutines<BrakePressure>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kChargeTokenA = 0x87;
constexpr uint32_t kChargeTokenB = 0xAA;

extern GaugeHeader BrakeGauge;

// Shared by the face and the needle.
constinit frame::FailureList DialFailures = frame::SingleFailure(1, 2);

// Where the tip stands for each value: the dial's scale (scale.h).
constinit dials::Calibration NeedleCalibration = dials::CalibrationOf(dials::brake::kScale);

// The needle's variable binds nothing (token 0); the callback stores the needle value there.
constinit NeedleElement Needle = dials::Needle(
    &BrakeGauge,
    {.bitmap = 0x1000, .centre_x = kCentre.centre_x, .centre_y = kCentre.centre_y,
     .pivot_x = kCentre.pivot_x, .pivot_y = kCentre.pivot_y,
     .image_flags = 0x4003, .token = 0, .reference_x = 15, .reference_y = 15},
    BrakePressureCallback, NeedleCalibration.entries, DialFailures.entries);

constinit dials::OneElement FaceNext = dials::ElementList(&Needle.header);

constinit StaticImageElement Face = frame::Background(
    &BrakeGauge, 0xFF, 0x4011, FaceNext.entries, DialFailures.entries);

constinit dials::OneElement Elements = dials::ElementList(&Face.header);

constinit frame::NoClickList BrakeMouse = frame::NoClicks(0);

constinit GaugeHeader BrakeGauge =
    frame::GaugeRecord<Routines>("QORV_BRAKE_PRESS", Elements.entries, 100);

// ---------------------------------------------------------------------------------------
// State: lives as long as the module is loaded.

constinit double AccumulatedPressure = 500.0;
constinit ModuleVar ChargeInputA = frame::Variable(kChargeTokenA);
constinit ModuleVar ChargeInputB = frame::Variable(kChargeTokenB);

// ---------------------------------------------------------------------------------------
// Logic

constexpr double kChargeThreshold = 1000.0;
constexpr double kChargeRate = 5.0;  // per call
constexpr double kBleedRate = 0.5;   // per call
constexpr double kShownFloor = 1.0;  // below this the needle rests at 0
constexpr double kShownCeiling = 3300.0;

// Reads the inputs as the previous update fetched them and never looks them up itself. The
// two tests are separate: an input at exactly 1000 neither charges nor counts as low, and a
// NaN input does neither, so the figure never becomes NaN. Only the copy in the needle
// variable is limited.
double GAUGE_CALL BrakePressureCallback(ModuleVar* needle_variable) {
  const double a = ChargeInputA.value;
  const double b = ChargeInputB.value;
  if (a > kChargeThreshold || b > kChargeThreshold) AccumulatedPressure += kChargeRate;
  if (a < kChargeThreshold && b < kChargeThreshold) AccumulatedPressure -= kBleedRate;
  needle_variable->value = AccumulatedPressure;
  if (needle_variable->value < kShownFloor) needle_variable->value = 0.0;
  if (needle_variable->value > kShownCeiling) needle_variable->value = kShownCeiling;
  return needle_variable->value;
}

// ---------------------------------------------------------------------------------------
// Routines: standard, with the inputs bound after InitializeElements and looked up after
// UpdateElements.

struct BrakePressure : frame::NoExtraWork {
  static GaugeHeader& Header() { return BrakeGauge; }
  static constexpr MouseRect* kMouseRects = BrakeMouse.entries;

  static void AfterInitialize() {
    frame::Services().InitializeVariable(&ChargeInputA);
    frame::Services().InitializeVariable(&ChargeInputB);
  }
  static void AfterUpdate() {
    frame::Services().LookupVariable(&ChargeInputA);
    frame::Services().LookupVariable(&ChargeInputB);
  }
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&BrakeGauge);
