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
                             .line = gauge.line, .width = gauge.width, .height = gauge.height,
                             .scales = true});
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
    auto image = LoadBackground(background, &why);
    if (!image) {
      if (error) *error = {path, chosen->line, 0, chosen->Label() + " file=: " + why};
      return std::nullopt;
    }
    file.layout.background = std::make_shared<const Image>(std::move(*image));
    // The window takes the background's size where the configuration gives none.
    const Image& picture = *file.layout.background;
    if (file.layout.width == 0) file.layout.width = picture.width;
    if (file.layout.height == 0) {
      file.layout.height = chosen->width > 0 ? picture.height * chosen->width / picture.width
                                             : picture.height;
    }
  }
  if (notes) {
    if (config->windows.size() > 1) {
      notes->push_back(path + ": showing " + chosen->Label() + " of " + windows +
                       " (--window chooses)");
    }
  }
  return file;
}

}  // namespace bench
