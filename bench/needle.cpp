/*
 * Turns a value into a needle angle by scanning the calibration table for an exact match, then for
 * an enclosing pair, then falling back to an end entry. The element overload passes its own table
 * and position to the template.
 */
#include "bench/needle.h"

#include <cmath>
#include <numbers>

namespace bench {
namespace {

template <class Entry>
double Direction(const Entry& entry, double pivot_x, double pivot_y) {
  const double dx = entry.x - pivot_x;
  const double dy = entry.y - pivot_y;
  if (dx == 0 && dy == 0) return 0;
  return std::atan2(dy, dx);
}

// The signed turn from `from` to `to` in (-pi, pi].
double ShorterTurn(double from, double to) {
  // From 3.0 to -3.0 the difference -6.0 becomes about 0.283, crossing the seam at pi; an exact
  // half turn comes out positive.
  double turn = std::remainder(to - from, 2 * std::numbers::pi);
  if (turn <= -std::numbers::pi) turn += 2 * std::numbers::pi;
  return turn;
}

}  // namespace

template <class Entry>
double NeedleAngle(const Entry* table, uint32_t count, double pivot_x, double pivot_y,
                   double value) {
  if (table == nullptr || count == 0) return 0;
  const Entry& first = table[0];
  const Entry& last = table[count - 1];
  if (count == 1 || std::isnan(value)) return Direction(first, pivot_x, pivot_y);

  // Runs over the whole table first: with values 0, 10, 5, a value of 5 takes the third entry, not
  // the middle of the first pair.
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i].value == value) return Direction(table[i], pivot_x, pivot_y);
  }
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const double low = table[i].value;
    const double high = table[i + 1].value;
    // Strict bounds skip pairs of equal values, so the division below never has a zero divisor.
    if (!(std::fmin(low, high) < value && value < std::fmax(low, high))) continue;
    const double fraction = (value - low) / (high - low);
    const double from = Direction(table[i], pivot_x, pivot_y);
    const double to = Direction(table[i + 1], pivot_x, pivot_y);
    // Not wrapped, so the angle can pass pi.
    return from + fraction * ShorterTurn(from, to);
  }
  // Outside every pair: the end nearer in value; an infinity goes to the end on its side.
  bool last_nearer = std::fabs(value - last.value) < std::fabs(value - first.value);
  // Both distances to an infinity are infinite, so the comparison above cannot choose.
  if (std::isinf(value)) last_nearer = value > 0 ? last.value > first.value : last.value < first.value;
  return Direction(last_nearer ? last : first, pivot_x, pivot_y);
}

// The template's body is visible only here; another entry type needs its own line to link.
template double NeedleAngle(const NonlinearityEntry*, uint32_t, double, double, double);
template double NeedleAngle(const core::CalibrationPoint*, uint32_t, double, double, double);

double NeedleAngle(const core::ElementState& needle, double value) {
  return NeedleAngle(needle.calibration.data(), static_cast<uint32_t>(needle.calibration.size()),
                     needle.x, needle.y, value);
}

}  // namespace bench
