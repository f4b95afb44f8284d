// The readme for panel builders, made from the shipped modules themselves: each gauge's
// size, nominal width, mouse areas and key events come from its description as the host
// learns it (core/gauge_description.h); the inputs it really reads, what each click does and
// the pages it steps through from running it (bench/gauge_probe.h). The words are written by
// hand: the frame of the readme in tools/release/README.in, and in each gauge's folder
// about.txt: its first line says what the gauge is; "area N: ..." and "key 0xNNNN: ..."
// lines say what an area or key event is for, and must name ones the module has;
// "pages: area N, items: area M" names the areas to walk its pages and items by; the other
// lines are its notes. The readme's example is the sample aircraft's panel.cfg, whole.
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
  std::filesystem::path source_dir;  // holds gauges/, tools/release/README.in, panels/sample_aircraft/
  std::filesystem::path modules;     // the modules described (dist/win32)
  std::filesystem::path pictures;    // where NAME.png of each gauge goes; empty for none
  std::filesystem::path gauge_list = GaugeListFile();
};

// The readme text (with @VERSION@ and @SOURCE@ left for the release to fill in). On failure
// returns empty and sets `error`: a gauge of the list without its module, a module that will
// not load or breaks the contract while probed, an about.txt line naming what the module
// lacks, a template or example panel that cannot be read.
std::optional<std::string> ReleaseReadme(const ReadmeOptions& options, std::string* error);

// README.md's tables of the gauges, in the list's order: each gauge's name and what it is
// (its about.txt's first line); and their pictures, NAME.png in `picture_dir` (a path
// relative to README.md), four to a row.
std::string MarkdownGaugeTable(const std::vector<ListedGauge>& gauges);
std::string MarkdownPictureTable(const std::vector<ListedGauge>& gauges,
                                 const std::string& picture_dir);

}  // namespace bench
