// Checks of the shape the three needle dials share: one face whose next list holds one
// needle and a three-entry mouse list that takes no clicks. They read the host's model, so
// they hold for every back end; the records' links and failure lists are checked for every
// gauge in tests/gauge_records_test.cpp, the routines' calls in tests/gauge_routines_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/gauge_harness.h"
#include "tests/support/model_checks.h"

namespace bench::testing {

struct CalibrationPoint {
  int32_t x, y;
  double value;
};

// What one dial's records hold.
struct DialShape {
  const char* name;
  int32_t nominal_width;
  // face
  int32_t face_bitmap;
  int face_width, face_height;
  uint32_t face_flags;
  // needle
  int32_t needle_bitmap;
  int needle_width, needle_height;
  int32_t centre_x, centre_y;
  int32_t pivot_x, pivot_y;
  uint32_t needle_flags;
  uint32_t token;
  int32_t reference_x, reference_y;
  std::vector<CalibrationPoint> calibration;
  // mouse
  uint32_t help_id;
};

inline bool AllZero(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Checks an installed dial's records, as the host read them, against `want`.
inline void ExpectDialShape(GaugeHarness& harness, const DialShape& want) {
  SCOPED_TRACE(want.name);
  const GaugeInstance& gauge = harness.gauge();
  EXPECT_EQ(gauge.name(), want.name);
  EXPECT_EQ(gauge.nominal_width(), want.nominal_width);
  EXPECT_EQ(gauge.width(), want.face_width);
  EXPECT_EQ(gauge.height(), want.face_height);
  // The face at (0,0), with the needle alone in its next list.
  ExpectElements(gauge, {
      {0, kStaticImage, want.face_bitmap, 0, 0, 0, 0, want.face_flags, want.face_width,
       want.face_height},
      {1, kNeedle, want.needle_bitmap, want.centre_x, want.centre_y, want.pivot_x, want.pivot_y,
       want.needle_flags, want.needle_width, want.needle_height},
  });
  if (gauge.elements().size() != 2) return;
  const ElementState& needle = gauge.elements()[1];
  EXPECT_EQ(needle.source().token, want.token);
  EXPECT_EQ(needle.reference_x, want.reference_x);
  EXPECT_EQ(needle.reference_y, want.reference_y);
  // The calibration table, in scale order.
  ASSERT_EQ(needle.calibration.size(), want.calibration.size());
  for (size_t i = 0; i < want.calibration.size(); ++i) {
    EXPECT_EQ(needle.calibration[i].x, want.calibration[i].x) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].y, want.calibration[i].y) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].value, want.calibration[i].value) << "entry " << i;
  }
  // Parent with the dial's help id, end of parent, end of list; no child.
  EXPECT_TRUE(gauge.mouse_registered());
  ExpectMouseAreas(gauge, {
      {kMouseParent, 0, 0, 0, 0, -1, want.help_id, 0, 0, false},
      {kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0, false},
  });
}

// Clicks anywhere on the face, its corners and its centre, reach nothing in the gauge.
inline void ExpectClicksDoNothing(GaugeHarness& harness) {
  const int w = harness.gauge().width();
  const int h = harness.gauge().height();
  const ElementState& needle = harness.Element(1);
  const std::pair<int, int> points[] = {
      {0, 0}, {w - 1, h - 1}, {w / 2, h / 2}, {needle.x, needle.y}};
  harness.host().ClearCalls();
  harness.host().ClearKeyEvents();
  for (const auto& [x, y] : points) {
    const ClickResult result = harness.Click(x, y);
    EXPECT_FALSE(result.hit) << x << "," << y;
    EXPECT_FALSE(result.called_handler) << x << "," << y;
  }
  EXPECT_TRUE(harness.host().calls().empty()) << "a click called into the gauge";
  EXPECT_TRUE(harness.host().key_events().empty()) << "a click sent a key event";
}

}  // namespace bench::testing
