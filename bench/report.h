// A readable report of loaded gauges: what a panel builder wants to see before placing one.
#pragma once

#include <chrono>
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

// Each contract violation the host recorded as a line "contract: GAUGE: WHAT", then how
// many more there were beyond those it keeps.
void WriteViolations(const PanelHost& host, std::ostream& out);

// Clicks the middle of every area of the gauge that runs a handler, so that its description
// learns what each handler sends; the key events sent are dropped.
void ClickEveryArea(PanelHost& host, GaugeInstance& gauge);

struct ReportOptions {
  int updates = 1;
  std::chrono::milliseconds limit{60'000};  // per module
};

// Reports every module of `folder`, each in its own child process with its own host:
// loaded, installed, initialized, run `updates` updates and reported; then the modules that
// failed to load (with the check that refused them) and those whose process crashed or hung
// (with the signal or the time limit, and the stage it reached). Returns the number of
// modules that failed to load, broke the contract, crashed or hung.
int ReportFolder(const std::filesystem::path& folder, const ReportOptions& options,
                 std::ostream& out);
int ReportFolder(const std::filesystem::path& folder, int updates, std::ostream& out);

}  // namespace bench
