// An aircraft's panel configuration: the INI-style file panel builders write, beside the
// windows' background bitmaps.
//
//   [Window Titles]
//   Window00=Main panel            the title of window 00
//
//   [Window00]
//   file=main.bmp                  the background: an 8- or 24-bit BMP beside this file
//   size_mm=1040, 600              the window's size in pixels (width alone: as the background)
//   position=7                     where the simulator places it on screen, 0 to 8
//   visible=1                      whether it opens with the aircraft
//   ident=MAIN_PANEL               a name to choose it by
//   gauge00=QZN_nozzle!QZN_nozzle, 303, 10        module file, gauge name, top-left corner
//   gauge01=QZN_spoiler!QZN_spoiler, 806, 10, 100 and a width: height keeps the proportions
//   gauge02=QZN_turb_temp, 10, 10, 200, 180       the short form: the module of that name
//
// Section names and keys are case-insensitive; `//` and `;` start a comment. Keys the bench
// does not use are kept, to be listed once by report, not rejected.
//
// The reader only parses: it touches no file, so it can be fuzzed. Backgrounds and modules
// are resolved from the configuration's folder by the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/source_text.h"

namespace bench {

// The largest window, background or gauge side the bench accepts, in pixels.
inline constexpr int kLargestPanelSide = 16384;

struct ConfigGauge {
  int number = 0;        // NN of gaugeNN
  std::string file;      // module file without .gau, as written; empty in the short form
  std::string name;      // the gauge's name in that module
  int x = 0, y = 0;      // window pixels of the top-left corner
  int width = 0;         // 0: the gauge's own size
  int height = 0;        // 0: from the width, keeping the gauge's proportions
  int line = 0;
  // The module file the simulator loads: `file`, or the gauge name in the short form.
  const std::string& module() const { return file.empty() ? name : file; }
};

struct ConfigWindow {
  int number = 0;              // NN of [WindowNN]
  std::string title;           // from [Window Titles], empty when not given
  std::string background;      // file=, as written; empty for none
  int width = 0, height = 0;   // size_mm=; 0 when not given
  int position = -1;           // position=, -1 when not given
  bool visible = true;
  std::string ident;
  std::vector<ConfigGauge> gauges;  // in the order of their numbers
  int line = 0;                // of the section header

  // "Window00 (MAIN_PANEL, "Main panel")", for lists and messages.
  std::string Label() const;
};

struct ConfigKey {
  std::string section;  // as written
  std::string key;      // as written
  int line = 0;
};

struct PanelConfig {
  std::string file;  // for messages; backgrounds and modules are found beside it
  std::vector<ConfigWindow> windows;  // in file order
  std::vector<ConfigKey> unused;      // keys the bench does not use

  // The window chosen by number ("1", "01") or ident (case-insensitive), or null.
  const ConfigWindow* Find(std::string_view number_or_ident) const;
};

// Parses a configuration; on error returns empty and fills `error` (file, line, column,
// and a hint at what was meant).
std::optional<PanelConfig> ParsePanelConfig(std::string_view text, const std::string& file_name,
                                            SourceError* error);
std::optional<PanelConfig> LoadPanelConfig(const std::string& path, SourceError* error);

// Whether a panel file is a configuration rather than the bench's own panel text: a `.cfg`
// name, or a first meaningful line that opens a section.
bool LooksLikePanelConfig(const std::string& path, std::string_view text);

}  // namespace bench
