// Draws every gauge bitmap with cairo and writes it as an 8-bit BMP.
//
//   make_bitmaps <repo-root> [--preview <dir>]
//
// With --preview each bitmap is also written as PNG, and each dial gets a
// "sweep" PNG with its needle drawn at every calibration value.
#include "bmp8.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using assets::IndexedImage;
constexpr double kPi = std::numbers::pi;

double Deg(double d) { return d * kPi / 180.0; }

// ---------------------------------------------------------------- drawing

struct Colour {
    // Components run from 0 to 255; cairo wants 0 to 1, so they are divided wherever they are
    // handed over.
    double r, g, b;
};

// The colour becomes the context's current source and stays until something replaces it, so
// helpers that draw without a colour argument use the last one set.
void Set(cairo_t* cr, Colour c, double a = 1.0) { cairo_set_source_rgba(cr, c.r / 255, c.g / 255, c.b / 255, a); }

// Owns a surface and its drawing context, painted black at the start. Whatever a drawing leaves
// untouched, such as the corners round a dial, therefore stays black. A drawing function builds
// its returned image before the canvas goes out of scope, while the surface still exists.
struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(int w, int h) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // Grey antialiasing keeps shape edges free of the colour fringes that subpixel smoothing
        // can give.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Copies would destroy the same surface and context twice.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

enum class Font { kSans, kSansBold, kMonoBold };

// From here on plain Font names this function and hides the enum of the same name. Font::kSans
// still works, because a name before :: is looked up among types and namespaces only.
void Font(cairo_t* cr, Font f, double size) {
    const char* face = f == Font::kMonoBold ? "Liberation Mono" : "Liberation Sans";
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL,
                           f == Font::kSans ? CAIRO_FONT_WEIGHT_NORMAL : CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
}

// Text centred on (x, y), using the ink extents so figures sit exactly.
void CentredText(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // The bearings run from the pen position to the ink's top left corner. With a y bearing of -12
    // and a height of 12, centring on 50 puts the baseline at 50 + 12 - 6 = 56 and the ink from 44
    // to 56.
    cairo_move_to(cr, x - e.x_bearing - e.width / 2, y - e.y_bearing - e.height / 2);
    cairo_show_text(cr, text.c_str());
}

void Circle(cairo_t* cr, double x, double y, double r) {
    // Without a new sub-path cairo_arc would draw a line from the current point to the start of
    // the circle.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

// A metal ring between radii r0 < r1, lit from the upper left.
void BezelRing(cairo_t* cr, double cx, double cy, double r0, double r1, Colour light, Colour dark) {
    // The gradient runs along the diagonal of the ring's bounding square, from light at the top
    // left to dark at the bottom right.
    cairo_pattern_t* p = cairo_pattern_create_linear(cx - r1, cy - r1, cx + r1, cy + r1);
    cairo_pattern_add_color_stop_rgb(p, 0, light.r / 255, light.g / 255, light.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, dark.r / 255, dark.g / 255, dark.b / 255);
    // Both circles run the same way round, so the winding rule would fill the entire disc.
    // Even-odd leaves the inside of r0 open.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    Circle(cr, cx, cy, r1);
    Circle(cr, cx, cy, r0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // The fill rule is part of the context's state, so it is put back for later shapes.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Thin inner shadow line.
    cairo_set_line_width(cr, 1.0);
    Set(cr, {20, 20, 22});
    Circle(cr, cx, cy, r0 + 0.5);
    cairo_stroke(cr);
}

// A slotted screw head.
void Screw(cairo_t* cr, double x, double y, double r, double slot_angle) {
    // The inner circle sits up and to the left of the centre, which moves the highlight there.
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r / 3, y - r / 3, r / 5, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.85, 0.85, 0.85);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.38, 0.38, 0.40);
    Circle(cr, x, y, r);
    cairo_set_source(cr, p);
    // Keeps the circle as the current path, so the stroke below can outline it.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    Set(cr, {25, 25, 25});
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_set_line_width(cr, r / 3.5);
    Set(cr, {35, 35, 35});
    // The slot reaches 0.75 r to each side of the centre, so a head of radius 8 gets a slot 12
    // long that stays inside the rim.
    cairo_move_to(cr, x - r * 0.75 * std::cos(slot_angle), y - r * 0.75 * std::sin(slot_angle));
    cairo_line_to(cr, x + r * 0.75 * std::cos(slot_angle), y + r * 0.75 * std::sin(slot_angle));
    cairo_stroke(cr);
}

// A centre cap over which the needle turns.
void Hub(cairo_t* cr, double x, double y, double r) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r / 3, y - r / 3, r / 6, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.55, 0.55, 0.57);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.16, 0.17);
    Circle(cr, x, y, r);
    cairo_set_source(cr, p);
    cairo_fill(cr);
}

// ------------------------------------------------------------ calibration

struct CalPoint {
    // A spot on the face, in bitmap coordinates, that the needle points to at the given value.
    double x, y, value;
};

// Maps needle values to screen angles (radians, y down, so increasing angle is
// clockwise) by linear interpolation between the calibration points, the way
// the host places the needle. Outside the table the end segments extend.
class Scale {
public:
    // The points may come in any order, but at least two are needed and no two may share a value,
    // because angle() divides by the difference between neighbours. The direction says which way
    // the needle turns as the value grows.
    Scale(double cx, double cy, std::vector<CalPoint> points, bool clockwise)
        : cx_(cx), cy_(cy), points_(std::move(points)) {
        std::sort(points_.begin(), points_.end(), [](auto& a, auto& b) { return a.value < b.value; });
        double previous = 0;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            // atan2 gives angles between -pi and pi, so a scale that passes the left side jumps by
            // a full turn there. Whole turns are added or taken off until each angle follows the
            // one before. On the brake dial 2000 lies at 180 degrees and 3000 comes out at about
            // -98.5, which becomes 261.5; otherwise values between them would sweep back across
            // the face.
            double a = std::atan2(points_[i].y - cy_, points_[i].x - cx_);
            if (i > 0) {
                if (clockwise)
                    while (a <= previous) a += 2 * kPi;
                else
                    while (a >= previous) a -= 2 * kPi;
            }
            angles_.push_back(a);
            previous = a;
        }
    }

    double angle(double value) const {
        // Finds the segment that ends at or above the value. The index stays between 1 and the
        // last point, so a value below the table uses the first segment and one above it the last.
        std::size_t i = 1;
        while (i + 1 < points_.size() && value > points_[i].value) ++i;
        // The fraction may fall outside 0 to 1, which is how the end segments extend. On the
        // turbine scale 1200 uses the segment from 900 to 1000 and gets t = 3; 0 uses 100 to 500
        // and gets -0.25.
        const double t = (value - points_[i - 1].value) / (points_[i].value - points_[i - 1].value);
        return angles_[i - 1] + t * (angles_[i] - angles_[i - 1]);
    }

    double cx() const { return cx_; }
    double cy() const { return cy_; }
    const std::vector<CalPoint>& points() const { return points_; }

private:
    double cx_, cy_;
    std::vector<CalPoint> points_;
    // One unwrapped angle for each entry of points_, in the same sorted order.
    std::vector<double> angles_;
};

// Draws in the current colour along the ray for the value. Butt caps make the mark end exactly at
// r0 and r1.
void Tick(cairo_t* cr, const Scale& s, double value, double r0, double r1, double width) {
    const double a = s.angle(value);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, s.cx() + r0 * std::cos(a), s.cy() + r0 * std::sin(a));
    cairo_line_to(cr, s.cx() + r1 * std::cos(a), s.cy() + r1 * std::sin(a));
    cairo_stroke(cr);
}

void ScaleArc(cairo_t* cr, const Scale& s, double v0, double v1, double r, double width, Colour c) {
    // Step through the values so the arc follows the piecewise scale.
    const int steps = 64;
    // Drops any path left over from earlier drawing, so the arc starts clean.
    cairo_new_path(cr);
    for (int i = 0; i <= steps; ++i) {
        // Following the scale's own angles works for either turning direction, and the same call
        // serves bands that cross from one segment into another.
        const double a = s.angle(v0 + (v1 - v0) * i / steps);
        const double x = s.cx() + r * std::cos(a), y = s.cy() + r * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    // This colour stays set after the call, so callers choose their own again before drawing ticks
    // or text.
    Set(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

// Only the position follows the scale: the text stays upright and is centred on the point at
// radius r.
void Figure(cairo_t* cr, const Scale& s, double value, double r, const std::string& text) {
    const double a = s.angle(value);
    CentredText(cr, s.cx() + r * std::cos(a), s.cy() + r * std::sin(a), text);
}

// Needles and the face share pixel-centre coordinates: pixel (x, y) covers
// [x, x+1) x [y, y+1), so a gauge point p is drawn at p + 0.5.
constexpr double kHalf = 0.5;

// -------------------------------------------------------------- the dials

const Colour kWhite{240, 240, 240};
const Colour kRed{220, 30, 25};
const Colour kYellow{235, 200, 20};
const Colour kGreen{30, 185, 60};
const Colour kAmber{245, 150, 20};

// Used for the face and for the preview sweep, so both follow one table. The points lie at about
// 15, 99, 180, 262 and 345 degrees, clockwise from the right, which leaves a gap on the right
// between 4000 and 0.
Scale BrakeScale() {
    return Scale(98 + kHalf, 96 + kHalf,
                 {{168 + kHalf, 115 + kHalf, 0},
                  {86 + kHalf, 170 + kHalf, 1000},
                  {22 + kHalf, 96 + kHalf, 2000},
                  {87 + kHalf, 22 + kHalf, 3000},
                  {168 + kHalf, 77 + kHalf, 4000}},
                 true);
}

IndexedImage BrakeFace() {
    Canvas c(200, 200);
    cairo_t* cr = c.cr;
    const Scale s = BrakeScale();
    const double cx = s.cx(), cy = s.cy();
    // The ring ends at 95 from a centre of (98.5, 96.5), which just fits the 200 pixel square.
    BezelRing(cr, cx, cy, 88, 95, {170, 170, 175}, {45, 45, 50});

    // Bands 5 wide at radius 84 cover 81.5 to 86.5, between the outer tick ends at 81 and the
    // bezel at 88.
    ScaleArc(cr, s, 0, 1000, 84, 5, kRed);
    ScaleArc(cr, s, 1000, 3000, 84, 5, kYellow);
    ScaleArc(cr, s, 3000, 3500, 84, 5, kGreen);
    ScaleArc(cr, s, 3500, 4000, 84, 5, kRed);

    Set(cr, kWhite);
    for (int v = 0; v <= 4000; v += 250) {
        // Multiples of 1000 are also multiples of 500, so the coarser test has to come first. The
        // result is 5 long, 4 medium and 8 short marks.
        if (v % 1000 == 0)
            Tick(cr, s, v, 61, 81, 3.0);
        else if (v % 500 == 0)
            Tick(cr, s, v, 70, 81, 2.0);
        else
            Tick(cr, s, v, 74, 81, 1.2);
    }
    Font(cr, Font::kSansBold, 17);
    // The figures count thousands, as the legend below says, and sit at radius 50, inside the long
    // ticks that begin at 61.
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
    // The needle is drawn pointing right, which is angle 0 of the scale, with its pivot in the
    // centre of pixel (15, 19). WriteSweep is given the same pivot, so the two must change
    // together.
    const double px = 15 + kHalf, py = 19 + kHalf;
    // Bar from a short counterweight tail to the tip at x 84.
    cairo_move_to(cr, px - 12, py - 3);
    cairo_line_to(cr, px + 58, py - 2.2);
    // The tip is a fixed position, 69 pixels from the pivot, so it overlaps the brake dial's long
    // ticks, which run from 61 to 81.
    cairo_line_to(cr, 84.5, py);
    cairo_line_to(cr, px + 58, py + 2.2);
    cairo_line_to(cr, px - 12, py + 3);
    cairo_close_path(cr);
    Set(cr, {245, 245, 245});
    cairo_fill(cr);
    // Dark hub around the pivot.
    Circle(cr, px, py, 9);
    // The hub is drawn after the bar and covers it to 9 pixels from the pivot. The tail reaches
    // 12, so its last 3 pixels stay visible.
    Set(cr, {48, 48, 52});
    cairo_fill_preserve(cr);
    Set(cr, {110, 110, 115});
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    Circle(cr, px, py, 2.5);
    Set(cr, {150, 150, 155});
    cairo_fill(cr);
    return assets::Quantise(c.surface);
}

Scale TurbineScale() {
    // The scale is deliberately uneven. From 600 to 800 the needle turns about 142 degrees,
    // roughly 71 per hundred, while a hundred takes only about 10 degrees below 600 and from 900
    // to 1000.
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

// Square dark plate with a screw in each corner.
void PlateWithScrews(cairo_t* cr, int w, int h, Colour top, Colour bottom) {
    // Only the vertical direction matters for this gradient, so the colour is even across the
    // width.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r / 255, top.g / 255, top.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r / 255, bottom.g / 255, bottom.b / 255);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Bevelled edge.
    cairo_set_line_width(cr, 2);
    Set(cr, {95, 95, 100});
    cairo_move_to(cr, 1, h - 1);
    cairo_line_to(cr, 1, 1);
    cairo_line_to(cr, w - 1, 1);
    cairo_stroke(cr);
    Set(cr, {18, 18, 20});
    cairo_move_to(cr, w - 1, 1);
    cairo_line_to(cr, w - 1, h - 1);
    cairo_line_to(cr, 1, h - 1);
    cairo_stroke(cr);
    const double m = 17;
    // Each slot has a different angle, so the four screws do not look stamped from one picture.
    Screw(cr, m, m, 8, Deg(35));
    Screw(cr, w - m, m, 8, Deg(-20));
    Screw(cr, m, h - m, 8, Deg(80));
    Screw(cr, w - m, h - m, 8, Deg(10));
}

IndexedImage TurbineFace() {
    Canvas c(283, 284);
    cairo_t* cr = c.cr;
    const Scale s = TurbineScale();
    const double cx = s.cx(), cy = s.cy();
    PlateWithScrews(cr, 283, 284, {72, 72, 76}, {40, 40, 44});
    // The black disc reaches 131 and the bezel starts at 130, so the overlap leaves no line of
    // plate colour between them.
    Circle(cr, cx, cy, 131);
    Set(cr, {0, 0, 0});
    cairo_fill(cr);
    BezelRing(cr, cx, cy, 130, 140, {190, 190, 195}, {50, 50, 55});

    // Operating bands inside the scale, red line at the limit.
    ScaleArc(cr, s, 350, 650, 101, 6, kGreen);
    ScaleArc(cr, s, 650, 760, 101, 6, kAmber);
    Set(cr, kRed);
    // Drawn from 97 to 127, the red line crosses the bands, which cover 98 to 104, as well as the
    // full depth of the ticks.
    Tick(cr, s, 760, 97, 127, 3.5);

    Set(cr, kWhite);
    // The marks run from 0 to 1200 although calibration covers 100 to 1000. The rest comes from
    // the extended end segments, which put 1200 near 359 degrees and 0 near 79, so the ends do not
    // meet.
    for (int v = 0; v <= 1200; v += 10) {
        const bool in_expanded = v >= 600 && v <= 800;
        if (v % 100 == 0)
            Tick(cr, s, v, 105, 127, 3.0);
        else if (v % 50 == 0)
            Tick(cr, s, v, 114, 127, 2.0);
        else if (in_expanded)
            Tick(cr, s, v, 119, 127, 1.2);
    }
    for (int v = 0; v <= 12; ++v) {
        // Two-digit figures are set smaller and slightly further out, since neighbouring hundreds
        // at the top of the scale are only about 10 degrees apart.
        Font(cr, Font::kSansBold, v >= 10 ? 14 : 17);
        Figure(cr, s, v * 100.0, v >= 10 ? 88 : 85, std::to_string(v));
    }

    Set(cr, {210, 210, 210});
    Font(cr, Font::kSansBold, 12);
    CentredText(cr, cx, cy - 44, "TURBINE");
    CentredText(cr, cx, cy - 29, "OUTLET TEMP");
    Font(cr, Font::kSansBold, 12);
    // cairo reads text as UTF-8, so the degree sign must reach it in that encoding.
    CentredText(cr, cx + 8, cy + 34, "\u00B0C x 100");
    // Drawn last, so the cap lies on top of the face.
    Hub(cr, cx, cy, 12);
    return assets::Quantise(c.surface);
}

IndexedImage TurbineNeedle() {
    Canvas c(119, 13);
    cairo_t* cr = c.cr;
    // Here the bar starts at the pivot itself, in the middle of the left edge, without a tail. The
    // preview pivot is therefore (0, 6).
    const double py = 6 + kHalf;
    cairo_move_to(cr, 0, py - 4.5);
    cairo_line_to(cr, 104, py - 1.8);
    // The bar tapers from 9 pixels high to 3.6 and then to a point 117 pixels from the pivot,
    // which falls inside the tick ring of 105 to 127.
    cairo_line_to(cr, 117.5, py);
    cairo_line_to(cr, 104, py + 1.8);
    cairo_line_to(cr, 0, py + 4.5);
    cairo_close_path(cr);
    Set(cr, {250, 250, 250});
    cairo_fill(cr);
    // A grey line along the middle gives the bar some depth.
    Set(cr, {185, 185, 190});
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 2, py);
    cairo_line_to(cr, 100, py);
    cairo_stroke(cr);
    return assets::Quantise(c.surface);
}

Scale NozzleScale() {
    // The value grows counter-clockwise, from about -45 degrees on the right at 0, through the top
    // at 50, to about -135 on the left at 100. The points are listed from high to low, and the
    // constructor sorts them.
    return Scale(142 + kHalf, 194 + kHalf,
                 {{45 + kHalf, 96 + kHalf, 100}, {143 + kHalf, 53 + kHalf, 50}, {240 + kHalf, 95 + kHalf, 0}},
                 false);
}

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
    // cairo_arc runs towards growing angles, while angles here shrink as the value grows, so the
    // arc starts at the high end. One unit extra at each end, about 0.9 degrees, carries the line
    // past the half width of the thick end ticks.
    cairo_arc(cr, cx, cy, 132, s.angle(101), s.angle(-1));
    cairo_stroke(cr);
    // The band covers 124.5 to 129.5, just inside the travel line at 131 to 133.
    ScaleArc(cr, s, 0, 30, 127, 5, kGreen);

    Set(cr, kWhite);
    for (int v = 0; v <= 100; v += 5) {
        // Quarter marks run from 124, so they cross both the green band and the travel line; the
        // others start at the middle of the line.
        if (v % 25 == 0)
            Tick(cr, s, v, 124, 149, 3.0);
        else
            Tick(cr, s, v, 132, 142, 1.5);
    }
    Font(cr, Font::kSansBold, 11);
    Figure(cr, s, 0, 160, "CLOSED");
    Figure(cr, s, 100, 161, "OPEN");
    Font(cr, Font::kSansBold, 14);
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
    Canvas c(139, 15);
    cairo_t* cr = c.cr;
    // As on the turbine needle, the pivot is at the left edge, here in row 7. The tip lies 138
    // pixels out, between the ends of the short ticks at 132 and 142.
    const double py = 7 + kHalf;
    cairo_move_to(cr, 0, py - 4);
    cairo_line_to(cr, 124, py - 3);
    cairo_line_to(cr, 138.5, py);
    cairo_line_to(cr, 124, py + 3);
    cairo_line_to(cr, 0, py + 4);
    cairo_close_path(cr);
    Set(cr, {205, 205, 208});
    cairo_fill(cr);
    Set(cr, {150, 150, 155});
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 2, py);
    cairo_line_to(cr, 120, py);
    cairo_stroke(cr);
    return assets::Quantise(c.surface);
}

// ------------------------------------------------------ checklist plate

void Button(cairo_t* cr, double x, double y, double w, double h, const std::string& sign) {
    // Raised square key with a symbol, light from the upper left.
    cairo_rectangle(cr, x, y, w, h);
    // The dark rectangle is filled first and the key face drawn one pixel smaller on each side,
    // which leaves a one pixel outline.
    Set(cr, {20, 24, 30});
    cairo_fill(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(x, y, x, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.80, 0.82, 0.84);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.52, 0.54, 0.58);
    cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_line_width(cr, 1);
    Set(cr, {235, 237, 240});
    cairo_move_to(cr, x + 1.5, y + h - 1.5);
    cairo_line_to(cr, x + 1.5, y + 1.5);
    cairo_line_to(cr, x + w - 1.5, y + 1.5);
    cairo_stroke(cr);
    Set(cr, {70, 72, 78});
    cairo_move_to(cr, x + w - 1.5, y + 1.5);
    cairo_line_to(cr, x + w - 1.5, y + h - 1.5);
    cairo_line_to(cr, x + 1.5, y + h - 1.5);
    cairo_stroke(cr);
    Set(cr, {25, 28, 34});
    // The arms follow the shorter side, so the sign stays square: a key of 31 by 24 gets arms of
    // about 6.5 pixels.
    const double mx = x + w / 2, my = y + h / 2, arm = std::min(w, h) * 0.27;
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, mx - arm, my);
    cairo_line_to(cr, mx + arm, my);
    // The horizontal bar is always drawn and only "+" adds the upright one, so any other sign text
    // looks like a minus.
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
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, 112 / 255.0, 128 / 255.0, 148 / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 78 / 255.0, 92 / 255.0, 112 / 255.0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Plate edge bevel.
    cairo_set_line_width(cr, 2);
    Set(cr, {160, 174, 192});
    cairo_move_to(cr, 1, h - 1);
    cairo_line_to(cr, 1, 1);
    cairo_line_to(cr, w - 1, 1);
    cairo_stroke(cr);
    Set(cr, {40, 48, 60});
    cairo_move_to(cr, w - 1, 1);
    cairo_line_to(cr, w - 1, h - 1);
    cairo_line_to(cr, 1, h - 1);
    cairo_stroke(cr);
    Screw(cr, 9, 9, 4.5, Deg(30));
    Screw(cr, w - 9, 9, 4.5, Deg(-40));
    Screw(cr, 9, h - 9, 4.5, Deg(70));
    Screw(cr, w - 9, h - 9, 4.5, Deg(5));

    // Groove between the selector and the play keys.
    cairo_set_line_width(cr, 1);
    // Half-pixel positions put each 1 wide line on a single column. Dark in column 211 next to
    // light in column 212 reads as a cut in the plate.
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
    // The frame is 2 pixels larger than the window on each side, and the window leaves at least 3
    // pixels round the title text box on the left and top.
    cairo_rectangle(cr, 26, 49, 170, 30);
    Set(cr, {36, 42, 52});
    cairo_fill(cr);
    cairo_rectangle(cr, 28, 51, 166, 26);
    Set(cr, {8, 8, 8});
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    // The light edge is at the bottom and right, the reverse of the raised keys, so the window
    // looks sunk into the plate.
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
    // The first key ends at 32 + 24 = 56 and the second starts at 77, so 66.5 centres this label
    // between them.
    CentredText(cr, 245, 66.5, "ITEM");
    CentredText(cr, 245.5, 112, "ITEM");
    return assets::Quantise(c.surface);
}

// ----------------------------------------------------------------- lamps

struct LensColours {
    // Colours for the highlight and the rim of a lamp lens; the gradient in Lens runs from one to
    // the other.
    Colour centre, edge;
};

void Lens(cairo_t* cr, double x, double y, double r, LensColours c, bool lit) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r * 0.25, y - r * 0.3, r * 0.1, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, c.centre.r / 255, c.centre.g / 255, c.centre.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, c.edge.r / 255, c.edge.g / 255, c.edge.b / 255);
    Circle(cr, x, y, r);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Small specular glint.
    Circle(cr, x - r * 0.35, y - r * 0.4, r * 0.22);
    cairo_set_source_rgba(cr, 1, 1, 1, lit ? 0.75 : 0.25);
    cairo_fill(cr);
}

const LensColours kRedOff{{95, 22, 18}, {45, 8, 6}};
const LensColours kRedOn{{255, 150, 120}, {215, 20, 10}};
const LensColours kAmberOff{{100, 70, 15}, {48, 30, 5}};
const LensColours kAmberOn{{255, 225, 130}, {235, 140, 10}};

struct LampPlace {
    // Top left corner and diameter of a lamp within the trim strip.
    int x, y, size;
};
// The sizes must match those given to TrimLamp in main. All three lamps share one centre line: 2 +
// 7.5 and 3 + 6.5 both give 9.5.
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
        // Three discs, each smaller than the last, make a grey rim, a thin dark gap and the unlit
        // lens. The first lamp's rim has radius 9 around (9.5, 9.5), so it just fits the strip.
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

IndexedImage TrimLamp(int size, LensColours on) {
    // The lens fills the square from edge to edge and the corners keep the canvas black.
    Canvas c(size, size);
    Lens(c.cr, size / 2.0, size / 2.0, size / 2.0, on, true);
    return assets::Quantise(c.surface);
}

void SpoilerLegend(cairo_t* cr, Colour ink) {
    Set(cr, ink);
    Font(cr, Font::kSansBold, 7.5);
    // Both spoiler pictures call this with the same position and size, so the legend does not
    // shift between them; only the ink differs.
    CentredText(cr, 25, 25, "SPOILER");
}

IndexedImage SpoilerBackground() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    // The bezel ends at 24 from the centre, one pixel short of the bitmap's edge.
    BezelRing(cr, 25, 25, 20, 24, {175, 175, 180}, {50, 50, 55});
    Lens(cr, 25, 25, 20, kAmberOff, false);
    SpoilerLegend(cr, {130, 100, 40});
    return assets::Quantise(c.surface);
}

IndexedImage SpoilerLit() {
    Canvas c(50, 50);
    cairo_t* cr = c.cr;
    // There is no bezel here, so black surrounds the lit lens. Its radius is half a pixel more
    // than that of the unlit one.
    Lens(cr, 25, 25, 20.5, kAmberOn, true);
    SpoilerLegend(cr, {70, 35, 5});
    return assets::Quantise(c.surface);
}

IndexedImage AllBlack(int w, int h) {
    // The canvas starts out black, so nothing needs to be drawn.
    Canvas c(w, h);
    return assets::Quantise(c.surface);
}

// --------------------------------------------------------------- preview

cairo_surface_t* ToSurface(const IndexedImage& img, bool black_transparent) {
    // The caller owns the returned surface and must destroy it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
    // cairo wants pending drawing flushed before the pixels are touched directly, and
    // cairo_surface_mark_dirty afterwards so that it does not use stale contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // The stride is in bytes and may be larger than four times the width, so rows are found
    // through it and not by counting pixels.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < img.width; ++x) {
            const auto& c = img.palette[img.pixels[std::size_t(y) * std::size_t(img.width) + std::size_t(x)]];
            // Only exact black turns clear. The darkest greys of a smoothed edge stay opaque and
            // show as a thin dark rim round the needle.
            const bool clear = black_transparent && c.r == 0 && c.g == 0 && c.b == 0;
            // ARGB32 stores colour already multiplied by alpha. At full alpha that is the plain
            // colour, and a clear pixel must be zero in all four parts.
            row[x] = clear ? 0 : (0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b);
        }
    }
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
    // From here on coordinates are those of the original bitmap, so the scale's centre and points
    // can be used unchanged.
    cairo_scale(cr, zoom, zoom);
    cairo_set_source_surface(cr, face_surface, 0, 0);
    // The filter belongs to the pattern that setting the source has just made, so it must be set
    // again after each new source. Nearest keeps the enlarged pixels sharp.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    // The context's source still holds a reference, so this gives up only our own.
    cairo_surface_destroy(face_surface);
    for (const auto& p : scale.points()) {
        // Saving and restoring keeps each rotation from adding to the one before.
        cairo_save(cr);
        cairo_translate(cr, scale.cx(), scale.cy());
        cairo_rotate(cr, scale.angle(p.value));
        // After the move and the turn the origin is the dial's centre, so the needle is shifted
        // until its pivot lies there. For the brake needle, pivot (15, 19), that is (-15.5,
        // -19.5).
        cairo_set_source_surface(cr, n, -pivot_x - kHalf, -pivot_y - kHalf);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        // Partly transparent, so the face and overlapping needles stay visible.
        cairo_paint_with_alpha(cr, 0.6);
        cairo_restore(cr);
    }
    // The marks come after all the needles, so none hides them. Each needle should point at its
    // own magenta dot.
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

int main(int argc, char** argv) {
    // Accepts exactly the root alone, or the root followed by the option and its folder.
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--preview")) {
        std::fprintf(stderr, "usage: %s <repo-root> [--preview <dir>]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // An empty string means that no preview was asked for.
    const std::string preview = argc == 4 ? argv[3] : "";

    struct Output {
        const char* path;
        IndexedImage image;
    };
    try {
        // All pictures are drawn before the first is written, so an exception while drawing leaves
        // the existing files as they were. The order matters, because the sweeps below pick faces
        // and needles by index.
        std::vector<Output> outputs;
        outputs.push_back({"gauges/checklist/art/plate.bmp", ChecklistPlate()});
        outputs.push_back({"gauges/navinfo/art/strip.bmp", AllBlack(405, 82)});
        outputs.push_back({"gauges/radalt/art/square.bmp", AllBlack(20, 20)});
        outputs.push_back({"gauges/dials/brake/art/face.bmp", BrakeFace()});
        outputs.push_back({"gauges/dials/brake/art/needle.bmp", BrakeNeedle()});
        outputs.push_back({"gauges/dials/turbine/art/face.bmp", TurbineFace()});
        outputs.push_back({"gauges/dials/turbine/art/needle.bmp", TurbineNeedle()});
        outputs.push_back({"gauges/dials/nozzle/art/face.bmp", NozzleFace()});
        outputs.push_back({"gauges/dials/nozzle/art/needle.bmp", NozzleNeedle()});
        outputs.push_back({"gauges/lights/trim/art/background.bmp", TrimBackground()});
        // Lamps 1 to 3 take the sizes of kTrimLamps in order, each in the lit version of the
        // colour the background shows unlit.
        outputs.push_back({"gauges/lights/trim/art/lamp1.bmp", TrimLamp(15, kRedOn)});
        outputs.push_back({"gauges/lights/trim/art/lamp2.bmp", TrimLamp(13, kRedOn)});
        outputs.push_back({"gauges/lights/trim/art/lamp3.bmp", TrimLamp(13, kAmberOn)});
        outputs.push_back({"gauges/lights/spoiler/art/background.bmp", SpoilerBackground()});
        outputs.push_back({"gauges/lights/spoiler/art/lamp_off.bmp", AllBlack(50, 50)});
        outputs.push_back({"gauges/lights/spoiler/art/lamp_on.bmp", SpoilerLit()});

        for (const auto& o : outputs) {
            const auto path = root / o.path;
            std::filesystem::create_directories(path.parent_path());
            assets::WriteBmp(path.string(), o.image);
            std::printf("wrote %s (%dx%d)\n", o.path, o.image.width, o.image.height);
            if (!preview.empty()) {
                std::string name = o.path;
                // Flattens the path so that files of the same name do not overwrite each other:
                // the brake face becomes gauges_dials_brake_art_face.bmp.png.
                std::replace(name.begin(), name.end(), '/', '_');
                // The factor is a whole number and at least 2: a width of 65 gives 600 / 65 = 9,
                // while 405 gives 1 and is raised to 2.
                assets::WritePng(preview + "/" + name + ".png", o.image, std::max(2, 600 / o.image.width));
            }
        }
        if (!preview.empty()) {
            // Entries 3 to 8 are the face and needle pairs of the three dials. The last two
            // numbers are the pivot pixel within each needle bitmap and must match how that needle
            // is drawn.
            WriteSweep(preview + "/sweep_brake.png", outputs[3].image, outputs[4].image, BrakeScale(), 15, 19);
            WriteSweep(preview + "/sweep_turbine.png", outputs[5].image, outputs[6].image, TurbineScale(), 0, 6);
            WriteSweep(preview + "/sweep_nozzle.png", outputs[7].image, outputs[8].image, NozzleScale(), 0, 7);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bitmaps: %s\n", e.what());
        return 1;
    }
    return 0;
}
