/*
 * Turns the bytes of an 8-bit uncompressed bitmap into an Image of ARGB pixels and palette
 * indices. Header fields are checked before any size is computed from them, and the sizes before
 * any pixel is read, so the copying loops need no bounds checks. A refusal returns an empty image
 * with a message.
 */
#include "core/bitmap.h"

#include <cstdlib>

#include "common/le_bytes.h"

namespace core {
namespace {

using common::Le16;
using common::Le32;

constexpr size_t kInfoHeaderSize = 40;
constexpr int kLargestSide = 8192;

}  // namespace

DecodedBitmap DecodeBitmap(std::span<const uint8_t> bytes, bool black_is_transparent) {
  DecodedBitmap result;
  if (bytes.size() < kInfoHeaderSize) return {{}, "bitmap is shorter than its header"};
  const uint32_t header_size = Le32(bytes, 0);
  if (header_size < kInfoHeaderSize || header_size > bytes.size()) {
    return {{}, "bitmap header size is wrong"};
  }
  const auto width = static_cast<int32_t>(Le32(bytes, 4));
  const auto raw_height = static_cast<int32_t>(Le32(bytes, 8));
  const uint16_t bits = Le16(bytes, 14);
  const uint32_t compression = Le32(bytes, 16);
  uint32_t colours = Le32(bytes, 32);
  if (bits != 8) return {{}, "bitmap is not 8 bits per pixel"};
  if (compression != 0) return {{}, "bitmap is compressed"};
  // Bounding the height first also keeps INT32_MIN from std::abs, where it would overflow.
  if (width <= 0 || width > kLargestSide || raw_height == 0 || raw_height < -kLargestSide ||
      raw_height > kLargestSide) {
    return {{}, "bitmap size is out of range"};
  }
  if (colours == 0) colours = 256;
  if (colours > 256) return {{}, "bitmap palette has more than 256 colours"};
  const int height = std::abs(raw_height);
  const size_t palette_at = header_size;
  const size_t pixels_at = palette_at + colours * 4;
  // Rows are padded to 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  if (pixels_at + stride * height > bytes.size()) return {{}, "bitmap pixels run past its end"};

  Image& image = result.image;
  image.width = width;
  image.height = height;
  // Always 256 entries, so a pixel byte beyond the stored colours reads black instead of running
  // off the palette.
  image.palette.resize(256, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    const size_t at = palette_at + i * 4;  // blue, green, red, reserved
    image.palette[i] = static_cast<uint32_t>(bytes[at + 2]) << 16 | bytes[at + 1] << 8 | bytes[at];
  }
  image.pixels.resize(static_cast<size_t>(width) * height);
  image.indices.resize(image.pixels.size());
  image.opaque = true;
  for (int y = 0; y < height; ++y) {
    // A positive height means bottom-up rows: with height 3, output row 0 comes from stored row 2.
    const int source_row = raw_height > 0 ? height - 1 - y : y;
    const uint8_t* row = bytes.data() + pixels_at + stride * source_row;
    for (int x = 0; x < width; ++x) {
      const uint8_t index = row[x];
      const uint32_t rgb = image.palette[index];
      // Tested on the colour, not the index, so every black palette entry turns transparent.
      const bool transparent = black_is_transparent && rgb == 0;
      if (transparent) image.opaque = false;
      image.indices[static_cast<size_t>(y) * width + x] = index;
      image.pixels[static_cast<size_t>(y) * width + x] = transparent ? 0u : 0xFF000000u | rgb;
    }
  }
  return result;
}

}  // namespace core
