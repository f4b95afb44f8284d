// The panel window's side panel (the variables the gauges read, each with its value and a
// slider, then the keys) and the status line along the bottom.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The window's layout beside and below the panel, in window pixels.
constexpr int kSideWidth = 330;
constexpr int kStatusHeight = 22;
constexpr int kHeaderHeight = 24;
constexpr int kRowHeight = 38;
constexpr int kHelpHeight = 118;

// A slider's range: the variable's known range, else up to twice its present magnitude.
std::pair<double, double> SliderRange(uint32_t token, double present);

struct SideRow {
  uint32_t token = 0;
  double value = 0;
  double low = 0, high = 1;  // the slider's range
};

// Draws the rows from `side` (the panel's right edge) on; `editing`, when not null, is the
// text being typed into the selected row.
void DrawSidePanel(cairo_t* context, double side, const std::vector<SideRow>& rows, int selected,
                   const std::string* editing);

// The status line at the bottom of a `width` x `height` window: `left` at the left edge,
// `right` at the right.
void DrawStatusLine(cairo_t* context, int width, int height, const std::string& left,
                    const char* right);

}  // namespace bench
