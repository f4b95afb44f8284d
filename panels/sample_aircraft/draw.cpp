// Draws the sample aircraft's panel: its configuration (panel.cfg) and the backgrounds of its
// two windows (main.bmp, checklist.bmp), written into this folder by
// tools/assets/regenerate.sh. One table places the gauges for both, so the painted surrounds
// and the navigation display's keys stand where the configuration puts the gauges. It also
// draws the display's keys alone on a transparent ground (QORV_NAVINF_keys_WIDTH.png), for
// builders to paste onto backgrounds of their own; the release ships all of it.
//
// The gauges' own sizes and mouse areas are the ones `panelbench report` lists for them.
#include "drawing.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace assets::drawing;

// ------------------------------------------------------------------ the layout

struct Gauge {
    const char* file;  // module file without .gau; null for the short form of the line
    const char* name;
    int own_width, own_height;  // the gauge's picture, as `panelbench report` gives it
    int x, y;                   // top-left corner in the window
    int width;                  // configured width; 0 writes none, and the gauge is drawn at its
                                // nominal width, which for the dials is their own
    int height() const { return width == 0 ? own_height : (own_height * width + own_width / 2) / own_width; }
    int shown_width() const { return width == 0 ? own_width : width; }
    double scale() const { return double(shown_width()) / own_width; }
};

struct Window {
    int number;
    const char* title;
    const char* ident;
    const char* background;
    int width, height;
    int position;  // where the simulator opens it on the screen
    bool visible;
    std::vector<Gauge> gauges;
};

// The navigation display's strip is 405 x 82; its seven mouse areas lie below the strip,
// in its own pixels. Keys 3 to 6 step the left and right readouts; 1, 2 and 7 take the
// click and do nothing.
constexpr int kNavWidth = 405, kNavHeight = 82, kNavNominalWidth = 160;
struct NavKey {
    int x, y, width, height;
    enum Sign { kBlank, kUp, kDown } sign;
};
constexpr NavKey kNavKeys[] = {
    {110, 360, 60, 40, NavKey::kBlank}, {260, 360, 60, 40, NavKey::kBlank},
    {40, 340, 30, 40, NavKey::kUp},     {70, 340, 30, 40, NavKey::kDown},
    {360, 340, 30, 40, NavKey::kUp},    {390, 340, 30, 40, NavKey::kDown},
    {370, 110, 60, 40, NavKey::kBlank},
};

// The main window: dials along the top with the lamps beside them; the checklist, the
// callout unit and the navigation display below, the display 1.2 times its own width so
// that its keys land on whole pixels while its strip does not (98.4 pixels high).
const Window kMain{0, "Main panel", "MAIN_PANEL", "main.bmp", 1056, 860, 7, true,
                   {
                       {"QZN_turb_temp", "QZN_turb_temp", 283, 284, 26, 20, 0},
                       {"QZN_nozzle", "QZN_nozzle", 283, 284, 326, 20, 0},
                       {"QORV_BRAKE_PRESS", "QORV_BRAKE_PRESS", 200, 200, 636, 42, 240},
                       {"QZN_spoiler", "QZN_spoiler", 50, 50, 944, 42, 60},
                       {nullptr, "wenso_trim_light", 65, 18, 909, 134, 130},
                       {"QORV_CHKLST", "QORV_CHKLST", 300, 140, 30, 350, 360},
                       {"RADALT_CALLS", "RADALT_CALLS", 20, 20, 190, 640, 40},
                       {nullptr, "QORV_NAVINF", kNavWidth, kNavHeight, 446, 350, 486},
                   }};

// A second window the simulator opens on demand: the checklist alone, at its own size (its
// line gives that width: without one it would be drawn at its nominal width, 100).
const Window kChecklist{1, "Checklist", "CHECKLIST", "checklist.bmp", 360, 200, 2, false,
                        {{"QORV_CHKLST", "QORV_CHKLST", 300, 140, 30, 30, 300}}};

const Gauge& Find(const Window& window, const std::string& name) {
    for (const Gauge& g : window.gauges)
        if (name == g.name) return g;
    throw std::runtime_error("no gauge " + name + " in window " + window.ident);
}

// ----------------------------------------------------------------- painting

const Colour kPanelTop{92, 100, 108};
const Colour kPanelBottom{70, 77, 85};
const Colour kLegend{232, 232, 224};

void PanelSurface(cairo_t* cr, int w, int h) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, kPanelTop.r / 255, kPanelTop.g / 255, kPanelTop.b / 255);
    cairo_pattern_add_color_stop_rgb(p, 1, kPanelBottom.r / 255, kPanelBottom.g / 255, kPanelBottom.b / 255);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A recessed frame `margin` pixels wide around the box (x, y, w, h): dark well, lit lower
// and right edges, as if the box sat behind the panel's face.
void Recess(cairo_t* cr, double x, double y, double w, double h, double margin) {
    const double x0 = x - margin, y0 = y - margin, x1 = x + w + margin, y1 = y + h + margin;
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    Set(cr, {34, 38, 44});
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    Set(cr, {30, 33, 38});
    cairo_move_to(cr, x0 + 1, y1);
    cairo_line_to(cr, x0 + 1, y0 + 1);
    cairo_line_to(cr, x1, y0 + 1);
    cairo_stroke(cr);
    Set(cr, {140, 148, 158});
    cairo_move_to(cr, x1 - 1, y0 + 1);
    cairo_line_to(cr, x1 - 1, y1 - 1);
    cairo_line_to(cr, x0 + 1, y1 - 1);
    cairo_stroke(cr);
}

// A raised sub-panel: a plate with a bevel and a screw in each corner.
void SubPanel(cairo_t* cr, double x, double y, double w, double h) {
    VerticalGradient(cr, x, y, w, h, {104, 112, 121}, {84, 91, 99});
    Bevel(cr, x, y, w, h, 1, 2, {150, 158, 168}, {36, 40, 46});
    Screw(cr, x + 9, y + 9, 4.5, Deg(30));
    Screw(cr, x + w - 9, y + 9, 4.5, Deg(-40));
    Screw(cr, x + 9, y + h - 9, 4.5, Deg(70));
    Screw(cr, x + w - 9, y + h - 9, 4.5, Deg(5));
}

void Legend(cairo_t* cr, double x, double y, const std::string& text, double size = 11) {
    Set(cr, kLegend);
    Font(cr, Font::kSansBold, size);
    CentredText(cr, x, y, text);
}

// A raised key filling exactly (x, y, w, h), lit from the upper left, with an arrow or blank.
void Key(cairo_t* cr, double x, double y, double w, double h, NavKey::Sign sign) {
    RaisedKey(cr, x, y, w, h,
              {.rim = {18, 20, 24},
               .face_top = {0.82, 0.83, 0.85},
               .face_bottom = {0.62, 0.64, 0.68},
               .light = {240, 241, 244},
               .dark = {80, 82, 88}});
    if (sign == NavKey::kBlank) return;
    const double mx = x + w / 2, my = y + h / 2, half = std::min(w, h) * 0.25;
    const double tip = sign == NavKey::kUp ? -half : half;
    cairo_move_to(cr, mx, my + tip);
    cairo_line_to(cr, mx + half, my - tip);
    cairo_line_to(cr, mx - half, my - tip);
    cairo_close_path(cr);
    Set(cr, {25, 28, 34});
    cairo_fill(cr);
}

// The navigation display: a recess for the strip, and below it the keys at the gauge's
// mouse areas, scaled as the configuration scales the gauge, on one sub-panel.
void NavigationDisplay(cairo_t* cr, const Gauge& g) {
    const double s = g.scale();
    double right = g.x + g.shown_width(), bottom = g.y + g.height();
    for (const NavKey& k : kNavKeys) {
        right = std::max(right, g.x + (k.x + k.width) * s);
        bottom = std::max(bottom, g.y + (k.y + k.height) * s);
    }
    SubPanel(cr, g.x - 24, g.y - 24, right - g.x + 48, bottom - g.y + 48);
    Recess(cr, g.x, g.y, g.shown_width(), g.height(), 4);
    for (const NavKey& k : kNavKeys) Key(cr, g.x + k.x * s, g.y + k.y * s, k.width * s, k.height * s, k.sign);
    // Each pair of step keys under its readout's name, joined to the readout (its text box
    // is 96 pixels wide at x 28 or 262 of the strip) by a line in the readout's colour.
    const auto pair_legend = [&](const NavKey& up, double readout_x, const char* text, Colour mark) {
        const double cx = g.x + (up.x + up.width) * s, top = g.y + up.y * s;
        Legend(cr, cx, top - 14, text);
        cairo_rectangle(cr, cx - up.width * s, top - 5, 2 * up.width * s, 2);
        Set(cr, mark);
        cairo_fill(cr);
        double readout = g.x + (readout_x + 48) * s;
        if (std::abs(readout - cx) < 12) readout = cx;  // no jog of a few pixels
        const double below_strip = g.y + g.height() + 40;
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, readout, below_strip);
        cairo_line_to(cr, readout, (below_strip + top - 26) / 2);
        cairo_line_to(cr, cx, (below_strip + top - 26) / 2);
        cairo_line_to(cr, cx, top - 26);
        Set(cr, mark, 0.7);
        cairo_stroke(cr);
    };
    pair_legend(kNavKeys[2], 28, "LEFT", kYellow);
    pair_legend(kNavKeys[4], 262, "RIGHT", kRed);
    Legend(cr, g.x + g.shown_width() / 2.0, g.y + g.height() + 22, "NAVIGATION", 13);
}

// The checklist plate in a recess, its name above.
void ChecklistSurround(cairo_t* cr, const Gauge& g) {
    SubPanel(cr, g.x - 24, g.y - 24, g.shown_width() + 48, g.height() + 48);
    Recess(cr, g.x, g.y, g.shown_width(), g.height(), 5);
}

// The callout unit's square behind a round speaker grille.
void CalloutSurround(cairo_t* cr, const Gauge& g) {
    const double cx = g.x + g.shown_width() / 2.0, cy = g.y + g.height() / 2.0;
    const double r = g.shown_width() * 1.6;
    SubPanel(cr, cx - r - 24, cy - r - 34, 2 * r + 48, 2 * r + 58);
    Legend(cr, cx, cy - r - 17, "RADIO ALTITUDE CALLOUTS", 10);
    BezelRing(cr, cx, cy, r, r + 5, {190, 194, 200}, {46, 50, 56});
    Circle(cr, cx, cy, r);
    Set(cr, {28, 31, 36});
    cairo_fill(cr);
    Set(cr, {62, 67, 74});
    for (double y = cy - r + 5; y < cy + r - 3; y += 6)
        for (double x = cx - r + 5; x < cx + r - 3; x += 6)
            if (std::hypot(x - cx, y - cy) < r - 4) {
                Circle(cr, x, y, 1.5);
                cairo_fill(cr);
            }
}

void DialSurround(cairo_t* cr, const Gauge& g) {
    Recess(cr, g.x, g.y, g.shown_width(), g.height(), 3);
}

assets::IndexedImage MainPanel() {
    const Window& w = kMain;
    Canvas c(w.width, w.height);
    cairo_t* cr = c.cr;
    PanelSurface(cr, w.width, w.height);
    // The plate of the engine and brake dials, and the lamps' plate right of it.
    const double edge = 6, dials_width = 886, lamps_left = edge + dials_width + 6, top_height = 312;
    SubPanel(cr, edge, edge, dials_width, top_height);
    for (const char* dial : {"QZN_turb_temp", "QZN_nozzle", "QORV_BRAKE_PRESS"}) DialSurround(cr, Find(w, dial));
    const Gauge& spoiler = Find(w, "QZN_spoiler");
    const Gauge& trim = Find(w, "wenso_trim_light");
    SubPanel(cr, lamps_left, edge, w.width - lamps_left - edge, top_height);
    Recess(cr, spoiler.x, spoiler.y, spoiler.shown_width(), spoiler.height(), 3);
    Legend(cr, spoiler.x + spoiler.shown_width() / 2.0, spoiler.y + spoiler.height() + 14, "SPOILERS", 10);
    Recess(cr, trim.x, trim.y, trim.shown_width(), trim.height(), 3);
    Legend(cr, trim.x + trim.shown_width() / 2.0, trim.y + trim.height() + 14, "TRIM", 10);
    ChecklistSurround(cr, Find(w, "QORV_CHKLST"));
    CalloutSurround(cr, Find(w, "RADALT_CALLS"));
    NavigationDisplay(cr, Find(w, "QORV_NAVINF"));
    return assets::Quantise(c.surface);
}

assets::IndexedImage ChecklistWindow() {
    const Window& w = kChecklist;
    Canvas c(w.width, w.height);
    PanelSurface(c.cr, w.width, w.height);
    ChecklistSurround(c.cr, Find(w, "QORV_CHKLST"));
    return assets::Quantise(c.surface);
}

std::vector<Bitmap> Draw() {
    return {{kMain.background, MainPanel()}, {kChecklist.background, ChecklistWindow()}};
}

// ---------------------------------------------------------------- the key template

// The navigation display's seven keys alone, on a transparent ground, as a gauge `width`
// pixels wide needs them: its strip outlined at the top left, each key under its area.
// Written as PNG, which keeps the transparency; the pixels depend only on this drawing.
void WriteKeyTemplate(const std::filesystem::path& path, int width) {
    const double s = double(width) / kNavWidth;
    double right = kNavWidth, bottom = kNavHeight;
    for (const NavKey& k : kNavKeys) {
        right = std::max(right, double(k.x + k.width));
        bottom = std::max(bottom, double(k.y + k.height));
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(right * s)), int(std::ceil(bottom * s)));
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    const double strip_height = std::round(kNavHeight * s);
    cairo_rectangle(cr, 0.5, 0.5, width - 1, strip_height - 1);
    const double dash[] = {4, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    Set(cr, {200, 40, 40});
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    Set(cr, {200, 40, 40});
    Font(cr, Font::kSansBold, std::max(7.0, 11 * s));
    CentredText(cr, width / 2.0, strip_height / 2, "QORV_NAVINF strip");
    for (const NavKey& k : kNavKeys) Key(cr, k.x * s, k.y * s, k.width * s, k.height * s, k.sign);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const cairo_status_t written = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path.string());
    std::printf("wrote %s\n", path.c_str());
}

// --------------------------------------------------------------- the configuration

std::string Configuration() {
    std::ostringstream out;
    out << "// The sample aircraft's panel: every gauge of the set on the main window, over its\n"
           "// background, and the checklist alone on a window opened on demand.\n"
           "// Written with its backgrounds by the gauges' panels/sample_aircraft/draw.cpp.\n"
           "[Window Titles]\n";
    for (const Window* w : {&kMain, &kChecklist})
        out << "Window" << (w->number < 10 ? "0" : "") << w->number << "=" << w->title << "\n";
    for (const Window* w : {&kMain, &kChecklist}) {
        out << "\n[Window" << (w->number < 10 ? "0" : "") << w->number << "]\n"
            << "file=" << w->background << "\n"
            << "size_mm=" << w->width << ", " << w->height << "\n"
            << "position=" << w->position << "\n"
            << "visible=" << (w->visible ? 1 : 0) << "\n"
            << "ident=" << w->ident << "\n";
        for (std::size_t i = 0; i < w->gauges.size(); ++i) {
            const Gauge& g = w->gauges[i];
            out << "gauge" << (i < 10 ? "0" : "") << i << "=";
            if (g.file != nullptr) out << g.file << "!";
            out << g.name << ", " << g.x << ", " << g.y;
            if (g.width != 0) out << ", " << g.width;
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int drawn = Run(argc, argv, Draw);
    if (drawn != 0) return drawn;
    const std::filesystem::path path = std::filesystem::path(argv[1]) / "panel.cfg";
    std::ofstream(path, std::ios::binary) << Configuration();
    std::printf("wrote %s\n", path.c_str());
    try {
        // At the gauge's own size, and at its nominal width, as a line without a width draws it.
        for (const int width : {kNavWidth, kNavNominalWidth})
            WriteKeyTemplate(std::filesystem::path(argv[1]) / ("QORV_NAVINF_keys_" + std::to_string(width) + ".png"), width);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
