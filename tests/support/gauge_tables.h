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

// Every bitmap of every module, in id order within each gauge. The navigation strip, the
// callout square and the spoiler's unlit state show nothing at all.
constexpr BitmapRow kBitmapRows[] = {
    {"QORV_CHKLST", 255, 300, 140, BitmapContent::kArtwork},
    {"QORV_NAVINF", 4096, 405, 82, BitmapContent::kAllBlack},
    {"wenso_trim_light", 4096, 65, 18, BitmapContent::kArtwork},
    {"wenso_trim_light", 8192, 15, 15, BitmapContent::kArtwork},
    {"wenso_trim_light", 12288, 13, 13, BitmapContent::kArtwork},
    {"wenso_trim_light", 16384, 13, 13, BitmapContent::kArtwork},
    {"RADALT_CALLS", 255, 20, 20, BitmapContent::kAllBlack},
    {"QORV_BRAKE_PRESS", 255, 200, 200, BitmapContent::kArtwork},
    {"QORV_BRAKE_PRESS", 4096, 91, 40, BitmapContent::kArtwork},
    {"QZN_turb_temp", 4096, 283, 284, BitmapContent::kArtwork},
    {"QZN_turb_temp", 8192, 119, 13, BitmapContent::kArtwork},
    {"QZN_nozzle", 4096, 283, 284, BitmapContent::kArtwork},
    {"QZN_nozzle", 8192, 139, 15, BitmapContent::kArtwork},
    {"QZN_spoiler", 4096, 50, 50, BitmapContent::kArtwork},
    {"QZN_spoiler", 8192, 50, 50, BitmapContent::kAllBlack},
    {"QZN_spoiler", 8195, 50, 50, BitmapContent::kArtwork},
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
