// Window backgrounds: the BMP forms builders save, and the files the bench refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/panel_background.h"
#include "tests/support/bmp.h"

namespace bench {
namespace {

using testing::Bmp;
using testing::Put32;

// Feeds DecodeBackground hand-made BMP bytes and checks either the decoded pixels or the reason
// given for refusing them. Each input starts as a well-formed picture from Bmp, and a test then
// changes single bytes, header fields or the length, so one defect is under test at a time.
// LoadBackground is asked only for a path that does not exist.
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
  // The pixels follow the 54 header bytes and a palette of two colours at 4 bytes each, so they
  // begin at 62 and this is byte 63.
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
  // A row of four 24-bit pixels takes 12 bytes, so four rows need 48 and one byte is now lacking.
  cut_pixels.resize(cut_pixels.size() - 1);
  auto compressed = Bmp(4, 4, 8);
  Put32(compressed, 30, 1);
  auto stray_index = Bmp(2, 1, 8, 5);
  auto short_palette = Bmp(2, 1, 8);
  // Offset 46 is the header's count of palette colours: 200 of them would take 800 bytes, far past
  // the end of this small file.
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
