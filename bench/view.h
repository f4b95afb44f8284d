// The panel window: a panel drawn by the bench's renderer, clicked with the mouse, heard
// through the sound card, its variables set by hand, scenarios played, all of it recorded.
//
// Keys: M mouse areas, C calibration points, V values; Space pause, N one update while
// paused, 1 2 3 speed 1/2x 1x 4x, R restart; + - zoom; F12 or S screenshot; Up Down pick a
// variable, Left Right step it (Shift: ten steps), Enter type a value; Shift+1 to Shift+9
// open that window of a panel configuration, Tab the next; Q or Escape quit.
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
};

// Opens the window and runs until it is closed. Returns the process exit code.
int RunView(const ViewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace bench
