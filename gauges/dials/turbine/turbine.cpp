// QZN_turb_temp: turbine outlet temperature, a needle over a calibrated face.
//
// Inputs:  variable 0x9B (the needle's own source), in 1/16384 of the dial's units.
// Outputs: the needle value, held within 100..1000.
#include "frame/routines.h"

namespace {

double GAUGE_CALL TurbineTempCallback(ModuleVar* source);
struct TurbineTemp;
using Routines = frame::StandardRoutines<TurbineTemp>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kTemperatureToken = 0x9B;
constexpr uint32_t kHelpId = 0xA608;

extern GaugeHeader TurbineGauge;

constinit FailureRecord NeedleFailures[] = {
    {.system = 2, .action = 2, .reserved = 0},
    {},
};

// Where the tip stands for each value, clockwise from straight below.
constinit NonlinearityEntry Calibration[] = {
    {.x = 143, .y = 262, .value = 100, .host = {}},
    {.x = 64, .y = 234, .value = 500, .host = {}},
    {.x = 45, .y = 217, .value = 600, .host = {}},
    {.x = 39, .y = 71, .value = 700, .host = {}},
    {.x = 172, .y = 20, .value = 800, .host = {}},
    {.x = 246, .y = 76, .value = 900, .host = {}},
    {.x = 257, .y = 95, .value = 1000, .host = {}},
};

constinit NeedleElement Needle = {
    .header = {.kind = kNeedle, .resource_id = 0x2000, .x = 142, .y = 141, .host_a = {},
               .offset_x = 0, .offset_y = 6, .gauge = &TurbineGauge, .host_b = {},
               .next = nullptr, .failures = NeedleFailures, .image_flags = 0x4003,
               .flags2 = 0, .reserved = 0},
    .source = {.token = kTemperatureToken, .host_a = {}, .value = 0, .host_b = {}},
    .callback = TurbineTempCallback,
    .host_a = {},
    .reference_x = 142,
    .reference_y = 21,
    .calibration = Calibration,
    .calibration_count = sizeof(Calibration) / sizeof(Calibration[0]),
    .host_b = {},
};

constinit ElementHeader* FaceNext[] = {&Needle.header, nullptr};

constinit StaticImageElement Face = {
    .header = {.kind = kStaticImage, .resource_id = 0x1000, .x = 0, .y = 0, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &TurbineGauge, .host_b = {},
               .next = FaceNext, .failures = nullptr, .image_flags = 0x4001, .flags2 = 0,
               .reserved = 0},
    .image = nullptr,
    .host = {},
};

constinit ElementHeader* Elements[] = {&Face.header, nullptr};

constinit MouseRect TurbineMouse[] = {
    frame::MouseListEntry(kMouseParent, kHelpId),
    frame::MouseListEntry(kMouseEndOfParent),
    frame::MouseListEntry(kMouseEndOfList),
};

constinit GaugeHeader TurbineGauge = {
    .version = kGaugeVersion,
    .name = "QZN_turb_temp",
    .elements = Elements,
    .query = Routines::Query,
    .install = Routines::Install,
    .initialize = Routines::Initialize,
    .update = Routines::Update,
    .generate = Routines::Generate,
    .draw = Routines::Draw,
    .kill = Routines::Kill,
    .reserved = 0,
    .nominal_width = 283,
    .host = {},
};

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
  static constexpr MouseRect* kMouseRects = TurbineMouse;
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&TurbineGauge);
