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

// Room left round the window on the screen when the window picks its own zoom: its frame,
// and the desktop's bars that the usable bounds do not already leave out.
constexpr int kScreenMarginX = 32;
constexpr int kScreenMarginY = 64;

struct ViewWindowSize {
  int width = 0, height = 0;
};
// The window for a panel of `panel_width` x `panel_height` pixels drawn at `zoom`, beside a
// side panel of `rows` variables, above the status line.
ViewWindowSize WindowSizeAt(int panel_width, int panel_height, int rows, int zoom);
// The largest zoom from 1 to `most` whose window fits a screen of `screen_width` x
// `screen_height` usable pixels less the margins; 1 when even that does not fit.
int FittingZoom(int panel_width, int panel_height, int rows, int screen_width, int screen_height,
                int most);

// What the right end of the status line tells of the session.
struct SessionStatus {
  std::string window;  // the configuration's window shown, empty for a panel text
  double time = 0;     // simulated seconds
  double speed = 1;    // simulated seconds per wall-clock second
  bool paused = false;
  int zoom = 1;        // window pixels per panel pixel
  bool scenario = false;
  std::string phase;   // the scenario's, empty before its first or without one
  bool recording = false;
  std::vector<std::string> playing;  // clips playing now, oldest first
};
// 'Window01 (CHECKLIST) | playing CHK_ITEM_2 | phase "Engine start" | t 12.35 s  speed 1x
// running  zoom 200%'.
// Speed and zoom are named, so 1x and x1 cannot be taken for each other.
std::string StatusText(const SessionStatus& status);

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
// cut short where it would run under `right`, at the right.
void DrawStatusLine(cairo_t* context, int width, int height, const std::string& left,
                    const std::string& right);

}  // namespace bench
