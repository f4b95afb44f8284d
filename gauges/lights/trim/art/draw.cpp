// Draws the trim lamps: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.hpp"

namespace {

using namespace assets::drawing;

struct LampPlace {
    int x, y, size;
};
const LampPlace kTrimLamps[3] = {{2, 2, 15}, {27, 3, 13}, {51, 3, 13}};

IndexedImage trim_background() {
    Canvas c(65, 18);
    cairo_t* cr = c.cr;
    cairo_rectangle(cr, 0, 0, 65, 18);
    set(cr, {38, 38, 40});
    cairo_fill(cr);
    const LensColours off[3] = {kRedOff, kRedOff, kAmberOff};
    for (int i = 0; i < 3; ++i) {
        const auto& l = kTrimLamps[i];
        const double cx = l.x + l.size / 2.0, cy = l.y + l.size / 2.0, r = l.size / 2.0;
        circle(cr, cx, cy, r + 1.5);
        set(cr, {120, 120, 125});
        cairo_fill(cr);
        circle(cr, cx, cy, r + 0.5);
        set(cr, {12, 12, 12});
        cairo_fill(cr);
        lens(cr, cx, cy, r - 0.3, off[i], false);
    }
    return assets::quantise(c.surface);
}

IndexedImage trim_lamp(int size, LensColours on) {
    Canvas c(size, size);
    lens(c.cr, size / 2.0, size / 2.0, size / 2.0, on, true);
    return assets::quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/background.bmp", trim_background()});
    bitmaps.push_back({"art/lamp1.bmp", trim_lamp(15, kRedOn)});
    bitmaps.push_back({"art/lamp2.bmp", trim_lamp(13, kRedOn)});
    bitmaps.push_back({"art/lamp3.bmp", trim_lamp(13, kAmberOn)});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv, Draw); }
