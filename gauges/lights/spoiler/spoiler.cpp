// QZN_spoiler: a warning lamp that lights while the spoiler variable is 100 or more.
//
// Inputs:  variable 0x145 (the lamp's own source); clicks on the lamp.
// Outputs: the lamp icon's state (0 unlit, 1 lit); key event 0x10035, which the host
//          sends itself for a click anywhere in the lamp's box.
#include "frame/routines.h"

namespace {

double GAUGE_CALL SpoilerLampCallback(ModuleVar* source);
struct Spoiler;
using Routines = frame::StandardRoutines<Spoiler>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kSpoilerToken = 0x145;
constexpr uint32_t kSpoilerKeyEvent = 0x10035;
constexpr uint32_t kHelpId = 0xA123;

constinit FailureRecord LampFailures[] = {
    {.system = 1, .action = 2, .reserved = 0},
    {},
};

extern GaugeHeader SpoilerGauge;

constinit IconElement SpoilerLamp = {
    .header = {.kind = kIcon, .resource_id = 0x2000, .x = 0, .y = 0, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &SpoilerGauge, .host_b = {},
               .next = nullptr, .failures = LampFailures, .image_flags = 0x7, .flags2 = 0,
               .reserved = 0},
    .source = {.token = kSpoilerToken, .host_a = {}, .value = 0, .host_b = {}},
    .callback = SpoilerLampCallback,
    .host_a = {},
    .state_count = 2,
    .host_b = {},
};

constinit ElementHeader* BackgroundNext[] = {&SpoilerLamp.header, nullptr};

constinit StaticImageElement Background = {
    .header = {.kind = kStaticImage, .resource_id = 0x1000, .x = 0, .y = 0, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &SpoilerGauge, .host_b = {},
               .next = BackgroundNext, .failures = nullptr, .image_flags = 0x1, .flags2 = 0,
               .reserved = 0},
    .image = nullptr,
    .host = {},
};

constinit ElementHeader* Elements[] = {&Background.header, nullptr};

constinit MouseRect SpoilerMouse[] = {
    frame::MouseListEntry(kMouseParent, kHelpId),
    {.kind = kMouseChild, .x = 0, .y = 0, .width = 49, .height = 49, .cursor = 5,
     .help_id = kHelpId, .event_flags = 0x20000000, .key_event = kSpoilerKeyEvent,
     .handler = nullptr, .data = 0},
    frame::MouseListEntry(kMouseEndOfParent),
    frame::MouseListEntry(kMouseEndOfList),
};

constinit GaugeHeader SpoilerGauge = {
    .version = kGaugeVersion,
    .name = "QZN_spoiler",
    .elements = Elements,
    .query = Routines::Query,
    .install = Routines::Install,
    .initialize = Routines::Initialize,
    .update = Routines::Update,
    .generate = Routines::Generate,
    .draw = Routines::Draw,
    .kill = Routines::Kill,
    .reserved = 0,
    .nominal_width = 50,
    .host = {},
};

// ---------------------------------------------------------------------------------------
// Logic

// Lit at 100 and above. A value that does not compare as at least 100, NaN included, is unlit.
double GAUGE_CALL SpoilerLampCallback(ModuleVar* source) {
  return source->value >= 100.0 ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------------------
// Routines: all standard.

struct Spoiler : frame::NoExtraWork {
  static GaugeHeader& Header() { return SpoilerGauge; }
  static constexpr MouseRect* kMouseRects = SpoilerMouse;
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&SpoilerGauge);
