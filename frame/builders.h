// Constant builders for the records gauges declare. A gauge states only what is its own
// (bitmap, place, flags, callbacks, texts); every fixed or host-owned field is filled here,
// once. Each result initialises a `constinit` record in the gauge's writable data.
#pragma once

#include "frame/routines.h"

namespace frame {

// A variable bound to `token`; token 0 binds nothing.
constexpr ModuleVar Variable(uint32_t token) {
  return ModuleVar{.token = token, .host_a = {}, .value = 0, .host_b = {}};
}

// A failure list of one entry and its all-zero end. Elements point at `entries`; several
// elements of a gauge may share one list.
struct FailureList {
  FailureRecord entries[2];
};

constexpr FailureList SingleFailure(uint32_t system, uint32_t action) {
  return FailureList{.entries = {{.system = system, .action = action, .reserved = 0},
                                 {.system = 0, .action = 0, .reserved = 0}}};
}

// Where an element sits and how it is drawn.
struct Placement {
  int32_t resource_id = -1;          // its bitmap; -1 for strings
  int32_t x = 0, y = 0;              // gauge pixels
  int32_t offset_x = 0, offset_y = 0; // a needle's pivot inside its bitmap
  uint32_t image_flags = 0;
};

// The common head of an element of `kind` in `gauge`.
constexpr ElementHeader Head(ElementKind kind, GaugeHeader* gauge, const Placement& place,
                             FailureRecord* failures, ElementHeader** next = nullptr) {
  return ElementHeader{.kind = kind, .resource_id = place.resource_id, .x = place.x,
                       .y = place.y, .host_a = {}, .offset_x = place.offset_x,
                       .offset_y = place.offset_y, .gauge = gauge, .host_b = {},
                       .next = next, .failures = failures, .image_flags = place.image_flags,
                       .flags2 = 0, .reserved = 0};
}

// A gauge's root: its background bitmap at (0,0), with the gauge's other elements over it.
constexpr StaticImageElement Background(GaugeHeader* gauge, int32_t bitmap,
                                        uint32_t image_flags, ElementHeader** next,
                                        FailureRecord* failures) {
  return StaticImageElement{
      .header = Head(kStaticImage, gauge, {.resource_id = bitmap, .image_flags = image_flags},
                     failures, next),
      .image = nullptr,
      .host = {},
  };
}

// How a string element looks. Every string of the system uses "Courier New", character
// set 1 and format 0x25 (one line, centred both ways).
struct TextLayout {
  int32_t x = 0, y = 0;             // top-left corner of the text box
  int32_t width = 0, height = 0;
  uint32_t image_flags = 0;
  uint32_t text_colour = 0;         // 0x00BBGGRR
  uint32_t background_colour = 0;
  uint32_t highlight_colour = 0;
  int32_t font_weight = 400;
  int32_t max_chars = 0;
};

inline constexpr uint32_t kCentredSingleLine = 0x25;

// A string element: sources `tokens`, one optional callback per source, and a value
// callback that gets the first source's value.
constexpr StringElement Text(GaugeHeader* gauge, const TextLayout& layout,
                             FailureRecord* failures, const uint32_t (&tokens)[3],
                             const ModuleVarCallback (&source_callbacks)[3],
                             ValueCallback value_callback) {
  return StringElement{
      .header = Head(kString, gauge,
                     {.resource_id = -1, .x = layout.x, .y = layout.y,
                      .image_flags = layout.image_flags},
                     failures),
      .sources = {Variable(tokens[0]), Variable(tokens[1]), Variable(tokens[2])},
      .host_a = {},
      .source_callbacks = {source_callbacks[0], source_callbacks[1], source_callbacks[2]},
      .value_callback = value_callback,
      .text = nullptr,
      .host_b = {},
      .width = layout.width,
      .height = layout.height,
      .host_c = {},
      .text_colour = layout.text_colour,
      .background_colour = layout.background_colour,
      .highlight_colour = layout.highlight_colour,
      .host_d = {},
      .font_face = "Courier New",
      .font_weight = layout.font_weight,
      .charset = 1,
      .format_flags = kCentredSingleLine,
      .max_chars = layout.max_chars,
      .host_e = {},
  };
}

// An icon showing state s as bitmap `place.resource_id` + 3s.
constexpr IconElement Icon(GaugeHeader* gauge, const Placement& place, FailureRecord* failures,
                           uint32_t token, ModuleVarCallback callback, uint32_t state_count) {
  return IconElement{
      .header = Head(kIcon, gauge, place, failures),
      .source = Variable(token),
      .callback = callback,
      .host_a = {},
      .state_count = state_count,
      .host_b = {},
  };
}

// An active area of a mouse list.
struct Area {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t cursor = -1;
  uint32_t help_id = 0;
  uint32_t event_flags = 0;
  uint32_t key_event = 0;           // sent by the host when there is no handler
  MouseHandler handler = nullptr;
};

constexpr MouseRect Child(const Area& area) {
  return MouseRect{.kind = kMouseChild, .x = area.x, .y = area.y, .width = area.width,
                   .height = area.height, .cursor = area.cursor, .help_id = area.help_id,
                   .event_flags = area.event_flags, .key_event = area.key_event,
                   .handler = area.handler, .data = 0};
}

// The mouse list of a gauge that reacts to no click: a parent with the gauge's help id, its
// end, and the end of the list.
struct NoClickList {
  MouseRect entries[3];
};

constexpr NoClickList NoClicks(uint32_t help_id = 0) {
  return NoClickList{.entries = {MouseListEntry(kMouseParent, help_id),
                                 MouseListEntry(kMouseEndOfParent),
                                 MouseListEntry(kMouseEndOfList)}};
}

// The header of a gauge whose routines are `Routines` (StandardRoutines over its hooks).
template <class Routines>
constexpr GaugeHeader GaugeRecord(const char* name, ElementHeader** elements,
                                  int32_t nominal_width) {
  return GaugeHeader{
      .version = kGaugeVersion,
      .name = name,
      .elements = elements,
      .query = Routines::Query,
      .install = Routines::Install,
      .initialize = Routines::Initialize,
      .update = Routines::Update,
      .generate = Routines::Generate,
      .draw = Routines::Draw,
      .kill = Routines::Kill,
      .reserved = 0,
      .nominal_width = nominal_width,
      .host = {},
  };
}

}  // namespace frame
