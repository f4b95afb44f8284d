// The brake pressure dial's scale: clockwise from a little below the right-hand horizontal,
// nearly a full turn. The module (brake.cpp) and its art (art/draw.cpp) both read it.
#pragma once

#include "gauges/dials/dial_scale.h"

namespace dials::brake {

inline constexpr ScaleCentre kCentre = {.centre_x = 98, .centre_y = 96, .pivot_x = 15, .pivot_y = 19,
                                        .clockwise = true};

inline constexpr ScalePoint kScale[] = {
    {168, 115, 0}, {86, 170, 1000}, {22, 96, 2000}, {87, 22, 3000}, {168, 77, 4000},
};

}  // namespace dials::brake
