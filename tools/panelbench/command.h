// What the commands share: how each one joins the command line, the panel options, and the
// number options read as scenario numbers are.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench/panel.h"
#include "bench/panel_file.h"
#include "bench/render.h"

namespace panelbench {

// A command: its subcommand of the app, and what runs when the command line names it. The
// command's options live in `run`.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

Command AddReport(CLI::App& app);
Command AddRender(CLI::App& app);
Command AddRun(CLI::App& app);
Command AddCheck(CLI::App& app);
Command AddDemo(CLI::App& app);
Command AddView(CLI::App& app);
Command AddValidate(CLI::App& app);
Command AddEdit(CLI::App& app);

struct PanelChoice {
  std::string panel_file = std::string(GAUGE_SOURCE_DIR) + "/panels/default.panel";
  std::string modules = GAUGE_DIST_DIR;
  std::string window;  // of a panel configuration, by number or ident
  bool mouse_overlay = false;
  bool calibration_overlay = false;
  bool values_overlay = false;
  bool show_missing = false;
  bool strict = false;  // a gauge whose module fails to load is an error, not an empty box
  int scale = 1;

  void AddTo(CLI::App* command);
  void AddStrictTo(CLI::App* command);
  // The panel file read in either form, with its notes printed; empty after printing why not
  // (every error of a configuration at once).
  std::optional<bench::PanelFile> Layout() const;
  bench::RenderOptions Render() const {
    return {.mouse_overlay = mouse_overlay, .calibration_overlay = calibration_overlay,
            .values_overlay = values_overlay, .scale = scale};
  }
};

// Exit codes of every command that reads panels: problems found in what was read, and input
// that could not be read (a missing file, a folder, a refused line) or a malformed argument.
inline constexpr int kProblemsFound = 1;
inline constexpr int kUnreadable = 2;

// The module folder is there, and so is every gauge the panel names, unless asked to show
// the missing ones as empty boxes; else prints why and sets `status` (kUnreadable for the
// folder, kProblemsFound for a gauge).
bool PanelModulesThere(const bench::PanelLayout& layout, const PanelChoice& choice,
                       int* status = nullptr);

// Loads the panel file into `host`; prints the error, sets `status` and returns null when it
// cannot be read, names a gauge no module provides (PanelModulesThere) or a gauge its module
// does not hold (a FILE!NAME line the simulator would show nothing for), or, with --strict,
// when a module that is there fails to load.
std::unique_ptr<bench::Panel> OpenPanel(bench::PanelHost& host, const PanelChoice& choice,
                                        int* status = nullptr);

// How many gauges of a panel are drawn as empty boxes for a reason other than
// --show-missing (a module placed twice, one that failed to load); OpenPanel said why.
int EmptyForAReason(const bench::Panel& panel, const PanelChoice& choice);

// "; 1 of 8 gauges failed to load (drawn as an empty box)" for the summary line, or "" when
// every module that is there loaded.
std::string LoadFailures(const bench::Panel& panel);

// A numeric flag read as scenario numbers are: decimal, 0x hexadecimal or a product, never
// NaN or an infinity. The option holds the text; Number() reads it after the parse.
CLI::Validator NumberFrom(double low, double high, bool whole);
double Number(const std::string& text);
CLI::Validator NotEmpty();

}  // namespace panelbench
