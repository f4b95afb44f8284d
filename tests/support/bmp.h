// Small BMP files made in memory, for the tests of window backgrounds.
#pragma once

#include <cstdint>
#include <vector>

namespace bench::testing {

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP file of `width` x `height` at `bits`, rows 4-byte aligned, every pixel byte `fill`.
// A palette of `colours` grey entries for 8 bits.
inline std::vector<uint8_t> Bmp(int width, int height, int bits, uint8_t fill = 1, int colours = 2) {
  const size_t palette = bits == 8 ? static_cast<size_t>(colours) * 4 : 0;
  const size_t stride = (static_cast<size_t>(width < 0 ? 0 : width) * bits / 8 + 3) & ~size_t{3};
  const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
  std::vector<uint8_t> bytes(54 + palette, 0);
  bytes.insert(bytes.end(), stride * rows, fill);
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
  Put32(bytes, 10, static_cast<uint32_t>(54 + palette));
  Put32(bytes, 14, 40);
  Put32(bytes, 18, static_cast<uint32_t>(width));
  Put32(bytes, 22, static_cast<uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = static_cast<uint8_t>(bits);
  if (bits == 8) {
    Put32(bytes, 46, static_cast<uint32_t>(colours));
    for (int i = 0; i < colours; ++i) Put32(bytes, 54 + i * 4, 0x010101u * static_cast<uint32_t>(i * 100));
  }
  return bytes;
}

}  // namespace bench::testing
