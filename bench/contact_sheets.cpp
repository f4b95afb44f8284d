/*
 * Lays a run's frames out on grid pictures, filled left to right and then downwards. The
 * constructor fixes the cell size and the grid for one panel size. Add creates a sheet when there
 * is none, draws a caption and the reduced frame into the next cell, and hands the sheet back once
 * it is full. After the last frame, the caller needs TakeLast to get a partly filled sheet.
 */
#include "bench/contact_sheets.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>

#include "bench/run.h"

namespace bench {
namespace {

constexpr int kSheetColumns = 3;
constexpr double kSheetScale = 0.5;
constexpr int kSheetLargestCell = 1024;        // pixels a reduced frame takes at most
constexpr int kSheetLabel = 20;
constexpr int kSheetGap = 8;
constexpr int kCairoLargest = 32767;           // pixels along a side of a cairo surface
constexpr double kSheetPixels = 12e6;          // pixels of one sheet (48 MB)

}  // namespace

ContactSheets::ContactSheets(int panel_width, int panel_height) {
  // The smallest factor wins, so neither side of a reduced frame passes 1024: a 1000 by 800 panel
  // gets 0.5, a 4096 by 2000 one 0.25. The max with 1 avoids dividing by zero.
  scale_ = std::min({kSheetScale, static_cast<double>(kSheetLargestCell) / std::max(panel_width, 1),
                     static_cast<double>(kSheetLargestCell) / std::max(panel_height, 1)});
  cell_width_ = std::max(1, static_cast<int>(panel_width * scale_));
  cell_height_ = static_cast<int>(panel_height * scale_) + kSheetLabel;
  columns_ = kSheetColumns;
  const int width = kSheetGap + columns_ * (cell_width_ + kSheetGap);
  const int row = cell_height_ + kSheetGap;
  // For a 1000 by 800 panel a cell is 500 by 420, the width 1532 and a row 428, so the budget
  // gives 18 rows, or 54 frames. A row is at most 1052 high, which keeps the upper bound at 31 or
  // more, above the lower one.
  rows_ = std::clamp(static_cast<int>(kSheetPixels / (static_cast<double>(width) * row)), 1,
                     (kCairoLargest - kSheetGap) / row);
}

std::string ContactSheets::FileName(int sheet) {
  return sheet <= 1 ? "contact_sheet.png" : "contact_sheet_" + std::to_string(sheet) + ".png";
}

Canvas ContactSheets::Add(const FrameShot& frame) {
  if (!sheet_.valid()) {
    sheet_ = Canvas(kSheetGap + columns_ * (cell_width_ + kSheetGap),
                    kSheetGap + rows_ * (cell_height_ + kSheetGap));
    cairo_t* context = cairo_create(sheet_.surface());
    cairo_set_source_rgb(context, 0.1, 0.1, 0.11);
    cairo_paint(context);
    cairo_destroy(context);
  }
  cairo_t* context = cairo_create(sheet_.surface());
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 12);
  const double x = kSheetGap + on_sheet_ % columns_ * (cell_width_ + kSheetGap);
  const double y = kSheetGap + on_sheet_ / columns_ * (cell_height_ + kSheetGap);
  char when[32];
  std::snprintf(when, sizeof when, "t = %.1f s", frame.time);
  std::string caption = when;
  if (!frame.phase.empty()) caption += "  |  " + frame.phase;
  if (!frame.label.empty()) caption += "  |  " + frame.label;
  cairo_set_source_rgb(context, 0.95, 0.9, 0.6);
  cairo_move_to(context, x + 2, y + 14);
  cairo_show_text(context, caption.c_str());
  // Translating before scaling keeps the cell's offset in sheet pixels; only the frame shrinks.
  cairo_translate(context, x, y + kSheetLabel);
  cairo_scale(context, scale_, scale_);
  cairo_set_source_surface(context, frame.canvas.surface(), 0, 0);
  // At half size, bilinear sampling lands halfway between pixels both ways: each cell pixel
  // is the mean of its four frame pixels, the very pixels cairo's default filter gives
  // there, at a fraction of its cost (which was most of what adding a frame cost).
  if (scale_ == kSheetScale) cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_BILINEAR);
  cairo_paint(context);
  cairo_destroy(context);
  return ++on_sheet_ == frames_per_sheet() ? Cut() : Canvas();
}

Canvas ContactSheets::TakeLast() { return on_sheet_ == 0 ? Canvas() : Cut(); }

Canvas ContactSheets::Cut() {
  // Five frames keep three columns and two rows; two frames keep two columns and one row.
  const int columns = std::min(columns_, on_sheet_);
  const int rows = (on_sheet_ + columns_ - 1) / columns_;
  const int width = kSheetGap + columns * (cell_width_ + kSheetGap);
  const int height = kSheetGap + rows * (cell_height_ + kSheetGap);
  on_sheet_ = 0;
  Canvas sheet = std::move(sheet_);
  // Leaves the member invalid, which is what makes the next Add start a new sheet.
  sheet_ = Canvas();
  if (width == sheet.width() && height == sheet.height()) return sheet;
  Canvas cut(width, height);
  cairo_t* context = cairo_create(cut.surface());
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context, sheet.surface(), 0, 0);
  cairo_paint(context);
  cairo_destroy(context);
  return cut;
}

}  // namespace bench
