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
//   gauge03=SUB\OTHER!DIAL, 10, 300, 221, , FO    a subfolder, an empty height, a parameter
//
// Every section is read. The windows are drawn; the others (virtual cockpits, colours,
// views) are kept and listed with their lines. Section names and keys are case-insensitive;
// `//` and `;` start a comment. Keys of a window the bench does not use are kept, to be
// listed once by report, not rejected.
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
// The largest NN of gaugeNN and WindowNN: four digits.
inline constexpr int kLargestConfigNumber = 9999;

struct ConfigGauge {
  int number = 0;        // NN of gaugeNN
  std::string file;      // module file without .gau, as written (`\` between folders);
                         // empty in the short form
  std::string name;      // the gauge's name in that module
  int x = 0, y = 0;      // window pixels of the top-left corner
  int width = 0;         // 0: not given (the gauge's nominal width)
  int height = 0;        // 0: not given (from the width, keeping the gauge's proportions)
  std::string parameter;  // the field after the size, empty when not given
  int line = 0;
  // The module file the simulator loads: `file`, or the gauge name in the short form.
  const std::string& module() const { return file.empty() ? name : file; }
  // "FILE!NAME" (or NAME in the short form), as written.
  std::string Label() const { return file.empty() ? name : file + "!" + name; }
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

// A section the bench reads but does not draw: a virtual cockpit, colours, views.
struct ConfigSection {
  std::string name;  // as written
  int line = 0;      // of the header
  int keys = 0;
  int gauge_lines = 0;  // gaugeNN= and htmlgaugeNN= lines
  bool virtual_cockpit = false;
};

// The window a --window value names, or why none.
struct WindowChoice {
  const ConfigWindow* window = nullptr;
  std::string warning;  // the value named two windows; says which was taken
  std::string error;    // when window is null
};

struct PanelConfig {
  std::string file;  // for messages; backgrounds and modules are found beside it
  std::vector<ConfigWindow> windows;  // in file order
  std::vector<ConfigKey> unused;      // keys of windows and titles the bench does not use
  std::vector<ConfigSection> other_sections;  // in file order

  // The window chosen by `Window01`, `number:1`, `ident:MAIN_PANEL` (case-insensitive) or a
  // bare value that is either; a bare value naming one window by number and another by
  // ident takes the number, with a warning.
  WindowChoice Choose(std::string_view wanted) const;
  // The chosen window or null, warnings aside.
  const ConfigWindow* Find(std::string_view wanted) const { return Choose(wanted).window; }
  // "Window00, Window01 (LAMPS) and 14 more": short, however many windows there are.
  std::string WindowList(size_t longest = 6) const;
};

// Parses a configuration. Every error the reader can find is reported, each with file, line,
// column and a hint at what was meant; with any, returns empty. Into `error`: the first.
std::optional<PanelConfig> ParsePanelConfig(std::string_view text, const std::string& file_name,
                                            std::vector<SourceError>* errors);
std::optional<PanelConfig> ParsePanelConfig(std::string_view text, const std::string& file_name,
                                            SourceError* error);
std::optional<PanelConfig> LoadPanelConfig(const std::string& path, SourceError* error);

// Whether a panel file is a configuration rather than the bench's own panel text: a `.cfg`
// name, or a first meaningful line that opens a section.
bool LooksLikePanelConfig(const std::string& path, std::string_view text);

}  // namespace bench
