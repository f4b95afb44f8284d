// Bitmap resources as the host draws them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace core {

// An image in 0xAARRGGBB pixels, top row first. Black pixels of needles and icons are
// made transparent when the image is built for them.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> indices;          // the palette index of each pixel
  std::vector<uint32_t> palette;         // 0x00RRGGBB
  bool opaque = false;                   // every pixel has full alpha: it can be copied, not blended

  bool empty() const { return pixels.empty(); }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct DecodedBitmap {
  Image image;
  std::string error;  // empty on success
};

// Decodes a bitmap resource: a BITMAPINFOHEADER, a palette and 8-bit rows, bottom-up or
// top-down, uncompressed. With black_is_transparent, pixels whose colour is black get alpha 0.
DecodedBitmap DecodeBitmap(std::span<const uint8_t> bytes, bool black_is_transparent);

}  // namespace core
