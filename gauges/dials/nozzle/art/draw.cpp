// Draws the nozzle position dial: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"
#include "gauges/dials/nozzle/scale.h"

namespace {

using namespace assets::drawing;
namespace scale = dials::nozzle;

Scale NozzleScale() { return DialScale(scale::kCentre, scale::kScale); }

IndexedImage NozzleFace() {
    Canvas c(283, 284);
    cairo_t* cr = c.cr;
    const Scale s = NozzleScale();
    const double cx = s.cx(), cy = s.cy();
    PlateWithScrews(cr, 283, 284, {64, 64, 68}, {44, 44, 48});

    // The travel arc and its marks, ticks crossing the calibration points.
    Set(cr, {200, 200, 200});
    cairo_set_line_width(cr, 2);
    cairo_new_path(cr);
    // cairo_arc runs towards increasing angles, clockwise on screen, while this scale's values
    // grow anticlockwise, so the arc starts at the open end. Swapping the ends would draw the long
    // way round through the bottom. One unit extra at each end carries the line past the end
    // ticks.
    cairo_arc(cr, cx, cy, 132, s.angle(101), s.angle(-1));
    cairo_stroke(cr);
    // In nozzle.cpp the first 90 % of travel covers needle values 0 to 30, which is this band.
    ScaleArc(cr, s, 0, 30, 127, 5, kGreen);

    Set(cr, kWhite);
    for (int v = 0; v <= 100; v += 5) {
        if (v % 25 == 0)
            Tick(cr, s, v, 124, 149, 3.0);
        else
            Tick(cr, s, v, 132, 142, 1.5);
    }
    Font(cr, Font::kSansBold, 11);
    Figure(cr, s, 0, 160, "CLOSED");
    Figure(cr, s, 100, 161, "OPEN");
    Font(cr, Font::kSansBold, 14);
    // The fractions mark needle values, not raw travel: 75 % of travel gives 75 / 9 * 3 = 25 and
    // so points at 1/4.
    Figure(cr, s, 25, 160, "1/4");
    Figure(cr, s, 50, 159, "1/2");
    Figure(cr, s, 75, 160, "3/4");

    Set(cr, {210, 210, 210});
    Font(cr, Font::kSansBold, 13);
    CentredText(cr, cx, cy + 36, "JET NOZZLE");
    CentredText(cr, cx, cy + 53, "POSITION");
    Hub(cr, cx, cy, 15);
    return assets::Quantise(c.surface);
}

IndexedImage NozzleNeedle() {
    // The height of 15 puts the middle row at 7, which is pivot_y in scale.h; change the two
    // together or the needle turns off its axis.
    return DrawBarNeedle({.width = 139, .height = 15, .root = 4, .shoulder_x = 124, .shoulder = 3,
                          .tip_x = 138.5, .stripe_end = 120, .fill = {205, 205, 208},
                          .stripe = {150, 150, 155}});
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/face.bmp", NozzleFace()});
    bitmaps.push_back({"art/needle.bmp", NozzleNeedle()});
    return bitmaps;
}

std::vector<Sweep> Sweeps(const std::vector<Bitmap>& bitmaps) {
    // Index 0 is the face and 1 the needle, in the order Draw pushes them.
    return {{"nozzle", &bitmaps[0].image, &bitmaps[1].image, NozzleScale(), scale::kCentre.pivot_x,
             scale::kCentre.pivot_y}};
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw, Sweeps); }
