// panelbench report [DIR]: what every module of a folder holds.
#include <filesystem>
#include <iostream>

#include "bench/report.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

constexpr int kReportUpdates = 3;

struct ReportFlags {
  std::string folder = GAUGE_DIST_DIR;
  std::string updates = std::to_string(kReportUpdates);
};

int Report(const ReportFlags& flags) {
  std::error_code code;
  if (!std::filesystem::is_directory(flags.folder, code)) {
    std::cerr << flags.folder << ": no such folder\n";
    return 1;
  }
  return bench::ReportFolder(flags.folder, static_cast<int>(Number(flags.updates)), std::cout) == 0 ? 0 : 1;
}

}  // namespace

Command AddReport(CLI::App& app) {
  auto flags = std::make_shared<ReportFlags>();
  CLI::App* report = app.add_subcommand("report", "describe every gauge module of a folder");
  report->add_option("DIR", flags->folder, "folder of native modules")->capture_default_str();
  report->add_option("--updates", flags->updates, "updates run before reporting")
      ->capture_default_str()
      ->check(NumberFrom(0, 100000, true));
  return {report, [flags] { return Report(*flags); }};
}

}  // namespace panelbench
