// The shared main of the gauges' drawing programs, and the dial sweeps for previews.
#include "drawing.h"

#include <cstdio>
#include <cstdint>
#include <exception>
#include <filesystem>

namespace assets::drawing {
namespace {

// The caller owns the returned surface and must destroy it. With `black_transparent`, pure black
// pixels become clear, as the host shows them on needles.
cairo_surface_t* ToSurface(const IndexedImage& img, bool black_transparent) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height; ++y) {
        // The stride counts bytes and may be wider than the pixels, so the row is found before the
        // cast.
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < img.width; ++x) {
            const auto& c = img.palette[img.pixels[std::size_t(y) * std::size_t(img.width) + std::size_t(x)]];
            const bool clear = black_transparent && c.r == 0 && c.g == 0 && c.b == 0;
            // Cairo wants premultiplied colour in one native 32-bit word; with alpha only 0 or 255
            // no scaling is needed. {235, 200, 20} becomes 0xFFEBC814.
            row[x] = clear ? 0 : (0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b);
        }
    }
    // Cairo has to be told that the pixels were written behind its back, or it may use stale
    // contents.
    cairo_surface_mark_dirty(s);
    return s;
}

// Face with the needle drawn at every calibration value, points marked.
void WriteSweep(const std::string& path, const IndexedImage& face, const IndexedImage& needle, const Scale& scale,
                 double pivot_x, double pivot_y) {
    cairo_surface_t* face_surface = ToSurface(face, false);
    cairo_surface_t* n = ToSurface(needle, true);
    const int zoom = 3;
    cairo_surface_t* f = cairo_image_surface_create(CAIRO_FORMAT_RGB24, face.width * zoom, face.height * zoom);
    cairo_t* cr = cairo_create(f);
    // From here on coordinates are face pixels, so the marks' radius of 0.7 comes out as 2.1
    // pixels in the PNG.
    cairo_scale(cr, zoom, zoom);
    cairo_set_source_surface(cr, face_surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    // The context's source keeps its own reference until it is replaced.
    cairo_surface_destroy(face_surface);
    for (const auto& p : scale.points()) {
        cairo_save(cr);
        cairo_translate(cr, scale.cx(), scale.cy());
        cairo_rotate(cr, scale.angle(p.value));
        // Puts the centre of the pivot pixel on the origin, which the calls above turn and move to
        // the dial's centre. A pivot of (4, 5) places the image at (-4.5, -5.5).
        cairo_set_source_surface(cr, n, -pivot_x - kHalf, -pivot_y - kHalf);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr, 0.6);
        cairo_restore(cr);
    }
    cairo_set_source_rgb(cr, 1, 0, 1);
    for (const auto& p : scale.points()) {
        Circle(cr, p.x, p.y, 0.7);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(f, path.c_str());
    cairo_surface_destroy(f);
    cairo_surface_destroy(n);
}

}  // namespace

int Run(int argc, char** argv, std::vector<Bitmap> (*draw)(),
        std::vector<Sweep> (*sweeps)(const std::vector<Bitmap>&)) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--preview")) {
        std::fprintf(stderr, "usage: %s <gauge-folder> [--preview <dir>]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string preview = argc == 4 ? argv[3] : "";
    try {
        // Must outlive the sweeps, which hold pointers to images inside this vector.
        const std::vector<Bitmap> bitmaps = draw();
        for (const auto& b : bitmaps) {
            const auto path = folder / b.path;
            std::filesystem::create_directories(path.parent_path());
            assets::WriteBmp(path.string(), b.image);
            std::printf("wrote %s (%dx%d)\n", path.c_str(), b.image.width, b.image.height);
            if (!preview.empty()) {
                // Keeps the gauge folder's name, so gauges can share a preview directory:
                // art/x.bmp in gauges/radalt becomes radalt_art_x.bmp.
                std::string name = path.lexically_relative(folder.parent_path()).string();
                std::replace(name.begin(), name.end(), '/', '_');
                // Whole-number zoom towards 600 pixels wide, at least 2: width 65 gives 9, width
                // 1056 gives 2.
                assets::WritePng(preview + "/" + name + ".png", b.image, std::max(2, 600 / b.image.width));
            }
        }
        if (!preview.empty() && sweeps != nullptr) {
            for (const auto& s : sweeps(bitmaps))
                WriteSweep(preview + "/sweep_" + s.name + ".png", *s.face, *s.needle, s.scale, s.pivot_x, s.pivot_y);
        }
    } catch (const std::exception& e) {
        // Bitmaps written before the exception stay on disk.
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}

}  // namespace assets::drawing
