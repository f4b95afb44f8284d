// A panel file of either form: the bench's own panel text, or one window of an aircraft's
// panel configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/panel.h"
#include "bench/panel_config.h"

namespace bench {

struct PanelFile {
  PanelLayout layout;
  std::optional<PanelConfig> config;  // when the file is a configuration
  int window = -1;                    // the index in config->windows the layout shows
  // Why the window's background could not be read, when the caller let it be drawn on the
  // panel colour instead (report checks the gauges all the same).
  std::string background_problem;

  const ConfigWindow* Window() const {
    return config && window >= 0 ? &config->windows[static_cast<size_t>(window)] : nullptr;
  }
  // "1280 x 1010, height from the background": the size the window is drawn at and where
  // it came from.
  std::string SizeText() const;
};

// The layout of one window of a configuration: its gauges by module name, laid out as the
// simulator lays them out, at the window's size when the configuration gives one.
PanelLayout WindowLayout(const PanelConfig& config, const ConfigWindow& window);

struct PanelFileOptions {
  std::string window;  // of a configuration: number, ident, WindowNN, number:N or ident:X
  // A background that cannot be read leaves the window on the panel colour, with the reason
  // in background_problem, instead of stopping.
  bool background_may_fail = false;
};

// Reads a panel file of either form; of a configuration, `options.window` (empty: the first
// 2D window) is the panel. Into `errors`: every error found (all of a configuration's at
// once). `notes`, when given, gets what the caller should tell the user: the other windows
// there are, and a --window value that named two windows.
std::optional<PanelFile> LoadAnyPanel(const std::string& path, const PanelFileOptions& options,
                                      std::vector<SourceError>* errors,
                                      std::vector<std::string>* notes);
// The same with the first error only.
std::optional<PanelFile> LoadAnyPanel(const std::string& path, const std::string& window,
                                      SourceError* error, std::vector<std::string>* notes);

// One window of a read configuration, its background read from beside the configuration.
std::optional<PanelFile> OpenConfigWindow(const PanelConfig& config, size_t index,
                                          bool background_may_fail, SourceError* error);

// What a configuration holds besides its windows: one line per section the bench does not
// draw, with its line and gauge lines; for a file without a 2D window, that it has none.
std::vector<std::string> NotDrawnSections(const PanelConfig& config);

}  // namespace bench
