// The readme for panel builders, made from the shipped modules themselves: each gauge's
// size, nominal width, inputs with their units, mouse areas and key events come from its
// description as the host learns it (core/gauge_description.h). The words are written by
// hand: the frame of the readme in tools/release/README.in, and in each gauge's folder
// about.txt, whose first line says what the gauge is and whose other lines are its notes.
//
// The gauges and their order are the build's gauge list (bench/gauge_list.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/gauge_list.h"

namespace bench {

// The gauges of the build's list, in its order, with their folders in `source_dir`. On
// failure returns empty and sets `error`.
std::optional<std::vector<ListedGauge>> ListGauges(const std::filesystem::path& source_dir,
                                                   std::string* error,
                                                   const std::filesystem::path& list_file = GaugeListFile());

struct ReadmeOptions {
  std::filesystem::path source_dir;  // holds gauges/, tools/release/README.in, panels/
  std::filesystem::path modules;     // the modules described (dist/win32)
  std::filesystem::path pictures;    // where NAME.png of each gauge goes; empty for none
  std::filesystem::path gauge_list = GaugeListFile();
};

// The readme text (with @VERSION@ left for the release to fill in). On failure returns
// empty and sets `error`: a gauge of the list without its module, a module that will not
// load, a template that cannot be read.
std::optional<std::string> ReleaseReadme(const ReadmeOptions& options, std::string* error);

// README.md's tables of the gauges, in the list's order: each gauge's name and what it is
// (its about.txt's first line); and their pictures, NAME.png in `picture_dir` (a path
// relative to README.md), four to a row.
std::string MarkdownGaugeTable(const std::vector<ListedGauge>& gauges);
std::string MarkdownPictureTable(const std::vector<ListedGauge>& gauges,
                                 const std::string& picture_dir);

}  // namespace bench
