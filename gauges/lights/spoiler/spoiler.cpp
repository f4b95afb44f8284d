// QZN_spoiler: a warning lamp that lights while the spoiler variable is 100 or more.
//
// Inputs:  variable 0x145 (the lamp's own source); clicks on the lamp.
// Outputs: the lamp icon's state (0 unlit, 1 lit); key event 0x10035, which the host
//          sends itself for a click anywhere in the lamp's box.
#include "frame/builders.h"

namespace {

double GAUGE_CALL SpoilerLampCallback(ModuleVar* source);
struct Spoiler;
using Routines = frame::StandardRoutines<Spoiler>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kSpoilerToken = 0x145;
constexpr uint32_t kSpoilerKeyEvent = 0x10035;
constexpr uint32_t kHelpId = 0xA123;

constinit frame::FailureList LampFailures = frame::SingleFailure(1, 2);

extern GaugeHeader SpoilerGauge;

constinit IconElement SpoilerLamp =
    frame::Icon(&SpoilerGauge, {.resource_id = 0x2000, .image_flags = 0x7},
                LampFailures.entries, kSpoilerToken, SpoilerLampCallback, 2);

constinit ElementHeader* BackgroundNext[] = {&SpoilerLamp.header, nullptr};
constinit StaticImageElement Background =
    frame::Background(&SpoilerGauge, 0x1000, 0x1, BackgroundNext, nullptr);
constinit ElementHeader* Elements[] = {&Background.header, nullptr};

// A click anywhere on the lamp makes the host send the key event; no gauge code runs.
constinit MouseRect SpoilerMouse[] = {
    frame::MouseListEntry(kMouseParent, kHelpId),
    frame::Child({.x = 0, .y = 0, .width = 49, .height = 49, .cursor = 5, .help_id = kHelpId,
                  .event_flags = 0x20000000, .key_event = kSpoilerKeyEvent}),
    frame::MouseListEntry(kMouseEndOfParent),
    frame::MouseListEntry(kMouseEndOfList),
};

constinit GaugeHeader SpoilerGauge = frame::GaugeRecord<Routines>("QZN_spoiler", Elements, 50);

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
