// Draws the spoiler light: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"

namespace {

using namespace assets::drawing;

void SpoilerLegend(cairo_t* cr, Colour ink) {
    Set(cr, ink);
    Font(cr, Font::kSansBold, 7.5);
    CentredText(cr, 25, 25, "SPOILER");
}

IndexedImage SpoilerBackground() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    BezelRing(cr, 25, 25, 20, 24, {175, 175, 180}, {50, 50, 55});
    Lens(cr, 25, 25, 20, kAmberOff, false);
    SpoilerLegend(cr, {130, 100, 40});
    return assets::Quantise(c.surface);
}

IndexedImage SpoilerLit() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    Lens(cr, 25, 25, 20.5, kAmberOn, true);
    SpoilerLegend(cr, {70, 35, 5});
    return assets::Quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/background.bmp", SpoilerBackground()});
    bitmaps.push_back({"art/lamp_off.bmp", AllBlack(50, 50)});
    bitmaps.push_back({"art/lamp_on.bmp", SpoilerLit()});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw); }
