// Draws the turbine temperature dial: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"
#include "gauges/dials/turbine/scale.h"

namespace {

using namespace assets::drawing;
namespace scale = dials::turbine;

Scale TurbineScale() { return DialScale(scale::kCentre, scale::kScale); }

IndexedImage TurbineFace() {
    Canvas c(283, 284);
    cairo_t* cr = c.cr;
    const Scale s = TurbineScale();
    const double cx = s.cx(), cy = s.cy();
    PlateWithScrews(cr, 283, 284, {72, 72, 76}, {40, 40, 44});
    // The black disc goes over the plate and under the bezel; its radius of 131 reaches past the
    // ring's 130, so no plate colour shows between them.
    Circle(cr, cx, cy, 131);
    Set(cr, {0, 0, 0});
    cairo_fill(cr);
    BezelRing(cr, cx, cy, 130, 140, {190, 190, 195}, {50, 50, 55});

    // Operating bands inside the scale, red line at the limit.
    ScaleArc(cr, s, 350, 650, 101, 6, kGreen);
    ScaleArc(cr, s, 650, 760, 101, 6, kAmber);
    Set(cr, kRed);
    // The loop below also visits 760 and lays a thinner white tick over the outer part of this
    // line, from 119 to 127.
    Tick(cr, s, 760, 97, 127, 3.5);

    Set(cr, kWhite);
    for (int v = 0; v <= 1200; v += 10) {
        // Between 600 and 800 the scale points spread to about 70 degrees per 100, against about
        // 10 from 100 to 500, so only there do the tens get ticks: 610 is marked, 210 is not.
        const bool in_expanded = v >= 600 && v <= 800;
        if (v % 100 == 0)
            Tick(cr, s, v, 105, 127, 3.0);
        else if (v % 50 == 0)
            Tick(cr, s, v, 114, 127, 2.0);
        else if (in_expanded)
            Tick(cr, s, v, 119, 127, 1.2);
    }
    // The scale points run from 100 to 1000, so the marks for 0, 1100 and 1200 depend on DialScale
    // extending the scale past both ends.
    for (int v = 0; v <= 12; ++v) {
        // Two-digit figures take a smaller font, so it is chosen afresh on each pass.
        Font(cr, Font::kSansBold, v >= 10 ? 14 : 17);
        Figure(cr, s, v * 100.0, v >= 10 ? 88 : 85, std::to_string(v));
    }

    Set(cr, {210, 210, 210});
    Font(cr, Font::kSansBold, 12);
    CentredText(cr, cx, cy - 44, "TURBINE");
    CentredText(cr, cx, cy - 29, "OUTLET TEMP");
    Font(cr, Font::kSansBold, 12);
    CentredText(cr, cx + 8, cy + 34, "\u00B0C x 100");
    Hub(cr, cx, cy, 12);
    return assets::Quantise(c.surface);
}

IndexedImage TurbineNeedle() {
    // Row 6 is the middle of the 13 rows and must stay equal to pivot_y in scale.h.
    return DrawBarNeedle({.width = 119, .height = 13, .root = 4.5, .shoulder_x = 104, .shoulder = 1.8,
                          .tip_x = 117.5, .stripe_end = 100, .fill = {250, 250, 250},
                          .stripe = {185, 185, 190}});
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/face.bmp", TurbineFace()});
    bitmaps.push_back({"art/needle.bmp", TurbineNeedle()});
    return bitmaps;
}

std::vector<Sweep> Sweeps(const std::vector<Bitmap>& bitmaps) {
    return {{"turbine", &bitmaps[0].image, &bitmaps[1].image, TurbineScale(), scale::kCentre.pivot_x,
             scale::kCentre.pivot_y}};
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw, Sweeps); }
