// QZN_turb_temp: turbine outlet temperature, a needle over a calibrated face.
//
// Inputs:  variable 0x9B (the needle's own source), in 1/16384 of the dial's units.
// Outputs: the needle value, held within 100..1000.
#include "gauges/dials/dial.h"
#include "gauges/dials/turbine/scale.h"

namespace {

using dials::turbine::kCentre;

double GAUGE_CALL TurbineTempCallback(ModuleVar* source);
struct TurbineTemp;
using Routines = frame::StandardRoutines<TurbineTemp>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kTemperatureToken = 0x9B;
constexpr uint32_t kHelpId = 0xA608;

extern GaugeHeader TurbineGauge;

constinit frame::FailureList NeedleFailures = frame::SingleFailure(2, 2);

// Where the tip stands for each value: the dial's scale (scale.h).
constinit dials::Calibration NeedleCalibration = dials::CalibrationOf(dials::turbine::kScale);

constinit NeedleElement Needle = dials::Needle(
    &TurbineGauge,
    {.bitmap = 0x2000, .centre_x = kCentre.centre_x, .centre_y = kCentre.centre_y,
     .pivot_x = kCentre.pivot_x, .pivot_y = kCentre.pivot_y,
     .image_flags = 0x4003, .token = kTemperatureToken, .reference_x = 142, .reference_y = 21},
    TurbineTempCallback, NeedleCalibration.entries, NeedleFailures.entries);

constinit dials::OneElement FaceNext = dials::ElementList(&Needle.header);

constinit StaticImageElement Face = frame::Background(
    &TurbineGauge, 0x1000, 0x4001, FaceNext.entries, nullptr);

constinit dials::OneElement Elements = dials::ElementList(&Face.header);

constinit frame::NoClickList TurbineMouse = frame::NoClicks(kHelpId);

constinit GaugeHeader TurbineGauge =
    frame::GaugeRecord<Routines>("QZN_turb_temp", Elements.entries, 283);

// ---------------------------------------------------------------------------------------
// Logic

constexpr double kRawPerUnit = 16384.0;
constexpr double kLowest = 100.0;
constexpr double kHighest = 1000.0;

// The host value in dial units, held on the scale. NaN fails both tests and comes back
// as NaN, as the comparisons are written.
double GAUGE_CALL TurbineTempCallback(ModuleVar* source) {
  const double x = source->value / kRawPerUnit;
  if (x > kHighest) return kHighest;
  if (x < kLowest) return kLowest;
  return x;
}

// ---------------------------------------------------------------------------------------
// Routines: all standard.

struct TurbineTemp : frame::NoExtraWork {
  static GaugeHeader& Header() { return TurbineGauge; }
  static constexpr MouseRect* kMouseRects = TurbineMouse.entries;
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&TurbineGauge);
