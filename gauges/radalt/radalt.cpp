// RADALT_CALLS: spoken radio altitude callouts. The gauge shows nothing to read.
//
// Inputs:  variable 0x49 (HeightText's source), the aircraft's altitude in metres;
//          variable 2 (GroundElevation, module-level), the ground below in 1/256 metre,
//          looked up after UpdateElements, so the callback always sees the value of the
//          previous update (0 during the first).
// Outputs: HeightText, the height above ground in feet less 5 ft, as "%4d";
//          the voice clips CALL_1000 ... CALL_10, each played once per descent through the
//          slot-form clip table.
//
// All of the work is RadioHeightCallback, which the host runs inside every UpdateElements.
// Every count below is a count of its calls.
#include "frame/builders.h"
#include "frame/precision.h"
#include "platform/windows.h"
#include "sound/clips.h"

namespace {

double GAUGE_CALL RadioHeightCallback(double altitude_metres);
struct RadioAltitude;
using Routines = frame::StandardRoutines<RadioAltitude>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kAltitudeToken = 0x49;
constexpr uint32_t kGroundElevationToken = 2;
constexpr int32_t kHeightTextChars = 4;

constinit frame::FailureList GaugeFailures = frame::SingleFailure(1, 2);

extern GaugeHeader RadaltGauge;

// A text element with a box of no size: it carries the callback, and its text is never seen.
constinit StringElement HeightText = frame::Text(
    &RadaltGauge,
    {.x = 0, .y = 0, .width = 0, .height = 0, .image_flags = 0x7, .text_colour = 0xFFFFFF,
     .background_colour = 0x000000, .highlight_colour = 0x5C5C5C, .font_weight = 400,
     .max_chars = kHeightTextChars},
    nullptr, {kAltitudeToken, 0, 0}, {nullptr, nullptr, nullptr}, RadioHeightCallback);

constinit ElementHeader* BackgroundNext[] = {&HeightText.header, nullptr};
constinit StaticImageElement Background =
    frame::Background(&RadaltGauge, 0xFF, 0x3, BackgroundNext, GaugeFailures.entries);
constinit ElementHeader* Elements[] = {&Background.header, nullptr};

// No active areas: the parent and the two end entries only.
constinit frame::NoClickList RadaltMouse = frame::NoClicks();

constinit GaugeHeader RadaltGauge = frame::GaugeRecord<Routines>("RADALT_CALLS", Elements, 100);

// ---------------------------------------------------------------------------------------
// Module-level state. Neither kill nor initialize resets it; it lives as long as the
// module stays loaded.

// The ground below the aircraft in 1/256 metre. Bound at initialize, looked up after
// every UpdateElements. [host thread]
constinit ModuleVar GroundElevation = frame::Variable(kGroundElevationToken);

// Callback calls so far; held at 50 once it passes 40, so it never overflows and the
// settle period never comes back.
constinit int32_t EvaluationCount = 0;

// The heights, in feet, at which a callout row is armed again. Both ends are exclusive.
struct RearmBand {
  double above;     // the row's own height
  double below;     // not used when `unbounded`
  bool unbounded;   // armed at any height above `above`
};

constexpr RearmBand Above(double height) {
  return RearmBand{.above = height, .below = 0, .unbounded = true};
}
constexpr RearmBand Between(double above, double below) {
  return RearmBand{.above = above, .below = below, .unbounded = false};
}

// A false comparison (NaN) is outside every band.
bool Contains(const RearmBand& band, double h) {
  return h > band.above && (band.unbounded || h < band.below);
}

struct HeightCallout {
  double height;          // feet; the callout plays when the height drops below it
  RearmBand rearm;        // where a spoken row is armed again
  const char* clip_name;  // the row's "WAV" resource
  int32_t clip;           // slot handle from LoadClipSlot; 0 when none was loaded
  int32_t spoken;         // 1: made (or suppressed) and waiting to be re-armed
};

// Called in this order. Row 100's band ends at 200, not at 500.
constinit HeightCallout HeightCalloutTable[] = {
    {.height = 1000, .rearm = Above(1000),       .clip_name = "CALL_1000", .clip = 0, .spoken = 0},
    {.height = 500,  .rearm = Between(500, 1000), .clip_name = "CALL_500",  .clip = 0, .spoken = 0},
    {.height = 100,  .rearm = Between(100, 200),  .clip_name = "CALL_100",  .clip = 0, .spoken = 0},
    {.height = 50,   .rearm = Between(50, 100),   .clip_name = "CALL_50",   .clip = 0, .spoken = 0},
    {.height = 40,   .rearm = Between(40, 50),    .clip_name = "CALL_40",   .clip = 0, .spoken = 0},
    {.height = 30,   .rearm = Between(30, 40),    .clip_name = "CALL_30",   .clip = 0, .spoken = 0},
    {.height = 20,   .rearm = Between(20, 30),    .clip_name = "CALL_20",   .clip = 0, .spoken = 0},
    {.height = 10,   .rearm = Between(10, 20),    .clip_name = "CALL_10",   .clip = 0, .spoken = 0},
};

// ---------------------------------------------------------------------------------------
// Logic

constexpr double kFeetPerMetre = 3.280843;
constexpr double kFeetPerGroundUnit = 0.012815792;  // kFeetPerMetre / 256, to nine digits
constexpr double kHeightAllowance = 5.0;            // feet taken off every height

// The first calls after the module is loaded play nothing: they only mark as made every
// row whose height lies above the aircraft.
constexpr int32_t kSettleCalls = 35;
constexpr int32_t kCountCeiling = 40;
constexpr int32_t kCountHeld = 50;

// What "%4d" can show in four characters.
constexpr int32_t kTextHighest = 9999;
constexpr int32_t kTextLowest = -999;

// The height truncated toward zero, held to what the text can show. Converting a NaN or a
// double beyond the int32 range is undefined, so those never reach the conversion: heights
// past either end show that end, and NaN shows 0.
int32_t TextHeight(double h) {
  if (h >= kTextHighest) return kTextHighest;
  if (h <= kTextLowest) return kTextLowest;
  if (__builtin_isnan(h)) return 0;
  return static_cast<int32_t>(h);
}

// Height above ground in feet: altitude (metres) and ground (1/256 metre) in feet, less the
// allowance, each operation rounded to double in this order.
double HeightFeet(double altitude_metres, double ground) {
  return altitude_metres * kFeetPerMetre - ground * kFeetPerGroundUnit - kHeightAllowance;
}

double GAUGE_CALL RadioHeightCallback(double altitude_metres) {
  // 1. Height above ground in feet, from this update's altitude and the previous update's
  //    ground elevation.
  const double h = frame::AtDoublePrecision(HeightFeet, altitude_metres, GroundElevation.value);

  // 2. The text: at most four characters and the NUL.
  if (HeightText.text != nullptr) wsprintfA(HeightText.text, "%4d", TextHeight(h));

  // 3. Count the call.
  ++EvaluationCount;

  // Each of the following steps runs over all rows before the next begins, and each
  // compares the full-precision height.
  // 4. Re-arm.
  for (HeightCallout& row : HeightCalloutTable) {
    if (Contains(row.rearm, h)) row.spoken = 0;
  }
  // 5. Settle: while the module has just started, mark every height above us as made.
  if (EvaluationCount <= kSettleCalls) {
    for (HeightCallout& row : HeightCalloutTable) {
      if (row.height > h) row.spoken = 1;
    }
  }
  // 6. Call out, highest first; the row counts as made whether or not the clip started.
  for (HeightCallout& row : HeightCalloutTable) {
    if (h < row.height && row.spoken == 0) {
      PlayClipSlot(row.clip, 0);
      row.spoken = 1;
    }
  }
  // 7. Hold the count once it passes 40.
  if (EvaluationCount > kCountCeiling) EvaluationCount = kCountHeld;
  return h;
}

// ---------------------------------------------------------------------------------------
// Routines: install, query, generate and draw are standard.

constexpr uint32_t kModuleFileNameBytes = 256;
constexpr uint32_t kModuleFileNameLimit = 255;

struct RadioAltitude : frame::NoExtraWork {
  static GaugeHeader& Header() { return RadaltGauge; }
  static constexpr MouseRect* kMouseRects = RadaltMouse.entries;

  // After InitializeElements: the clips, in table order, then the ground elevation.
  static void AfterInitialize() {
    const WindowHandle window = GetActiveWindow();
    char module_file_name[kModuleFileNameBytes] = {};
    GetModuleFileNameA(ModuleInstance, module_file_name, kModuleFileNameLimit);
    for (HeightCallout& row : HeightCalloutTable) {
      row.clip = LoadClipSlot(window, module_file_name, row.clip_name);
    }
    frame::Services().InitializeVariable(&GroundElevation);
  }

  // After UpdateElements, so the callback that just ran saw the previous value.
  static void AfterUpdate() { frame::Services().LookupVariable(&GroundElevation); }

  // Before the standard kill; the handles stay until the next initialize overwrites them.
  static void BeforeKill() {
    for (const HeightCallout& row : HeightCalloutTable) ReleaseClipSlot(row.clip);
  }
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&RadaltGauge);
