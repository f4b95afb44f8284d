/*
 * Turns a cairo image into an 8-bit palette image and writes such images out as BMP or PNG.
 * Quantise counts the image's colours, keeps them exactly when they fit the palette, and otherwise
 * picks a palette by median cut refined with k-means before mapping each pixel to an index.
 * Palette entry 0 is black throughout, so chosen colours sit one place higher in the palette than
 * in their own list. The two writers take the finished indexed image, share nothing with each
 * other, and throw when the file cannot be written.
 */
#include "bmp8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace assets {
namespace {

struct Entry {
    Rgb colour;
    std::uint64_t count;
};

// A group of distinct colours that will end up as one palette entry. Weight counts pixels, not
// colours, so common colours pull harder.
struct Box {
    std::vector<Entry> entries;
    std::uint64_t weight() const {
        std::uint64_t w = 0;
        for (const auto& e : entries) w += e.count;
        return w;
    }
    // Widest channel and its extent.
    std::pair<int, int> widest() const {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const auto& e : entries) {
            const int c[3] = {e.colour.r, e.colour.g, e.colour.b};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
        }
        int best = 0;
        // The strict comparison lets the earlier channel win a tie, red before green before blue.
        for (int i = 1; i < 3; ++i)
            if (hi[i] - lo[i] > hi[best] - lo[best]) best = i;
        return {best, hi[best] - lo[best]};
    }
};

int Channel(const Rgb& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : c.b; }

int Distance2(const Rgb& a, const Rgb& b) {
    // The differences are signed ints, and even black against white gives 9 * 255 * 255 = 585225,
    // well within int. A step of 10 costs 400 in green but 200 in blue.
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    // Weighted towards green, roughly as the eye sees it.
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Starts from one box holding everything and splits until there are enough boxes, then averages
// each. The list must not be empty, as the average divides by the box's weight. Fewer colours than
// wanted come back when no box can be split further.
std::vector<Rgb> MedianCut(std::vector<Entry> colours, std::size_t wanted) {
    std::vector<Box> boxes{Box{std::move(colours)}};
    while (boxes.size() < wanted) {
        // Split the box with the largest weighted extent.
        std::size_t pick = boxes.size();
        double best = 0.0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].entries.size() < 2) continue;
            const auto [ch, extent] = boxes[i].widest();
            (void)ch;
            // The square root damps the pixel count, so a large flat area does not take all the
            // splits: extent 100 with 4 pixels scores 200, extent 50 with 25 pixels scores 250 and
            // is split first.
            const double score = double(extent) * std::sqrt(double(boxes[i].weight()));
            if (score > best) {
                best = score;
                pick = i;
            }
        }
        if (pick == boxes.size()) break;
        Box& box = boxes[pick];
        const int ch = box.widest().first;
        std::sort(box.entries.begin(), box.entries.end(), [ch](const Entry& a, const Entry& b) {
            return Channel(a.colour, ch) < Channel(b.colour, ch);
        });
        // Cuts where the running pixel count reaches half the weight, with at least one colour
        // left on either side. Counts 5, 1, 1, 1 have half 4 and cut after the first colour;
        // counts 1, 1, 8, 2 have half 6 and stop at the loop's limit, three colours below and one
        // above.
        const std::uint64_t half = box.weight() / 2;
        std::uint64_t run = 0;
        std::size_t cut = 1;
        for (; cut < box.entries.size() - 1; ++cut) {
            run += box.entries[cut - 1].count;
            if (run >= half) break;
        }
        Box upper{std::vector<Entry>(box.entries.begin() + long(cut), box.entries.end())};
        // The box is trimmed before the push, since push_back may move the vector's storage and
        // leave the reference dangling.
        box.entries.resize(cut);
        boxes.push_back(std::move(upper));
    }
    std::vector<Rgb> palette;
    for (const auto& box : boxes) {
        double r = 0, g = 0, b = 0, w = 0;
        for (const auto& e : box.entries) {
            r += double(e.colour.r) * double(e.count);
            g += double(e.colour.g) * double(e.count);
            b += double(e.colour.b) * double(e.count);
            w += double(e.count);
        }
        // Adding 0.5 before the truncating cast rounds to nearest: three pixels of 100 and one of
        // 110 average 102.5 and become 103.
        palette.push_back(Rgb{std::uint8_t(r / w + 0.5), std::uint8_t(g / w + 0.5), std::uint8_t(b / w + 0.5)});
    }
    return palette;
}

// Looks only at the first `used` entries, so unfilled ones are never chosen. On a tie the lowest
// index wins, which favours black at 0.
std::size_t Nearest(const std::array<Rgb, 256>& palette, std::size_t used, const Rgb& c) {
    std::size_t best = 0;
    int best_d = Distance2(palette[0], c);
    for (std::size_t i = 1; i < used; ++i) {
        const int d = Distance2(palette[i], c);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// Writes the low byte first, as BMP wants, whatever the machine's byte order.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

IndexedImage Quantise(cairo_surface_t* surface) {
    // Pending drawing must reach the image memory before it is read directly below.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const bool has_alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;

    // Premultiplied ARGB is already "composited over black".
    std::vector<Rgb> rgb(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        // The stride is in bytes and may exceed the row's pixels, so each row is found from it and
        // not from the width.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = row[x];
            if (!has_alpha) p |= 0xFF000000u;
            rgb[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                Rgb{std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)};
        }
    }

    // Keyed by 0xRRGGBB, so 255, 128, 0 counts under 0xFF8000. Black is left out because it
    // already has entry 0.
    std::map<std::uint32_t, std::uint64_t> histogram;
    for (const auto& c : rgb)
        if (!(c == Rgb{})) ++histogram[(std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b];

    IndexedImage image;
    image.width = w;
    image.height = h;
    image.palette[0] = Rgb{};
    std::vector<Entry> colours;
    for (const auto& [key, count] : histogram)
        colours.push_back(Entry{Rgb{std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key)}, count});

    std::vector<Rgb> chosen;
    // 255 is the 256 palette entries less the one held by black.
    if (colours.size() <= 255) {
        for (const auto& e : colours) chosen.push_back(e.colour);
    } else {
        chosen = MedianCut(colours, 255);
        // Refine with k-means over the histogram; entry 0 stays black.
        for (int pass = 0; pass < 4; ++pass) {
            std::array<Rgb, 256> pal{};
            for (std::size_t i = 0; i < chosen.size(); ++i) pal[i + 1] = chosen[i];
            // Slot 0 gathers the colours that lie nearest to black; its sums are not used, so
            // black stays fixed.
            std::vector<double> sr(chosen.size() + 1), sg(sr.size()), sb(sr.size()), sw(sr.size());
            for (const auto& e : colours) {
                const std::size_t k = Nearest(pal, chosen.size() + 1, e.colour);
                sr[k] += double(e.colour.r) * double(e.count);
                sg[k] += double(e.colour.g) * double(e.count);
                sb[k] += double(e.colour.b) * double(e.count);
                sw[k] += double(e.count);
            }
            // An entry that attracted no colour keeps its old value, which also avoids dividing by
            // zero.
            for (std::size_t i = 0; i < chosen.size(); ++i)
                if (sw[i + 1] > 0)
                    chosen[i] = Rgb{std::uint8_t(sr[i + 1] / sw[i + 1] + 0.5), std::uint8_t(sg[i + 1] / sw[i + 1] + 0.5),
                                    std::uint8_t(sb[i + 1] / sw[i + 1] + 0.5)};
        }
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) image.palette[i + 1] = chosen[i];
    const std::size_t used = chosen.size() + 1;

    // Each distinct colour is searched for once and then looked up. After a median cut a very dark
    // colour may also land on index 0.
    std::map<std::uint32_t, std::uint8_t> cache;
    image.pixels.resize(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const Rgb& c = rgb[i];
        if (c == Rgb{}) {
            image.pixels[i] = 0;
            continue;
        }
        const std::uint32_t key = (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
        auto it = cache.find(key);
        if (it == cache.end()) it = cache.emplace(key, std::uint8_t(Nearest(image.palette, used, c))).first;
        image.pixels[i] = it->second;
    }
    return image;
}

void WriteBmp(const std::string& path, const IndexedImage& image) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 takes 8, width 8 stays 8.
    const std::uint32_t row_bytes = (std::uint32_t(image.width) + 3u) & ~3u;
    const std::uint32_t pixel_bytes = row_bytes * std::uint32_t(image.height);
    // Pixels start after the two headers and the full 256-entry palette, at 14 + 40 + 1024 = 1078.
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> out;
    out.reserve(offset + pixel_bytes);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + pixel_bytes);
    Put32(out, 0);
    Put32(out, offset);
    // BITMAPINFOHEADER
    Put32(out, 40);
    Put32(out, std::uint32_t(image.width));
    Put32(out, std::uint32_t(image.height));  // positive: bottom-up rows
    Put16(out, 1);                            // planes
    Put16(out, 8);                            // bits per pixel
    Put32(out, 0);                            // BI_RGB
    Put32(out, pixel_bytes);
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, 256);  // colours used
    Put32(out, 0);    // colours important: all
    // Palette entries are stored blue, green, red and a zero byte.
    for (const auto& c : image.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    // The last row goes first, to match the positive height in the header.
    for (int y = image.height - 1; y >= 0; --y) {
        const auto* row = &image.pixels[std::size_t(y) * std::size_t(image.width)];
        out.insert(out.end(), row, row + image.width);
        for (std::uint32_t pad = std::uint32_t(image.width); pad < row_bytes; ++pad) out.push_back(0);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    // A file that did not open leaves the stream failed, and writing does not clear that, so this
    // test catches it too.
    if (!file) throw std::runtime_error("cannot write " + path);
}

void WritePng(const std::string& path, const IndexedImage& image, int scale) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const Rgb& c = image.palette[image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)]];
            row[x] = (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
        }
    }
    // Tells cairo that the pixels were changed behind its back, before the surface is used as a
    // source.
    cairo_surface_mark_dirty(s);
    cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width * scale, image.height * scale);
    cairo_t* cr = cairo_create(big);
    // The scale must be set before the source, which is fixed to the transformation in force when
    // it is set.
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, s, 0, 0);
    // Nearest keeps each pixel a hard-edged block of scale by scale; a smoothing filter would
    // blend in colours outside the palette.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The status is kept until both surfaces are released, so the throw leaks neither.
    const cairo_status_t status = cairo_surface_write_to_png(big, path.c_str());
    cairo_surface_destroy(big);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
}

}  // namespace assets
