#include "bench/panel_file.h"

#include <filesystem>

#include "bench/panel_background.h"

namespace bench {

PanelLayout WindowLayout(const PanelConfig& config, const ConfigWindow& window) {
  PanelLayout layout;
  layout.file = config.file;
  layout.width = window.width;
  layout.height = window.height;
  for (const ConfigGauge& gauge : window.gauges) {
    layout.gauges.push_back({.module = gauge.module(), .x = gauge.x, .y = gauge.y,
                             .line = gauge.line, .width = gauge.width, .height = gauge.height});
  }
  return layout;
}

std::optional<PanelFile> LoadAnyPanel(const std::string& path, const std::string& window,
                                      SourceError* error, std::vector<std::string>* notes) {
  const auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  if (!LooksLikePanelConfig(path, *text)) {
    if (!window.empty()) {
      if (error) *error = {path, 0, 0, "--window chooses a window of a panel configuration; "
                                       "this is a panel text"};
      return std::nullopt;
    }
    auto layout = ParsePanel(*text, path, error);
    if (!layout) return std::nullopt;
    return PanelFile{.layout = std::move(*layout)};
  }
  const auto config = ParsePanelConfig(*text, path, error);
  if (!config) return std::nullopt;
  std::string windows;
  for (const ConfigWindow& each : config->windows) {
    windows += (windows.empty() ? "" : ", ") + each.Label();
  }
  if (config->windows.empty()) {
    if (error) *error = {path, 0, 0, "no [WindowNN] section: the configuration has no window"};
    return std::nullopt;
  }
  const ConfigWindow* chosen = window.empty() ? &config->windows.front() : config->Find(window);
  if (!chosen) {
    if (error) *error = {path, 0, 0, "no window '" + Shown(window) + "'; the windows are " + windows};
    return std::nullopt;
  }
  if (chosen->gauges.empty()) {
    if (error) *error = {path, chosen->line, 0, chosen->Label() + " places no gauge"};
    return std::nullopt;
  }
  PanelFile file{.layout = WindowLayout(*config, *chosen), .config = config,
                 .window = static_cast<int>(chosen - config->windows.data())};
  if (!chosen->background.empty()) {
    // Checked now, so that a missing or unreadable background stops before any module loads.
    const std::string background =
        (std::filesystem::path(path).parent_path() / chosen->background).string();
    std::string why;
    const auto image = LoadBackground(background, &why);
    if (!image) {
      if (error) *error = {path, chosen->line, 0, chosen->Label() + " file=: " + why};
      return std::nullopt;
    }
    // The window takes the background's size where the configuration gives none.
    if (file.layout.width == 0) file.layout.width = image->width;
    if (file.layout.height == 0) {
      file.layout.height = chosen->width > 0 ? image->height * chosen->width / image->width
                                             : image->height;
    }
  }
  if (notes) {
    if (config->windows.size() > 1) {
      notes->push_back(path + ": showing " + chosen->Label() + " of " + windows +
                       " (--window chooses)");
    }
    if (!chosen->background.empty()) {
      notes->push_back(path + ":" + std::to_string(chosen->line) + ": the background " +
                       chosen->background + " is not drawn yet; the gauges stand on the panel colour");
    }
    for (const ConfigGauge& gauge : chosen->gauges) {
      if (gauge.width > 0) {
        notes->push_back(path + ":" + std::to_string(gauge.line) + ": " + gauge.name +
                         " is drawn at its own size; scaling to a given width is not done yet");
      }
    }
  }
  return file;
}

}  // namespace bench
