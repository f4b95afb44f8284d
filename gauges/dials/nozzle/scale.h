// The nozzle dial's scale: anticlockwise from closed, 45 degrees right of straight up, to
// open, 45 degrees left. The module (nozzle.cpp) and its art (art/draw.cpp) both read it.
#pragma once

#include "gauges/dials/dial_scale.h"

namespace dials::nozzle {

inline constexpr ScaleCentre kCentre = {.centre_x = 142, .centre_y = 194, .pivot_x = 0, .pivot_y = 7,
                                        .clockwise = false};

inline constexpr ScalePoint kScale[] = {
    {45, 96, 100},
    {143, 53, 50},
    {240, 95, 0},
};

}  // namespace dials::nozzle
