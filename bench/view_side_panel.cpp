/*
 * Draws the variable list and the status line with cairo, and works out how large the window must
 * be to hold them. Drawing and sizing share the same height constants, so a change to the rows or
 * the help text has to be matched in WindowSizeAt. FittingZoom tries zooms against that size.
 * Nothing is kept between calls: rows, selection and typed text come in as arguments each time.
 */
#include "bench/view_side_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/report.h"
#include "bench/variables.h"

namespace bench {
namespace {

// Draws one variable with y as the top of its row: label and value, then name, token and raw
// value, then a bar. A non-null editing means a value is being typed, and it shows in the selected
// row alone.
void DrawRow(cairo_t* context, double side, double y, const SideRow& row, bool selected,
             const std::string* editing) {
  // Painted first, since cairo draws each thing over what is already there.
  if (selected) {
    cairo_set_source_rgb(context, 0.2, 0.22, 0.28);
    cairo_rectangle(context, side + 2, y, kSideWidth - 4, kRowHeight - 2);
    cairo_fill(context);
  }
  const uint32_t token = row.token;
  const KnownVariable* known = FindVariable(token);
  const double value = row.value;
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 12);
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_move_to(context, side + 10, y + 13);
  cairo_show_text(context, known ? known->label : Hex(token).c_str());
  // While typing, the text so far replaces the value, with an underscore as the cursor: "120"
  // shows as "120_".
  const bool typing = editing != nullptr && selected;
  std::string shown = typing ? *editing + "_" : FormatValue(token, value);
  cairo_text_extents_t extents;
  cairo_text_extents(context, shown.c_str(), &extents);
  cairo_set_source_rgb(context, typing ? 1 : 0.6, 1, 0.6);
  // Starts the text its own width to the left of the margin, so values of different lengths line
  // up on the right.
  cairo_move_to(context, side + kSideWidth - 10 - extents.x_advance, y + 13);
  cairo_show_text(context, shown.c_str());
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(context, 10);
  cairo_set_source_rgb(context, 0.7, 0.7, 0.75);
  cairo_move_to(context, side + 10, y + 25);
  std::string detail = (known ? std::string(known->name) + "  " : "") + Hex(token) + "  " +
                       FormatRaw(value);
  cairo_show_text(context, detail.c_str());
  // A value of 30 between 0 and 120 fills a quarter of the bar; values beyond either end leave it
  // empty or full. Low and high must differ, as their distance is the divisor.
  const double share = std::clamp((value - row.low) / (row.high - row.low), 0.0, 1.0);
  cairo_set_source_rgb(context, 0.3, 0.3, 0.35);
  cairo_rectangle(context, side + 10, y + kRowHeight - 10, kSideWidth - 20, 5);
  cairo_fill(context);
  cairo_set_source_rgb(context, 0.4, 0.7, 1.0);
  cairo_rectangle(context, side + 10, y + kRowHeight - 10, (kSideWidth - 20) * share, 5);
  cairo_fill(context);
}

}  // namespace

std::pair<double, double> SliderRange(uint32_t token, double present) {
  // Raw values: the table's range is in units.
  if (const KnownVariable* known = FindVariable(token)) {
    return {FromUnits(token, known->low), FromUnits(token, known->high)};
  }
  // With no table entry the range follows the present value: 50 gives 0 to 100. The floor of 1
  // keeps the range from shrinking to nothing near zero, so 0.2 gives 0 to 1.
  const double value = std::abs(present);
  return {0, std::max(1.0, value * 2)};
}

void DrawSidePanel(cairo_t* context, double side, const std::vector<SideRow>& rows, int selected,
                   const std::string* editing) {
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 12);
  cairo_set_source_rgb(context, 0.95, 0.9, 0.6);
  cairo_move_to(context, side + 10, 16);
  cairo_show_text(context, "Variables the gauges read");
  for (size_t i = 0; i < rows.size(); ++i) {
    const double y = kHeaderHeight + static_cast<double>(i) * kRowHeight;
    // A selection outside the list, such as -1, matches no row and highlights nothing.
    DrawRow(context, side, y, rows[i], static_cast<int>(i) == selected, editing);
  }
  const char* help[] = {
      "Click the panel. Up/Down pick, Left/Right step (Shift x10),",
      "Enter type a value, drag a slider, wheel steps.",
      "M mouse areas  C calibration  V values  S/F12 screenshot",
      "Space pause  N one update  1 2 3 speed 1/2x 1x 4x  R restart",
      "+ - zoom  Q quit",
  };
  cairo_set_font_size(context, 10);
  cairo_set_source_rgb(context, 0.6, 0.6, 0.65);
  // The help follows the last row, so it moves down as variables are added. Its five lines are 14
  // apart, which puts the last baseline 72 below the rows; kHelpHeight has to cover that.
  double help_y = kHeaderHeight + static_cast<double>(rows.size()) * kRowHeight + 16;
  for (const char* line : help) {
    cairo_move_to(context, side + 10, help_y);
    cairo_show_text(context, line);
    help_y += 14;
  }
}

// Zoom enlarges the panel but not the side panel or status line. A panel of 400 by 300 at zoom 2
// needs 800 plus kSideWidth across, and 600 or the side panel's height, whichever is more, plus
// the status line.
ViewWindowSize WindowSizeAt(int panel_width, int panel_height, int rows, int zoom) {
  const int side = kHeaderHeight + rows * kRowHeight + kHelpHeight;
  return {panel_width * zoom + kSideWidth, std::max(panel_height * zoom, side) + kStatusHeight};
}

int FittingZoom(int panel_width, int panel_height, int rows, int screen_width, int screen_height,
                int most) {
  // Goes from the largest zoom down, so the first that fits is the answer. Zoom 1 is returned
  // without a test, even when the window is too large for the screen at that zoom.
  for (int zoom = most; zoom > 1; --zoom) {
    const ViewWindowSize size = WindowSizeAt(panel_width, panel_height, rows, zoom);
    if (size.width <= screen_width - kScreenMarginX && size.height <= screen_height - kScreenMarginY) {
      return zoom;
    }
  }
  return 1;
}

std::string StatusText(const SessionStatus& status) {
  std::string text;
  const auto part = [&](const std::string& words) {
    text += (text.empty() ? "" : "  |  ") + words;
  };
  if (!status.window.empty()) part(status.window);
  if (!status.playing.empty()) {
    // Names the last clip in the list and counts the others: with three playing, the text ends in
    // "(+2)".
    std::string playing = "playing " + status.playing.back();
    if (status.playing.size() > 1) playing += " (+" + std::to_string(status.playing.size() - 1) + ")";
    part(playing);
  }
  // A phase name already implies a scenario, so the plain word appears only while there is no
  // phase.
  if (!status.phase.empty()) {
    part("phase \"" + status.phase + "\"");
  } else if (status.scenario) {
    part("scenario");
  }
  char clock[120];
  // Speeds other than 0.5 and 4 read as 1x. Both of those are exact in binary, so comparing with
  // == works.
  std::snprintf(clock, sizeof clock, "t %.2f s  speed %s  %s  zoom %d%%", status.time,
                status.speed == 0.5 ? "1/2x" : status.speed == 4 ? "4x" : "1x",
                status.paused ? "paused" : "running", 100 * status.zoom);
  part(clock);
  if (status.recording) text += "  recording";
  return text;
}

void DrawStatusLine(cairo_t* context, int width, int height, const std::string& left,
                    const std::string& right) {
  const double status_y = height - kStatusHeight;
  cairo_set_source_rgb(context, 0.05, 0.05, 0.06);
  cairo_rectangle(context, 0, status_y, width, kStatusHeight);
  cairo_fill(context);
  cairo_set_font_size(context, 12);
  cairo_set_source_rgb(context, 0.9, 0.9, 0.9);
  cairo_text_extents_t extents;
  cairo_text_extents(context, right.c_str(), &extents);
  // The right text is placed first because it decides how much room the left has. In a width of
  // 800, a right text 100 wide starts at 692 and the left is cut off at 676.
  const double right_x = width - extents.x_advance - 8;
  cairo_move_to(context, right_x, status_y + 15);
  cairo_show_text(context, right.c_str());
  // Saving and restoring confines the clip to the left text; otherwise later drawing on this
  // context would be cut to the same rectangle. If the right text takes the whole width, the clip
  // is empty and the left text disappears.
  cairo_save(context);
  cairo_rectangle(context, 0, status_y, std::max(right_x - 16, 0.0), kStatusHeight);
  cairo_clip(context);
  cairo_move_to(context, 6, status_y + 15);
  cairo_show_text(context, left.c_str());
  cairo_restore(context);
}

}  // namespace bench
