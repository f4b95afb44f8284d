// The hit test of a gauge's mouse list, the one rule every host of ours follows: the panel
// host, the bench that asks it, and the Windows test host, which includes this header alone.
//
// A list is read in order up to its first end entry (end of list or end of parent). Its child
// entries are the areas that take clicks, numbered from 1 in list order; parents only group
// them. An area holds the half-open box [x, x + width) x [y, y + height), worked out in 64
// bits so that no box or point overflows. The first child holding a point takes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

namespace core {

constexpr bool AreaHolds(int64_t x, int64_t y, int64_t width, int64_t height, int64_t px,
                         int64_t py) {
  return px >= x && px < x + width && py >= y && py < y + height;
}

// Whether an area reaches beyond a picture of `width` x `height` pixels at the origin.
constexpr bool AreaReachesOutside(int64_t x, int64_t y, int64_t width, int64_t height,
                                  int64_t picture_width, int64_t picture_height) {
  return x < 0 || y < 0 || x + width > picture_width || y + height > picture_height;
}

// Division rounding toward minus infinity: areas may lie left of or above their gauge.
constexpr int64_t FloorDivide(int64_t numerator, int64_t denominator) {
  const int64_t quotient = numerator / denominator;
  return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1
                                                                                : quotient;
}

// A gauge drawn at another size than its own: along a side of `own` gauge pixels drawn
// `drawn` panel pixels long, gauge pixel edge `edge` lies at panel offset
// floor(edge * drawn / own). Every edge maps by that one rule, so areas that meet in the
// gauge meet on the panel, and a gauge's picture covers exactly `drawn` pixels.
constexpr int64_t ScaledEdge(int64_t edge, int64_t drawn, int64_t own) {
  if (drawn <= 0 || own <= 0 || drawn == own) return edge;
  return FloorDivide(edge * drawn, own);
}
// The gauge pixel under panel offset `offset`: the last gauge pixel whose left (top) edge
// maps at or before it. An offset lies in the scaled box of [a, b) exactly when this pixel
// lies in [a, b), so a hit test in gauge pixels agrees with the boxes drawn on the panel.
constexpr int64_t GaugePixelAt(int64_t offset, int64_t drawn, int64_t own) {
  if (drawn <= 0 || own <= 0 || drawn == own) return offset;
  return FloorDivide((offset + 1) * own - 1, drawn);
}

// Calls `visit(entry, child)` for each child entry among the `count` entries at `list`, up
// to the list's end; stops early when `visit` returns true. Reads no entry past the end.
template <class Entry, class Visit>
constexpr void ForEachChild(const Entry* list, size_t count, Visit&& visit) {
  int child = 0;
  for (size_t i = 0; i < count; ++i) {
    const Entry& entry = list[i];
    if (entry.kind == kMouseEndOfList || entry.kind == kMouseEndOfParent) return;
    if (entry.kind != kMouseChild) continue;
    if (visit(entry, ++child)) return;
  }
}

// The child area holding gauge pixel (px, py): its entry and 1-based number, or null and 0.
template <class Entry>
struct ChildHit {
  const Entry* entry = nullptr;
  int child = 0;
};

template <class Entry>
constexpr ChildHit<Entry> ChildAt(const Entry* list, size_t count, int64_t px, int64_t py) {
  ChildHit<Entry> hit;
  ForEachChild(list, count, [&](const Entry& entry, int child) {
    if (!AreaHolds(entry.x, entry.y, entry.width, entry.height, px, py)) return false;
    hit = {&entry, child};
    return true;
  });
  return hit;
}

}  // namespace core
