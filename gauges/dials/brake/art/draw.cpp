// Draws the brake pressure dial: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"
#include "gauges/dials/brake/scale.h"

namespace {

using namespace assets::drawing;
namespace scale = dials::brake;

// Uses the same scale.h constants that brake.cpp turns into its calibration table, so after a
// point changes there the bitmaps must be drawn again to match the needle.
Scale BrakeScale() { return DialScale(scale::kCentre, scale::kScale); }

IndexedImage BrakeFace() {
    Canvas c(200, 200);
    cairo_t* cr = c.cr;
    const Scale s = BrakeScale();
    const double cx = s.cx(), cy = s.cy();
    BezelRing(cr, cx, cy, 88, 95, {170, 170, 175}, {45, 45, 50});

    // The four bands meet end to end and cover 0 to 4000. brake.cpp holds the needle at 3300 at
    // most, so it stops inside the green band and does not reach the upper red one.
    ScaleArc(cr, s, 0, 1000, 84, 5, kRed);
    ScaleArc(cr, s, 1000, 3000, 84, 5, kYellow);
    ScaleArc(cr, s, 3000, 3500, 84, 5, kGreen);
    ScaleArc(cr, s, 3500, 4000, 84, 5, kRed);

    Set(cr, kWhite);
    for (int v = 0; v <= 4000; v += 250) {
        // The coarsest test comes first because multiples of 1000 are also multiples of 500: 2000
        // gets the long tick, 1500 the middle one and 1750 the short one.
        if (v % 1000 == 0)
            Tick(cr, s, v, 61, 81, 3.0);
        else if (v % 500 == 0)
            Tick(cr, s, v, 70, 81, 2.0);
        else
            Tick(cr, s, v, 74, 81, 1.2);
    }
    Font(cr, Font::kSansBold, 17);
    for (int v = 0; v <= 4; ++v) Figure(cr, s, v * 1000.0, 50, std::to_string(v));

    Set(cr, {200, 200, 200});
    Font(cr, Font::kSansBold, 9);
    CentredText(cr, cx, cy - 30, "HYD ACCUM");
    CentredText(cr, cx, cy - 19, "PRESS");
    Font(cr, Font::kSans, 8);
    CentredText(cr, cx, cy + 24, "PSI x 1000");
    return assets::Quantise(c.surface);
}

IndexedImage BrakeNeedle() {
    Canvas c(91, 40);
    cairo_t* cr = c.cr;
    const double px = scale::kCentre.pivot_x + kHalf, py = scale::kCentre.pivot_y + kHalf;
    // Bar from a short counterweight tail to the tip at x 84.
    cairo_move_to(cr, px - 12, py - 3);
    cairo_line_to(cr, px + 58, py - 2.2);
    cairo_line_to(cr, 84.5, py);
    cairo_line_to(cr, px + 58, py + 2.2);
    cairo_line_to(cr, px - 12, py + 3);
    cairo_close_path(cr);
    Set(cr, {245, 245, 245});
    cairo_fill(cr);
    // Dark hub around the pivot.
    Circle(cr, px, py, 9);
    Set(cr, {48, 48, 52});
    // Keeps the circle as the current path for the outline stroked below; cairo_fill would clear
    // it and leave nothing to stroke.
    cairo_fill_preserve(cr);
    Set(cr, {110, 110, 115});
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    Circle(cr, px, py, 2.5);
    Set(cr, {150, 150, 155});
    cairo_fill(cr);
    return assets::Quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/face.bmp", BrakeFace()});
    bitmaps.push_back({"art/needle.bmp", BrakeNeedle()});
    return bitmaps;
}

std::vector<Sweep> Sweeps(const std::vector<Bitmap>& bitmaps) {
    // Relies on Draw pushing the face first and the needle second. The sweep points into the
    // vector, which must stay alive and unchanged while the sweep is used.
    return {{"brake", &bitmaps[0].image, &bitmaps[1].image, BrakeScale(), scale::kCentre.pivot_x,
             scale::kCentre.pivot_y}};
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw, Sweeps); }
