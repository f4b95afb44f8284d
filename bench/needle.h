// Where a needle points: the host's reading of a needle's calibration table.
#pragma once

#include <cstdint>

#include "core/panel_host.h"
#include "frame/records.h"

namespace bench {

// The needle's direction in radians, measured in gauge pixels (x right, y down) from the
// pivot at (pivot_x, pivot_y) so that 0 points right, as every needle bitmap does, and a
// positive angle turns clockwise on screen.
//
// - A value equal to an entry's value points at that entry's point. Where neighbouring
//   entries share that value, the first of them in table order wins.
// - Between two neighbouring entries the angle is interpolated linearly in the value,
//   taking the shorter turn from one entry's direction to the next.
// - Tables may rise or fall, and need not be monotonic: the first pair of neighbours, in
//   table order, whose values enclose the value is used.
// - A value that no pair encloses takes the direction of the end entry whose value is
//   nearer (so values beyond either end of a monotonic table take that end's direction).
// - A single entry: always its direction. An empty or null table: 0 (the bitmap unturned).
// - NaN: the first entry's direction (0 for an empty table).
// - An entry standing on the pivot itself has direction 0.
// `Entry` is a record's NonlinearityEntry or the host's CalibrationPoint.
template <class Entry>
double NeedleAngle(const Entry* table, uint32_t count, double pivot_x, double pivot_y,
                   double value);

// The same for a needle element, about its own position.
double NeedleAngle(const core::ElementState& needle, double value);

}  // namespace bench
