/*
 * Turns an uncompressed BMP into opaque 0xFFRRGGBB pixels, top row first. LoadBackground checks
 * what the path is and how large the file is, reads the bytes and passes them to DecodeBackground,
 * which checks the headers, then the palette, then the length of the pixel data. The image is
 * sized after these checks, so the pixel loop tests nothing again but palette indexes. Failures go
 * through Fail, and LoadBackground puts the path before the decoder's message.
 */
#include "bench/panel_background.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/panel_config.h"

namespace bench {
namespace {

constexpr size_t kFileHeader = 14;
// The shortest info header accepted. The longer forms begin with the same 40 bytes, so the field
// offsets used below hold for them too.
constexpr size_t kInfoHeader = 40;
// 16384 x 16384 at 24 bits, and its headers.
constexpr uintmax_t kLargestBackgroundFile = uintmax_t{16384} * 16384 * 3 + 4096;

// Reads little-endian without a bounds check, so the caller must know that four bytes are there.
// The top byte is made unsigned before its shift, as 0x80 << 24 does not fit an int.
uint32_t Read32(std::span<const uint8_t> bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}
uint16_t Read16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Returns nullopt so that a caller can report and return in one statement; a null `error` just
// drops the message.
std::nullopt_t Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return std::nullopt;
}

}  // namespace

std::optional<core::Image> DecodeBackground(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    return Fail(error, "not a BMP file (it does not start with 'BM')");
  }
  // These 54 bytes cover the header fields read below, the last of which takes bytes 46 to 49.
  // They also keep the subtraction in the next check from wrapping.
  if (bytes.size() < kFileHeader + kInfoHeader) {
    return Fail(error, "truncated: " + std::to_string(bytes.size()) +
                           " bytes hold no whole BMP header");
  }
  const uint32_t pixel_offset = Read32(bytes, 10);
  const uint32_t info_size = Read32(bytes, kFileHeader);
  if (info_size < kInfoHeader || info_size > bytes.size() - kFileHeader) {
    return Fail(error, "a BMP header of " + std::to_string(info_size) +
                           " bytes; the bench reads the 40-byte header and its later forms");
  }
  const int32_t width = static_cast<int32_t>(Read32(bytes, kFileHeader + 4));
  const int32_t signed_height = static_cast<int32_t>(Read32(bytes, kFileHeader + 8));
  const uint16_t bits = Read16(bytes, kFileHeader + 14);
  const uint32_t compression = Read32(bytes, kFileHeader + 16);
  const uint32_t colours_used = Read32(bytes, kFileHeader + 32);
  const bool top_down = signed_height < 0;
  // Negated in 64 bits because the lowest 32-bit value has no positive counterpart: it becomes
  // 2147483648 and fails the range check.
  const int64_t height = top_down ? -int64_t{signed_height} : signed_height;
  if (width < 1 || width > kLargestPanelSide || height < 1 || height > kLargestPanelSide) {
    return Fail(error, "a BMP of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; a background is 1 to " + std::to_string(kLargestPanelSide) +
                           " pixels a side");
  }
  if (bits != 8 && bits != 24) {
    return Fail(error, "a " + std::to_string(bits) +
                           "-bit BMP; the bench reads 8-bit (palette) and 24-bit backgrounds");
  }
  if (compression != 0) {
    return Fail(error, "a compressed BMP (compression " + std::to_string(compression) +
                           "); save it uncompressed");
  }
  std::vector<uint32_t> palette;
  if (bits == 8) {
    // A colour count of 0 stands for the full 256 entries.
    const uint32_t count = colours_used == 0 ? 256 : colours_used;
    const size_t palette_at = kFileHeader + info_size;
    if (count > 256 || palette_at + size_t{count} * 4 > bytes.size()) {
      return Fail(error, "truncated: the palette of " + std::to_string(count) +
                             " colours does not fit the file");
    }
    // An entry is stored blue, green, red and a spare byte, so the little-endian read gives
    // 0x00RRGGBB once the spare byte is masked off.
    for (uint32_t i = 0; i < count; ++i) palette.push_back(Read32(bytes, palette_at + i * 4) & 0xFFFFFF);
  }
  // Stored rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15
  // + 3) & ~3 gives 16.
  const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
  const size_t needed = stride * static_cast<size_t>(height);
  // The offset is compared first, so that the subtraction cannot wrap to a huge remainder.
  if (pixel_offset > bytes.size() || bytes.size() - pixel_offset < needed) {
    return Fail(error, "truncated: " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels need " + std::to_string(needed) + " bytes from offset " +
                           std::to_string(pixel_offset) + ", the file has " +
                           std::to_string(bytes.size() > pixel_offset ? bytes.size() - pixel_offset : 0));
  }
  core::Image image;
  image.width = width;
  image.height = static_cast<int>(height);
  image.opaque = true;
  image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int64_t row = 0; row < height; ++row) {
    // Unless the height was negative, the file stores the bottom row first: with 3 rows, image row
    // 0 comes from stored row 2.
    const size_t from = pixel_offset + stride * static_cast<size_t>(top_down ? row : height - 1 - row);
    uint32_t* to = &image.pixels[static_cast<size_t>(row) * static_cast<size_t>(width)];
    for (int32_t x = 0; x < width; ++x) {
      uint32_t rgb = 0;
      if (bits == 8) {
        const uint8_t index = bytes[from + static_cast<size_t>(x)];
        // A palette may hold fewer than 256 colours, so a byte can point past it; with 16 colours,
        // index 16 fails the whole decode.
        if (index >= palette.size()) {
          return Fail(error, "pixel (" + std::to_string(x) + "," + std::to_string(row) +
                                 ") uses colour " + std::to_string(index) + " of a palette of " +
                                 std::to_string(palette.size()));
        }
        rgb = palette[index];
      } else {
        const size_t at = from + static_cast<size_t>(x) * 3;
        rgb = bytes[at] | bytes[at + 1] << 8 | uint32_t{bytes[at + 2]} << 16;
      }
      to[x] = 0xFF000000u | rgb;
    }
  }
  return image;
}

std::optional<core::Image> LoadBackground(const std::string& path, std::string* error) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (!std::filesystem::exists(status)) return Fail(error, path + ": no such background file");
  if (!std::filesystem::is_regular_file(status)) return Fail(error, path + ": not a file");
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  const uintmax_t size = std::filesystem::file_size(path, code);
  if (code || size > kLargestBackgroundFile) {
    return Fail(error, path + ": " + (code ? code.message() : "larger than any background the bench reads"));
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // Asks for the exact size: a file that did not open or has become shorter fails here. An empty
  // file passes, and is then refused for lacking 'BM'.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return Fail(error, path + ": cannot be read");
  }
  std::string why;
  auto image = DecodeBackground(bytes, &why);
  if (!image) return Fail(error, path + ": " + why);
  return image;
}

}  // namespace bench
