// The build's list of gauges, as the bench reads it: each gauge of GAUGE_FOLDERS
// (gauges/CMakeLists.txt) with its folder and its module's name, in the list's order. The
// build writes it (gauge_list.txt of the build folder); nothing else names the gauges.
//
// What follows from the list: the simulator variables the gauges read, each declared once in
// the folder of a gauge that reads it (variables.txt); the gauges the default panel shows;
// and the release readme's gauges.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/panel.h"
#include "bench/variables.h"

namespace bench {

struct ListedGauge {
  std::string folder;  // from the source root: "gauges/dials/brake"
  std::string name;    // the module's name
  std::string about;   // the folder's about.txt, empty when it has none
};

// The list this bench was built with, or the one the environment names in GAUGE_LIST.
std::filesystem::path GaugeListFile();
// The source tree the list's folders are in.
std::filesystem::path GaugeSourceDir();

// The gauges of a list file, in its order, each with its about.txt from `source_dir`. On
// failure returns empty and sets `error` (file and line).
std::optional<std::vector<ListedGauge>> ReadGaugeList(const std::filesystem::path& list_file,
                                                      const std::filesystem::path& source_dir,
                                                      std::string* error);

// The variables one gauge folder declares in its variables.txt, one a line:
//   TOKEN | NAME | LABEL | UNIT | SCALE | LOW | HIGH | STEP [| OVER]
// SCALE is the unit per raw value, a number or a quotient of numbers ("1/16384"); OVER is
// the token of the variable this one is measured over. A folder without the file declares
// none. On failure returns empty and sets `error` (file and line).
std::optional<std::vector<KnownVariable>> ReadVariableFile(const std::filesystem::path& path,
                                                          std::string* error);

// Every variable the listed gauges declare, by token. A token declared twice, or a file that
// does not read, is left out and said in `problems`.
std::vector<KnownVariable> ListedVariables(const std::vector<ListedGauge>& gauges,
                                           const std::filesystem::path& source_dir,
                                           std::vector<std::string>* problems);

// Adds to `layout` each listed gauge it does not place, in a row below the placed ones, with
// its module from `modules`. A listed gauge that cannot be placed (no module, or one that does
// not load) is left off with a note saying why; so is every gauge placed, with where.
void PlaceListedGauges(PanelLayout& layout, const std::vector<ListedGauge>& gauges,
                       const std::filesystem::path& modules, std::vector<std::string>* notes);

// The default panel file of the source tree (panels/default.panel).
std::filesystem::path DefaultPanelFile();

// The default panel completed with every gauge of the build's list (PlaceListedGauges),
// notes said in `notes`; a list that does not read is a note too.
void CompleteDefaultPanel(PanelLayout& layout, const std::filesystem::path& modules,
                          std::vector<std::string>* notes);

}  // namespace bench
