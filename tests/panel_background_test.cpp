// Window backgrounds: the BMP forms builders save, and the files the bench refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/panel_background.h"

namespace bench {
namespace {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP file of `width` x `height` at `bits`, rows 4-byte aligned, every pixel byte `fill`.
// A palette of `colours` grey entries for 8 bits.
std::vector<uint8_t> Bmp(int width, int height, int bits, uint8_t fill = 1, int colours = 2) {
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

TEST(PanelBackground, ReadsPaletteAndTrueColourRowsInEitherOrder) {
  // 24-bit, bottom-up: the file's first row is the picture's last.
  auto true_colour = Bmp(3, 2, 24, 0);
  true_colour[54 + 0] = 0x30;  // blue, green, red of the bottom-left pixel
  true_colour[54 + 1] = 0x20;
  true_colour[54 + 2] = 0x10;
  std::string error;
  const auto bottom_up = DecodeBackground(true_colour, &error);
  ASSERT_TRUE(bottom_up) << error;
  EXPECT_EQ(bottom_up->width, 3);
  EXPECT_EQ(bottom_up->height, 2);
  EXPECT_TRUE(bottom_up->opaque);
  EXPECT_EQ(bottom_up->At(0, 1), 0xFF102030u);
  EXPECT_EQ(bottom_up->At(0, 0), 0xFF000000u);

  // 8-bit, top-down (negative height): the first row is the top one.
  auto palette = Bmp(2, -2, 8, 0);
  palette[54 + 8 + 1] = 1;  // top row, second pixel: colour 1
  const auto top_down = DecodeBackground(palette, &error);
  ASSERT_TRUE(top_down) << error;
  EXPECT_EQ(top_down->At(1, 0), 0xFF646464u);
  EXPECT_EQ(top_down->At(1, 1), 0xFF000000u);
}

TEST(PanelBackground, RefusesWhatItCannotDrawWithTheReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message_part;
  };
  auto cut_header = Bmp(4, 4, 24);
  cut_header.resize(30);
  auto cut_pixels = Bmp(4, 4, 24);
  cut_pixels.resize(cut_pixels.size() - 1);
  auto compressed = Bmp(4, 4, 8);
  Put32(compressed, 30, 1);
  auto stray_index = Bmp(2, 1, 8, 5);
  auto short_palette = Bmp(2, 1, 8);
  Put32(short_palette, 46, 200);
  const Case cases[] = {
      {"a PNG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, "not a BMP"},
      {"a header cut short", cut_header, "truncated"},
      {"pixels cut short", cut_pixels, "truncated: 4 x 4 pixels need 48 bytes"},
      {"32 bits", Bmp(4, 4, 32), "32-bit BMP"},
      {"compressed", compressed, "compressed"},
      {"no width", Bmp(0, 4, 24), "1 to 16384 pixels"},
      {"too tall", Bmp(1, 16385, 24), "1 to 16384 pixels"},
      {"a colour past the palette", stray_index, "colour 5 of a palette of 2"},
      {"a palette past the end", short_palette, "palette of 200 colours"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(DecodeBackground(c.bytes, &error)) << c.what;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PanelBackground, AMissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(LoadBackground("/nonexistent/panel/main.bmp", &error));
  EXPECT_EQ(error, "/nonexistent/panel/main.bmp: no such background file");
}

}  // namespace
}  // namespace bench
