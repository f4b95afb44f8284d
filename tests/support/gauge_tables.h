// The gauges and the bitmaps each module carries, as tables the tests share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// kGaugeNames: the gauges of the build's list, made by the build.
#include "gauge_list.h"

namespace bench::testing {

// What a bitmap must show: some artwork, or nothing at all (black everywhere).
enum class BitmapContent { kArtwork, kAllBlack };

struct BitmapRow {
  const char* gauge;
  uint32_t id;
  int width, height;
  BitmapContent content;
};

// Every bitmap of every module, in id order within each gauge, from each gauge's folder.
constexpr BitmapRow kBitmapRows[] = {
#include "gauge_rows/bitmaps.inc"
};

// The bitmap ids one gauge's module carries, in id order.
inline std::vector<uint32_t> BitmapIds(std::string_view gauge) {
  std::vector<uint32_t> ids;
  for (const BitmapRow& row : kBitmapRows) {
    if (gauge == row.gauge) ids.push_back(row.id);
  }
  return ids;
}

}  // namespace bench::testing
