// Fuzz target for the aircraft panel configuration reader and the window background decoder:
// any text gives either a configuration within the bench's bounds or every error it holds,
// each naming where, and any bytes either a background of a size the bench accepts or a
// reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/panel_background.h"
#include "bench/panel_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  const auto background = bench::DecodeBackground({data, size}, &why);
  if (!background && why.empty()) abort();
  if (background && (background->width > bench::kLargestPanelSide ||
                     background->height > bench::kLargestPanelSide ||
                     background->pixels.size() !=
                         static_cast<size_t>(background->width) * background->height)) {
    abort();
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<bench::SourceError> errors;
  const auto config = bench::ParsePanelConfig(text, "fuzz.cfg", &errors);
  if (!config) {
    // Every error the reader found, each placed; a bounded number of them.
    if (errors.empty() || errors.size() > 64) abort();
    for (const bench::SourceError& error : errors) {
      if (error.message.empty() || error.line < 1 || error.column < 1) abort();
      // Messages are cut, never the input echoed at length.
      if (error.message.size() > 1024) abort();
    }
    return 0;
  }
  if (!errors.empty()) abort();
  for (const bench::ConfigSection& section : config->other_sections) {
    if (section.line < 1 || section.gauge_lines < 0 || section.gauge_lines > section.keys) abort();
  }
  for (const bench::ConfigWindow& window : config->windows) {
    if (window.width < 0 || window.width > bench::kLargestPanelSide) abort();
    if (window.height < 0 || window.height > bench::kLargestPanelSide) abort();
    for (const bench::ConfigGauge& gauge : window.gauges) {
      if (gauge.width < 0 || gauge.width > bench::kLargestPanelSide) abort();
      if (gauge.height < 0 || gauge.height > bench::kLargestPanelSide) abort();
      if (gauge.module().empty() || gauge.name.empty()) abort();
    }
    // Every way of naming a window finds one, or says why not; never both or neither.
    for (const std::string& wanted : {window.ident, "ident:" + window.ident,
                                      "number:" + std::to_string(window.number),
                                      "Window" + std::to_string(window.number)}) {
      const bench::WindowChoice choice = config->Choose(wanted);
      if ((choice.window == nullptr) == choice.error.empty()) abort();
    }
    if (config->Choose("number:" + std::to_string(window.number)).window == nullptr) abort();
  }
  return 0;
}
