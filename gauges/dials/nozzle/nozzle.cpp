// QZN_nozzle: jet nozzle position, a needle pivoting at the bottom centre of the face.
//
// Inputs:  variable 0xF0, on which 16384 means fully open; bound at initialize (before the
//          elements) and looked up by the needle callback itself on every call. The needle's
//          own variable (token 1) is refreshed by the host and not read.
// Outputs: the needle value, 0 (closed) to 100 (open): the reading taken two calls earlier
//          (the first two calls show their own reading), on a two-segment scale where the
//          first 90 % of travel covers 0..30 and the last 10 % covers 30..100.
// State:   the two-slot reading history, its index and its full flag; kill, install and
//          initialize leave them as they are.
#include "frame/precision.h"
#include "gauges/dials/dial.h"
#include "gauges/dials/nozzle/scale.h"

namespace {

using dials::nozzle::kCentre;

double GAUGE_CALL NozzleCallback(ModuleVar* needle_variable);
struct Nozzle;
using Routines = frame::StandardRoutines<Nozzle>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kNeedleToken = 1;
constexpr uint32_t kNozzleToken = 0xF0;

extern GaugeHeader NozzleGauge;

constinit frame::FailureList NeedleFailures = frame::SingleFailure(2, 2);

// Where the tip stands for each value: the dial's scale (scale.h).
constinit dials::Calibration NeedleCalibration = dials::CalibrationOf(dials::nozzle::kScale);

constinit NeedleElement Needle = dials::Needle(
    &NozzleGauge,
    {.bitmap = 0x2000, .centre_x = kCentre.centre_x, .centre_y = kCentre.centre_y,
     .pivot_x = kCentre.pivot_x, .pivot_y = kCentre.pivot_y,
     .image_flags = 0x3, .token = kNeedleToken, .reference_x = 45, .reference_y = 96},
    NozzleCallback, NeedleCalibration.entries, NeedleFailures.entries);

constinit dials::OneElement FaceNext = dials::ElementList(&Needle.header);

constinit StaticImageElement Face = frame::Background(
    &NozzleGauge, 0x1000, 0x1, FaceNext.entries, nullptr);

constinit dials::OneElement Elements = dials::ElementList(&Face.header);

constinit frame::NoClickList NozzleMouse = frame::NoClicks(0);

constinit GaugeHeader NozzleGauge =
    frame::GaugeRecord<Routines>("QZN_nozzle", Elements.entries, 283);

// ---------------------------------------------------------------------------------------
// State: lives as long as the module is loaded.

constexpr int32_t kHistorySlots = 2;

constinit ModuleVar NozzleInput = frame::Variable(kNozzleToken);
constinit double NozzleHistory[kHistorySlots] = {0.0, 0.0};
constinit int32_t NozzleHistoryIndex = 0;  // slot to read and overwrite next
constinit int32_t NozzleHistoryFull = 0;   // set once both slots hold a reading

// ---------------------------------------------------------------------------------------
// Logic

constexpr double kRawFullTravel = 16384.0;
constexpr double kKnee = 90.0;  // percent of travel where the scale turns steep
constexpr double kClosed = 0.0;
constexpr double kOpen = 100.0;

// Raw input to needle value. The percentage is formed by multiplying first and dividing
// second; the low segment divides first and multiplies second. The two segments meet at
// 90 % (30) and 100 % gives 100. Out-of-range and infinite readings end at closed or open;
// a NaN reading fails every comparison, and the lower limit is written so that it shows
// closed rather than a value the needle cannot point at.
double NozzleScale(double raw) {
  const double v = raw * 100.0 / kRawFullTravel;
  double r;
  if (v < kKnee) {
    r = v / 9.0 * 3.0;
  } else {
    r = (v - kKnee) * 7.0 + 30.0;
  }
  if (!(r >= kClosed)) r = kClosed;
  if (r > kOpen) r = kOpen;
  return r;
}

double GAUGE_CALL NozzleCallback(ModuleVar* /*needle_variable*/) {
  frame::Services().LookupVariable(&NozzleInput);
  const double current = NozzleInput.value;
  // The index only ever holds 0 or 1; the mask keeps a stray value inside the history.
  const int32_t slot = NozzleHistoryIndex & 1;
  const double shown = NozzleHistoryFull ? NozzleHistory[slot] : current;
  NozzleHistory[slot] = current;
  NozzleHistoryIndex = slot + 1;
  if (NozzleHistoryIndex >= kHistorySlots) {
    NozzleHistoryIndex = 0;
    NozzleHistoryFull = 1;
  }
  // Each step of the scale rounds to double, on the x87 as on the other targets.
  return frame::AtDoublePrecision(NozzleScale, shown);
}

// ---------------------------------------------------------------------------------------
// Routines: standard, except that initialize binds the input before the elements.

struct Nozzle : frame::NoExtraWork {
  static GaugeHeader& Header() { return NozzleGauge; }
  static constexpr MouseRect* kMouseRects = NozzleMouse.entries;

  static void BeforeInitialize() { frame::Services().InitializeVariable(&NozzleInput); }
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&NozzleGauge);
