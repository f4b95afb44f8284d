// A readable report of loaded gauges: what a panel builder wants to see before placing one.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bench/host_types.h"

namespace bench {

// Module files of a folder that the host can load (".so" on this platform), sorted by name.
std::vector<std::filesystem::path> ModuleFiles(const std::filesystem::path& folder);
// The same, and into `problems` one line for each entry that looks like a module but cannot
// be loaded (not a regular file, a symlink loop) and for a folder that cannot be listed.
std::vector<std::filesystem::path> ModuleFiles(const std::filesystem::path& folder,
                                               std::vector<std::string>* problems);

// One gauge: name, size, elements with kinds, values and texts, mouse areas, resources and
// the contract violations the host recorded for it.
void WriteGaugeReport(const PanelHost& host, const GaugeInstance& gauge, std::ostream& out);

// Loads every module of `folder` into one host, installs and initializes them, runs
// `updates` updates and reports each gauge, then the modules that failed to load.
// Returns the number of modules that failed to load or broke the contract.
int ReportFolder(const std::filesystem::path& folder, int updates, std::ostream& out);

}  // namespace bench
