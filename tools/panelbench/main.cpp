// panelbench: load gauge modules, report on them, render, hear, script and replay a panel.
#include <CLI/CLI.hpp>

#include <iostream>

#include "host/report.h"

namespace {

constexpr int kReportUpdates = 3;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"panelbench: preview, script and check gauge modules on a simulated panel"};
  app.require_subcommand(1);

  std::string report_folder = GAUGE_DIST_DIR;
  int report_updates = kReportUpdates;
  CLI::App* report = app.add_subcommand("report", "describe every gauge module of a folder");
  report->add_option("DIR", report_folder, "folder of native modules")
      ->capture_default_str();
  report->add_option("--updates", report_updates, "updates run before reporting")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));

  CLI11_PARSE(app, argc, argv);

  if (report->parsed()) {
    return bench::ReportFolder(report_folder, report_updates, std::cout) == 0 ? 0 : 1;
  }
  return 0;
}
