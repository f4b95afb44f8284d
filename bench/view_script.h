// Scripted input for the panel window: timed synthetic events that go through the same
// event handling as a person's, for tests and demonstrations.
//
//   # comment
//   at 0.5 click 153 406     a left-button press and release at panel pixels
//   at 0.6 move 830 34       the pointer to panel pixels
//   at 1   key m             a key press and release, by key name (m, space, Return, F12, ...)
//   at 1.2 select altitude   a click on a variable's row in the side panel (name or token)
//   at 1.3 text 300          typed text
//   at 2   screenshot        the screenshot key
//   at 5   quit              closes the window
//
// In edit mode (view --edit):
//   at 1 select gauge03      selects a gauge of the window shown (gaugeNN, NAME or FILE!NAME)
//   at 2 drag 10 10 40 25    press, move and release, in window pixels at the window's zoom
//   at 3 size 120 90         the selected gauge's width and height in panel pixels
//   at 3 nudge -1 0          moves the selected gauge by panel pixels
//   at 4 undo / redo / save
//
// Times are wall-clock seconds since the window opened, ascending.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/source_text.h"

namespace bench {

enum class ScriptAction {
  kClick, kMove, kKey, kSelect, kText, kScreenshot, kQuit,
  kDrag, kSize, kNudge, kUndo, kRedo, kSave,
};

struct ScriptStep {
  double time = 0;
  ScriptAction action = ScriptAction::kQuit;
  int x = 0, y = 0;  // click, move
  std::string text;  // key name, variable or gauge, typed text
  std::vector<int> numbers;  // drag, size, nudge
  int line = 0;
};

std::optional<std::vector<ScriptStep>> ParseViewScript(std::string_view text,
                                                       const std::string& file_name,
                                                       SourceError* error);
std::optional<std::vector<ScriptStep>> LoadViewScript(const std::string& path, SourceError* error);

}  // namespace bench
