// Draws the checklist plate: its bitmaps, written into this folder's art/ by
// tools/assets/regenerate.sh (a host-side program, not part of the module).
#include "drawing.h"

namespace {

using namespace assets::drawing;

void Button(cairo_t* cr, double x, double y, double w, double h, const std::string& sign) {
    // Raised square key with a symbol, light from the upper left.
    RaisedKey(cr, x, y, w, h,
              {.rim = {20, 24, 30},
               .face_top = {0.80, 0.82, 0.84},
               .face_bottom = {0.52, 0.54, 0.58},
               .light = {235, 237, 240},
               .dark = {70, 72, 78}});
    Set(cr, {25, 28, 34});
    const double mx = x + w / 2, my = y + h / 2, arm = std::min(w, h) * 0.27;
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, mx - arm, my);
    cairo_line_to(cr, mx + arm, my);
    if (sign == "+") {
        cairo_move_to(cr, mx, my - arm);
        cairo_line_to(cr, mx, my + arm);
    }
    cairo_stroke(cr);
}

IndexedImage ChecklistPlate() {
    const int w = 300, h = 140;
    Canvas c(w, h);
    cairo_t* cr = c.cr;
    VerticalGradient(cr, 0, 0, w, h, {112, 128, 148}, {78, 92, 112});
    Bevel(cr, 0, 0, w, h, 1, 2, {160, 174, 192}, {40, 48, 60});  // the plate's edge
    Screw(cr, 9, 9, 4.5, Deg(30));
    Screw(cr, w - 9, 9, 4.5, Deg(-40));
    Screw(cr, 9, h - 9, 4.5, Deg(70));
    Screw(cr, w - 9, h - 9, 4.5, Deg(5));

    // Groove between the selector and the play keys.
    cairo_set_line_width(cr, 1);
    Set(cr, {50, 60, 74});
    cairo_move_to(cr, 211.5, 12);
    cairo_line_to(cr, 211.5, 128);
    cairo_stroke(cr);
    Set(cr, {140, 154, 172});
    cairo_move_to(cr, 212.5, 12);
    cairo_line_to(cr, 212.5, 128);
    cairo_stroke(cr);

    // Heading and the dark title window (title text box is x 31..190, y 54..73).
    Set(cr, {245, 245, 240});
    Font(cr, Font::kSansBold, 14);
    CentredText(cr, 110.5, 33, "CHECKLIST SELECTOR");
    cairo_rectangle(cr, 26, 49, 170, 30);
    Set(cr, {36, 42, 52});
    cairo_fill(cr);
    cairo_rectangle(cr, 28, 51, 166, 26);
    Set(cr, {8, 8, 8});
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    Set(cr, {170, 182, 198});
    cairo_move_to(cr, 25.5, 79.5);
    cairo_line_to(cr, 196.5, 79.5);
    cairo_line_to(cr, 196.5, 48.5);
    cairo_stroke(cr);

    // Page keys and their label.
    Button(cr, 60, 90, 31, 22, "-");
    Button(cr, 128, 90, 31, 24, "+");
    Set(cr, {245, 245, 240});
    Font(cr, Font::kSansBold, 11);
    CentredText(cr, 109.5, 126, "SELECTOR");

    // Item keys under PLAY.
    Font(cr, Font::kSansBold, 12);
    CentredText(cr, 245, 20, "PLAY");
    Button(cr, 229, 32, 31, 24, "-");
    Button(cr, 230, 77, 31, 24, "+");
    Font(cr, Font::kSansBold, 8);
    CentredText(cr, 245, 66.5, "ITEM");
    CentredText(cr, 245.5, 112, "ITEM");
    return assets::Quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    std::vector<Bitmap> bitmaps;
    bitmaps.push_back({"art/plate.bmp", ChecklistPlate()});
    return bitmaps;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv, Draw); }
