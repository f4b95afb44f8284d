// What every gauge's art is drawn with: a canvas, colours, fonts, metal bezels and screws,
// lenses, and the scale that places dial marks where the host will put the needle. Each
// gauge's own drawings are in its folder (gauges/FOLDER/art/draw.cpp), built by this
// project one program per gauge.
#pragma once

#include "bmp8.h"
#include "gauges/dials/dial_scale.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace assets::drawing {

using assets::IndexedImage;
inline constexpr double kPi = std::numbers::pi;

inline double Deg(double d) { return d * kPi / 180.0; }

// ---------------------------------------------------------------- drawing

struct Colour {
    double r, g, b;
};

inline void Set(cairo_t* cr, Colour c, double a = 1.0) { cairo_set_source_rgba(cr, c.r / 255, c.g / 255, c.b / 255, a); }

struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(int w, int h) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

enum class Font { kSans, kSansBold, kMonoBold };

inline void Font(cairo_t* cr, Font f, double size) {
    const char* face = f == Font::kMonoBold ? "Liberation Mono" : "Liberation Sans";
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL,
                           f == Font::kSans ? CAIRO_FONT_WEIGHT_NORMAL : CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
}

// Text centred on (x, y), using the ink extents so figures sit exactly.
inline void CentredText(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - e.x_bearing - e.width / 2, y - e.y_bearing - e.height / 2);
    cairo_show_text(cr, text.c_str());
}

inline void Circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

// A metal ring between radii r0 < r1, lit from the upper left.
inline void BezelRing(cairo_t* cr, double cx, double cy, double r0, double r1, Colour light, Colour dark) {
    cairo_pattern_t* p = cairo_pattern_create_linear(cx - r1, cy - r1, cx + r1, cy + r1);
    cairo_pattern_add_color_stop_rgb(p, 0, light.r / 255, light.g / 255, light.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, dark.r / 255, dark.g / 255, dark.b / 255);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    Circle(cr, cx, cy, r1);
    Circle(cr, cx, cy, r0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Thin inner shadow line.
    cairo_set_line_width(cr, 1.0);
    Set(cr, {20, 20, 22});
    Circle(cr, cx, cy, r0 + 0.5);
    cairo_stroke(cr);
}

// A slotted screw head.
inline void Screw(cairo_t* cr, double x, double y, double r, double slot_angle) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r / 3, y - r / 3, r / 5, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.85, 0.85, 0.85);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.38, 0.38, 0.40);
    Circle(cr, x, y, r);
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    Set(cr, {25, 25, 25});
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_set_line_width(cr, r / 3.5);
    Set(cr, {35, 35, 35});
    cairo_move_to(cr, x - r * 0.75 * std::cos(slot_angle), y - r * 0.75 * std::sin(slot_angle));
    cairo_line_to(cr, x + r * 0.75 * std::cos(slot_angle), y + r * 0.75 * std::sin(slot_angle));
    cairo_stroke(cr);
}

// A centre cap over which the needle turns.
inline void Hub(cairo_t* cr, double x, double y, double r) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x - r / 3, y - r / 3, r / 6, x, y, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.55, 0.55, 0.57);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.16, 0.17);
    Circle(cr, x, y, r);
    cairo_set_source(cr, p);
    cairo_fill(cr);
}

// ------------------------------------------------------------ calibration

struct CalPoint {
    double x, y, value;
};

// Maps needle values to screen angles (radians, y down, so increasing angle is
// clockwise) by linear interpolation between the calibration points, the way
// the host places the needle. Outside the table the end segments extend.
class Scale {
public:
    Scale(double cx, double cy, std::vector<CalPoint> points, bool clockwise)
        : cx_(cx), cy_(cy), points_(std::move(points)) {
        std::sort(points_.begin(), points_.end(), [](auto& a, auto& b) { return a.value < b.value; });
        double previous = 0;
        for (std::size_t i = 0; i < points_.size(); ++i) {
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
        std::size_t i = 1;
        while (i + 1 < points_.size() && value > points_[i].value) ++i;
        const double t = (value - points_[i - 1].value) / (points_[i].value - points_[i - 1].value);
        return angles_[i - 1] + t * (angles_[i] - angles_[i - 1]);
    }

    double cx() const { return cx_; }
    double cy() const { return cy_; }
    const std::vector<CalPoint>& points() const { return points_; }

private:
    double cx_, cy_;
    std::vector<CalPoint> points_;
    std::vector<double> angles_;
};

inline void Tick(cairo_t* cr, const Scale& s, double value, double r0, double r1, double width) {
    const double a = s.angle(value);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, s.cx() + r0 * std::cos(a), s.cy() + r0 * std::sin(a));
    cairo_line_to(cr, s.cx() + r1 * std::cos(a), s.cy() + r1 * std::sin(a));
    cairo_stroke(cr);
}

inline void ScaleArc(cairo_t* cr, const Scale& s, double v0, double v1, double r, double width, Colour c) {
    // Step through the values so the arc follows the piecewise scale.
    const int steps = 64;
    cairo_new_path(cr);
    for (int i = 0; i <= steps; ++i) {
        const double a = s.angle(v0 + (v1 - v0) * i / steps);
        const double x = s.cx() + r * std::cos(a), y = s.cy() + r * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    Set(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

inline void Figure(cairo_t* cr, const Scale& s, double value, double r, const std::string& text) {
    const double a = s.angle(value);
    CentredText(cr, s.cx() + r * std::cos(a), s.cy() + r * std::sin(a), text);
}

// Needles and the face share pixel-centre coordinates: pixel (x, y) covers
// [x, x+1) x [y, y+1), so a gauge point p is drawn at p + 0.5.
inline constexpr double kHalf = 0.5;

// A dial's scale as its folder's scale.h states it, through the pixel centres.
inline Scale DialScale(const dials::ScaleCentre& centre, std::span<const dials::ScalePoint> scale) {
    std::vector<CalPoint> points;
    for (const dials::ScalePoint& point : scale) points.push_back({point.x + kHalf, point.y + kHalf, 1.0 * point.value});
    return Scale(centre.centre_x + kHalf, centre.centre_y + kHalf, std::move(points), centre.clockwise);
}

inline const Colour kWhite{240, 240, 240};
inline const Colour kRed{220, 30, 25};
inline const Colour kYellow{235, 200, 20};
inline const Colour kGreen{30, 185, 60};
inline const Colour kAmber{245, 150, 20};

// A rectangle filled with a vertical gradient from `top` to `bottom`.
inline void VerticalGradient(cairo_t* cr, double x, double y, double w, double h, Colour top, Colour bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r / 255, top.g / 255, top.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r / 255, bottom.g / 255, bottom.b / 255);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// The edges of a raised box lit from the upper left: `light` along its left and top, `dark`
// along its right and bottom, each stroke `inset` pixels in from the box's edge.
inline void Bevel(cairo_t* cr, double x, double y, double w, double h, double inset, double line_width,
                  Colour light, Colour dark) {
    cairo_set_line_width(cr, line_width);
    Set(cr, light);
    cairo_move_to(cr, x + inset, y + h - inset);
    cairo_line_to(cr, x + inset, y + inset);
    cairo_line_to(cr, x + w - inset, y + inset);
    cairo_stroke(cr);
    Set(cr, dark);
    cairo_move_to(cr, x + w - inset, y + inset);
    cairo_line_to(cr, x + w - inset, y + h - inset);
    cairo_line_to(cr, x + inset, y + h - inset);
    cairo_stroke(cr);
}

// How a raised key looks: a dark rim, a face shaded from top to bottom (cairo's 0 to 1
// components), and its bevel's two edges.
struct KeyLook {
    Colour rim;
    double face_top[3];
    double face_bottom[3];
    Colour light, dark;
};

// A raised key filling exactly (x, y, w, h), lit from the upper left; its sign is the caller's.
inline void RaisedKey(cairo_t* cr, double x, double y, double w, double h, const KeyLook& look) {
    cairo_rectangle(cr, x, y, w, h);
    Set(cr, look.rim);
    cairo_fill(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(x, y, x, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, look.face_top[0], look.face_top[1], look.face_top[2]);
    cairo_pattern_add_color_stop_rgb(p, 1, look.face_bottom[0], look.face_bottom[1], look.face_bottom[2]);
    cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    Bevel(cr, x, y, w, h, 1.5, 1, look.light, look.dark);
}

// Square dark plate with a screw in each corner.
inline void PlateWithScrews(cairo_t* cr, int w, int h, Colour top, Colour bottom) {
    VerticalGradient(cr, 0, 0, w, h, top, bottom);
    Bevel(cr, 0, 0, w, h, 1, 2, {95, 95, 100}, {18, 18, 20});
    const double m = 17;
    Screw(cr, m, m, 8, Deg(35));
    Screw(cr, w - m, m, 8, Deg(-20));
    Screw(cr, m, h - m, 8, Deg(80));
    Screw(cr, w - m, h - m, 8, Deg(10));
}

// ----------------------------------------------------------------- lamps

struct LensColours {
    Colour centre, edge;
};

inline void Lens(cairo_t* cr, double x, double y, double r, LensColours c, bool lit) {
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

inline const LensColours kRedOff{{95, 22, 18}, {45, 8, 6}};
inline const LensColours kRedOn{{255, 150, 120}, {215, 20, 10}};
inline const LensColours kAmberOff{{100, 70, 15}, {48, 30, 5}};
inline const LensColours kAmberOn{{255, 225, 130}, {235, 140, 10}};

// A bar needle pointing along +x from its root at x 0, on the canvas's middle row: `root`
// pixels either side of the middle there, narrowing to `shoulder` at x `shoulder_x`, then to
// its point at `tip_x`. A `stripe` along the middle, from x 2 to `stripe_end`, gives it depth.
struct BarNeedle {
    int width, height;
    double root, shoulder_x, shoulder, tip_x, stripe_end;
    Colour fill, stripe;
};

inline IndexedImage DrawBarNeedle(const BarNeedle& n) {
    Canvas c(n.width, n.height);
    cairo_t* cr = c.cr;
    const double py = n.height / 2 + kHalf;
    cairo_move_to(cr, 0, py - n.root);
    cairo_line_to(cr, n.shoulder_x, py - n.shoulder);
    cairo_line_to(cr, n.tip_x, py);
    cairo_line_to(cr, n.shoulder_x, py + n.shoulder);
    cairo_line_to(cr, 0, py + n.root);
    cairo_close_path(cr);
    Set(cr, n.fill);
    cairo_fill(cr);
    Set(cr, n.stripe);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 2, py);
    cairo_line_to(cr, n.stripe_end, py);
    cairo_stroke(cr);
    return assets::Quantise(c.surface);
}

// A bitmap that shows nothing: black everywhere.
inline IndexedImage AllBlack(int w, int h) {
    Canvas c(w, h);
    return assets::Quantise(c.surface);
}

// One bitmap a gauge's drawing program writes, at a path below the gauge's folder.
struct Bitmap {
    std::string path;
    IndexedImage image;
};

// A dial drawn for looking at: the face with the needle at every calibration point.
struct Sweep {
    std::string name;
    const IndexedImage* face;
    const IndexedImage* needle;
    Scale scale;
    double pivot_x, pivot_y;
};

// The main of a gauge's drawing program:
//   draw_FOLDER <gauge-folder> [--preview <dir>]
// writes the gauge's bitmaps as 8-bit BMPs into its folder and, with --preview, each as
// PNG and each dial's sweep. `draw` makes the bitmaps; `sweeps` names the dials among them.
int Run(int argc, char** argv, std::vector<Bitmap> (*draw)(),
        std::vector<Sweep> (*sweeps)(const std::vector<Bitmap>&) = nullptr);

}  // namespace assets::drawing
