// Draws the trim lamps: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"

namespace {

using namespace assets::drawing;

struct LampPlace {
    int x, y, size;
};
// Left, top and side in pixels. The corners repeat the MakeLamp positions in trim.cpp and the
// sizes those given to TrimLamp; change them together, or a lit lamp lands off its painted lens.
const LampPlace kTrimLamps[3] = {{2, 2, 15}, {27, 3, 13}, {51, 3, 13}};

IndexedImage TrimBackground() {
    Canvas c(65, 18);
    cairo_t* cr = c.cr;
    cairo_rectangle(cr, 0, 0, 65, 18);
    Set(cr, {38, 38, 40});
    cairo_fill(cr);
    const LensColours off[3] = {kRedOff, kRedOff, kAmberOff};
    for (int i = 0; i < 3; ++i) {
        const auto& l = kTrimLamps[i];
        const double cx = l.x + l.size / 2.0, cy = l.y + l.size / 2.0, r = l.size / 2.0;
        // Largest disc first: each later one covers the middle of the last and leaves a rim. For
        // the first lamp, r = 7.5 gives radii 9, 8 and 7.2.
        Circle(cr, cx, cy, r + 1.5);
        Set(cr, {120, 120, 125});
        cairo_fill(cr);
        Circle(cr, cx, cy, r + 0.5);
        Set(cr, {12, 12, 12});
        cairo_fill(cr);
        Lens(cr, cx, cy, r - 0.3, off[i], false);
    }
    return assets::Quantise(c.surface);
}

// The lens spans the whole bitmap, so at size 15 its radius of 7.5 covers the unlit lens of 7.2.
IndexedImage TrimLamp(int size, LensColours on) {
    Canvas c(size, size);
    Lens(c.cr, size / 2.0, size / 2.0, size / 2.0, on, true);
    return assets::Quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/background.bmp", TrimBackground()});
    bitmaps.push_back({"art/lamp1.bmp", TrimLamp(15, kRedOn)});
    bitmaps.push_back({"art/lamp2.bmp", TrimLamp(13, kRedOn)});
    bitmaps.push_back({"art/lamp3.bmp", TrimLamp(13, kAmberOn)});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw); }
