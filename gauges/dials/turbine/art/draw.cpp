// Draws the turbine temperature dial: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.hpp"

namespace {

using namespace assets::drawing;

Scale turbine_scale() {
    return Scale(142 + kHalf, 141 + kHalf,
                 {{143 + kHalf, 262 + kHalf, 100},
                  {64 + kHalf, 234 + kHalf, 500},
                  {45 + kHalf, 217 + kHalf, 600},
                  {39 + kHalf, 71 + kHalf, 700},
                  {172 + kHalf, 20 + kHalf, 800},
                  {246 + kHalf, 76 + kHalf, 900},
                  {257 + kHalf, 95 + kHalf, 1000}},
                 true);
}

IndexedImage turbine_face() {
    Canvas c(283, 284);
    cairo_t* cr = c.cr;
    const Scale s = turbine_scale();
    const double cx = s.cx(), cy = s.cy();
    plate_with_screws(cr, 283, 284, {72, 72, 76}, {40, 40, 44});
    circle(cr, cx, cy, 131);
    set(cr, {0, 0, 0});
    cairo_fill(cr);
    bezel_ring(cr, cx, cy, 130, 140, {190, 190, 195}, {50, 50, 55});

    // Operating bands inside the scale, red line at the limit.
    scale_arc(cr, s, 350, 650, 101, 6, kGreen);
    scale_arc(cr, s, 650, 760, 101, 6, kAmber);
    set(cr, kRed);
    tick(cr, s, 760, 97, 127, 3.5);

    set(cr, kWhite);
    for (int v = 0; v <= 1200; v += 10) {
        const bool in_expanded = v >= 600 && v <= 800;
        if (v % 100 == 0)
            tick(cr, s, v, 105, 127, 3.0);
        else if (v % 50 == 0)
            tick(cr, s, v, 114, 127, 2.0);
        else if (in_expanded)
            tick(cr, s, v, 119, 127, 1.2);
    }
    for (int v = 0; v <= 12; ++v) {
        font(cr, Font::SansBold, v >= 10 ? 14 : 17);
        figure(cr, s, v * 100.0, v >= 10 ? 88 : 85, std::to_string(v));
    }

    set(cr, {210, 210, 210});
    font(cr, Font::SansBold, 12);
    centred_text(cr, cx, cy - 44, "TURBINE");
    centred_text(cr, cx, cy - 29, "OUTLET TEMP");
    font(cr, Font::SansBold, 12);
    centred_text(cr, cx + 8, cy + 34, "\u00B0C x 100");
    hub(cr, cx, cy, 12);
    return assets::quantise(c.surface);
}

IndexedImage turbine_needle() {
    Canvas c(119, 13);
    cairo_t* cr = c.cr;
    const double py = 6 + kHalf;
    cairo_move_to(cr, 0, py - 4.5);
    cairo_line_to(cr, 104, py - 1.8);
    cairo_line_to(cr, 117.5, py);
    cairo_line_to(cr, 104, py + 1.8);
    cairo_line_to(cr, 0, py + 4.5);
    cairo_close_path(cr);
    set(cr, {250, 250, 250});
    cairo_fill(cr);
    // A grey line along the middle gives the bar some depth.
    set(cr, {185, 185, 190});
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 2, py);
    cairo_line_to(cr, 100, py);
    cairo_stroke(cr);
    return assets::quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/face.bmp", turbine_face()});
    bitmaps.push_back({"art/needle.bmp", turbine_needle()});
    return bitmaps;
}

std::vector<Sweep> Sweeps(const std::vector<Bitmap>& bitmaps) {
    return {{"turbine", &bitmaps[0].image, &bitmaps[1].image, turbine_scale(), 0, 6}};
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv, Draw, Sweeps); }
