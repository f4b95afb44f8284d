// 8-bit palettised Windows bitmaps from cairo drawings.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One image in 256 colours. Palette entry 0 is always black; the host treats
// black pixels of needles and icons as transparent.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};
    std::vector<std::uint8_t> pixels;  // row-major, top row first
};

// Reduces a cairo ARGB32/RGB24 surface to one 256-colour palette (median cut
// refined by a few k-means passes). Alpha is taken as coverage over black.
IndexedImage Quantise(cairo_surface_t* surface);

// Writes BITMAPFILEHEADER + BITMAPINFOHEADER (8 bpp, BI_RGB, 256 colours),
// the palette, then the rows bottom-up, each padded to 4 bytes.
void WriteBmp(const std::string& path, const IndexedImage& image);

// Renders the indexed image back to a PNG, enlarged by a whole factor, for
// looking at the result.
void WritePng(const std::string& path, const IndexedImage& image, int scale = 1);

}  // namespace assets
