// The panel window: a panel drawn by the bench's renderer, clicked with the mouse, heard
// through the sound card, its variables set by hand, scenarios played, all of it recorded.
//
// Keys: M mouse areas, C calibration points, V values; Space pause, N one update while
// paused, 1 2 3 speed 1/2x 1x 4x, R restart; + - zoom; F12 or S screenshot; Up Down pick a
// variable, Left Right step it (Shift: ten steps), Enter type a value; Shift+1 to Shift+9
// open that window of a panel configuration, Tab the next; Q or Escape quit.
//
// Edit mode (--edit, E switches): a click selects a gauge, a drag moves it and a drag of its
// bottom-right corner sizes it; arrows nudge by one pixel (Shift: ten), W resets it to its
// nominal width, Delete removes it, Insert places a gauge (FILE!NAME, typed) at the pointer,
// Z undoes, Y redoes, Ctrl+S saves the configuration. The
// status line shows the gauge's line as it will be saved; a gauge that overlaps another or
// leaves the window is outlined in orange.
#pragma once

#include <ostream>
#include <string>

#include "bench/render.h"
#include "bench/view_session.h"

namespace bench {

struct ViewOptions {
  ViewSessionOptions session;
  RenderOptions render;  // overlays shown at the start; scale is the starting zoom
  bool fit_screen = false;  // no zoom asked for: start at the largest that fits the screen
  std::string script;    // a file of timed synthetic events (bench/view_script.h)
  bool stats = false;    // print update rate, drawing CPU share and click-to-sound latency
  bool edit = false;      // open in edit mode
  std::string edit_file;  // the panel configuration edit mode saves
};

// Opens the window and runs until it is closed. Returns the process exit code.
int RunView(const ViewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace bench
