// The shape every needle dial shares, written once.
//
// A dial is one gauge with one element tree: the face (a StaticImageElement at (0,0)) whose
// next list holds exactly one NeedleElement. The needle's callback turns its variable into
// the needle value, and the host turns that value into a direction through the needle's
// calibration table. Every dial carries one failure list of a single entry and a mouse list
// of three entries that takes no clicks: a parent with the dial's help id, its end, and the
// end of the list. Query, install, generate, draw and kill are the standard routines; a dial
// adds work to initialize and update through the frame's hooks.
//
// The helpers below build the records as constant expressions. A dial file declares each
// record `constinit` in its anonymous namespace, from these helpers, so that the records sit
// in the module's writable data at fixed addresses as the host expects.
#pragma once

#include "frame/routines.h"

namespace dials {

// A failure list of one entry and its all-zero terminator. Point an element at `entries`.
struct FailureList {
  FailureRecord entries[2];
};

constexpr FailureList SingleFailure(uint32_t system, uint32_t action) {
  return FailureList{.entries = {
                         {.system = system, .action = action, .reserved = 0},
                         {.system = 0, .action = 0, .reserved = 0},
                     }};
}

// A null-terminated element list of one element: the gauge's element list (the face) and
// the face's next list (the needle).
struct OneElement {
  ElementHeader* entries[2];
};

constexpr OneElement ElementList(ElementHeader* element) {
  return OneElement{.entries = {element, nullptr}};
}

// The three-entry mouse list of a dial: a parent carrying the dial's help id (0 for none),
// its end and the end of the list; no child, so no click reaches the gauge.
struct MouseList {
  MouseRect entries[3];
};

constexpr MouseList NoClicks(uint32_t help_id) {
  return MouseList{.entries = {
                       frame::MouseListEntry(kMouseParent, help_id),
                       frame::MouseListEntry(kMouseEndOfParent),
                       frame::MouseListEntry(kMouseEndOfList),
                   }};
}

// One calibration point: the tip stands at gauge pixel (x, y) for `value`.
constexpr NonlinearityEntry Point(int32_t x, int32_t y, double value) {
  return NonlinearityEntry{.x = x, .y = y, .value = value, .host = {}};
}

// The dial face: the gauge's root, at (0,0).
struct FaceLayout {
  int32_t bitmap;        // resource id of the face bitmap
  uint32_t image_flags;
};

constexpr StaticImageElement Face(GaugeHeader* gauge, const FaceLayout& layout,
                                  OneElement& next, FailureRecord* failures) {
  return StaticImageElement{
      .header = {.kind = kStaticImage, .resource_id = layout.bitmap, .x = 0, .y = 0,
                 .host_a = {}, .offset_x = 0, .offset_y = 0, .gauge = gauge, .host_b = {},
                 .next = next.entries, .failures = failures,
                 .image_flags = layout.image_flags, .flags2 = 0, .reserved = 0},
      .image = nullptr,
      .host = {},
  };
}

// The needle: a bitmap pointing right from its pivot, turned about the dial's centre.
struct NeedleLayout {
  int32_t bitmap;                    // resource id of the needle bitmap
  int32_t centre_x, centre_y;        // where the pivot sits on the face
  int32_t pivot_x, pivot_y;          // the pivot inside the needle bitmap
  uint32_t image_flags;
  uint32_t token;                    // the needle's own variable; 0 binds nothing
  int32_t reference_x, reference_y;
};

template <size_t kPoints>
constexpr NeedleElement Needle(GaugeHeader* gauge, const NeedleLayout& layout,
                               ModuleVarCallback callback,
                               NonlinearityEntry (&calibration)[kPoints],
                               FailureRecord* failures) {
  return NeedleElement{
      .header = {.kind = kNeedle, .resource_id = layout.bitmap, .x = layout.centre_x,
                 .y = layout.centre_y, .host_a = {}, .offset_x = layout.pivot_x,
                 .offset_y = layout.pivot_y, .gauge = gauge, .host_b = {}, .next = nullptr,
                 .failures = failures, .image_flags = layout.image_flags, .flags2 = 0,
                 .reserved = 0},
      .source = {.token = layout.token, .host_a = {}, .value = 0, .host_b = {}},
      .callback = callback,
      .host_a = {},
      .reference_x = layout.reference_x,
      .reference_y = layout.reference_y,
      .calibration = calibration,
      .calibration_count = static_cast<uint32_t>(kPoints),
      .host_b = {},
  };
}

// The gauge header of a dial whose routines are `Routines` (frame::StandardRoutines over
// the dial's hooks).
template <class Routines>
constexpr GaugeHeader Header(const char* name, OneElement& elements, int32_t nominal_width) {
  return GaugeHeader{
      .version = kGaugeVersion,
      .name = name,
      .elements = elements.entries,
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

}  // namespace dials
