// Checks the three needle dials share: where the needle sits on the face, and that clicks
// reach nothing. They read the host's model, so they hold for every back end; each gauge's
// size and its records' links are checked in tests/gauge_records_test.cpp, the routines'
// calls in tests/gauge_routines_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gauges/dials/dial_scale.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/model_checks.h"

namespace bench::testing {

struct CalibrationPoint {
  int32_t x, y;
  double value;
};

// What places a dial's needle on its face: the face point it turns about, the point of the
// needle bitmap held there, and the face point it reaches for each value of its scale.
struct DialNeedle {
  int32_t centre_x, centre_y;
  int32_t pivot_x, pivot_y;
  std::vector<CalibrationPoint> calibration;  // in scale order
};

// A dial's needle as its scale (gauges/dials/NAME/scale.h) states it.
template <size_t kPoints>
DialNeedle NeedleOfScale(const dials::ScaleCentre& centre, const dials::ScalePoint (&scale)[kPoints]) {
  DialNeedle needle{centre.centre_x, centre.centre_y, centre.pivot_x, centre.pivot_y, {}};
  for (const dials::ScalePoint& point : scale) needle.calibration.push_back({point.x, point.y, 1.0 * point.value});
  return needle;
}

inline void ExpectNeedlePlacement(GaugeHarness& harness, const DialNeedle& want) {
  const GaugeInstance& gauge = harness.gauge();
  ASSERT_EQ(gauge.elements().size(), 2u) << "a face and its needle";
  const ElementState& needle = gauge.elements()[1];
  EXPECT_EQ(needle.kind(), kNeedle);
  EXPECT_EQ(std::pair(needle.x, needle.y), std::pair(want.centre_x, want.centre_y));
  EXPECT_EQ(std::pair(needle.offset_x, needle.offset_y), std::pair(want.pivot_x, want.pivot_y));
  ASSERT_EQ(needle.calibration.size(), want.calibration.size());
  for (size_t i = 0; i < want.calibration.size(); ++i) {
    EXPECT_EQ(needle.calibration[i].x, want.calibration[i].x) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].y, want.calibration[i].y) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].value, want.calibration[i].value) << "entry " << i;
  }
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
