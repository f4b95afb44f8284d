// Draws the spoiler light: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.hpp"

namespace {

using namespace assets::drawing;

void spoiler_legend(cairo_t* cr, Colour ink) {
    set(cr, ink);
    font(cr, Font::SansBold, 7.5);
    centred_text(cr, 25, 25, "SPOILER");
}

IndexedImage spoiler_background() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    bezel_ring(cr, 25, 25, 20, 24, {175, 175, 180}, {50, 50, 55});
    lens(cr, 25, 25, 20, kAmberOff, false);
    spoiler_legend(cr, {130, 100, 40});
    return assets::quantise(c.surface);
}

IndexedImage spoiler_lit() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    lens(cr, 25, 25, 20.5, kAmberOn, true);
    spoiler_legend(cr, {70, 35, 5});
    return assets::quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/background.bmp", spoiler_background()});
    bitmaps.push_back({"art/lamp_off.bmp", all_black(50, 50)});
    bitmaps.push_back({"art/lamp_on.bmp", spoiler_lit()});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv, Draw); }
