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

  const ConfigWindow* Window() const {
    return config && window >= 0 ? &config->windows[static_cast<size_t>(window)] : nullptr;
  }
};

// The layout of one window of a configuration: its gauges by module name, at the window's
// size when the configuration gives one.
PanelLayout WindowLayout(const PanelConfig& config, const ConfigWindow& window);

// Reads a panel file of either form; of a configuration, `window` (number or ident; empty:
// the first) is the panel. `notes`, when given, gets what the caller should tell the user:
// the other windows there are, and what of the window the bench does not draw.
std::optional<PanelFile> LoadAnyPanel(const std::string& path, const std::string& window,
                                      SourceError* error, std::vector<std::string>* notes);

}  // namespace bench
