// The turbine temperature dial's scale: clockwise from straight below. The module
// (turbine.cpp) and its art (art/draw.cpp) both read it.
#pragma once

#include "gauges/dials/dial_scale.h"

namespace dials::turbine {

inline constexpr ScaleCentre kCentre = {.centre_x = 142, .centre_y = 141, .pivot_x = 0, .pivot_y = 6,
                                        .clockwise = true};

inline constexpr ScalePoint kScale[] = {
    {143, 262, 100}, {64, 234, 500}, {45, 217, 600}, {39, 71, 700},
    {172, 20, 800},  {246, 76, 900}, {257, 95, 1000},
};

}  // namespace dials::turbine
