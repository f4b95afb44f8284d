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

#include "frame/builders.h"
#include "gauges/dials/dial_scale.h"

namespace dials {

// A null-terminated element list of one element: the gauge's element list (the face) and
// the face's next list (the needle).
struct OneElement {
  ElementHeader* entries[2];
};

constexpr OneElement ElementList(ElementHeader* element) {
  return OneElement{.entries = {element, nullptr}};
}

// One calibration point: the tip stands at gauge pixel (x, y) for `value`.
constexpr NonlinearityEntry Point(int32_t x, int32_t y, double value) {
  return NonlinearityEntry{.x = x, .y = y, .value = value, .host = {}};
}

// A dial's calibration table, made from its scale (scale.h): one entry per scale point, in
// the scale's order.
template <size_t kPoints>
struct Calibration {
  NonlinearityEntry entries[kPoints];
};

template <size_t kPoints>
constexpr Calibration<kPoints> CalibrationOf(const ScalePoint (&scale)[kPoints]) {
  Calibration<kPoints> calibration{};
  for (size_t i = 0; i < kPoints; ++i) {
    calibration.entries[i] = Point(scale[i].x, scale[i].y, scale[i].value);
  }
  return calibration;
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
      .header = frame::Head(kNeedle, gauge,
                            {.resource_id = layout.bitmap, .x = layout.centre_x,
                             .y = layout.centre_y, .offset_x = layout.pivot_x,
                             .offset_y = layout.pivot_y, .image_flags = layout.image_flags},
                            failures),
      .source = frame::Variable(layout.token),
      .callback = callback,
      .host_a = {},
      .reference_x = layout.reference_x,
      .reference_y = layout.reference_y,
      .calibration = calibration,
      .calibration_count = static_cast<uint32_t>(kPoints),
      .host_b = {},
  };
}

}  // namespace dials
