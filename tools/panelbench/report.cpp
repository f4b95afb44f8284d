// panelbench report [DIR]: what every module of a folder holds.
#include <filesystem>
#include <iostream>

#include "bench/counted.h"
#include "bench/panel_check.h"
#include "bench/report.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

// Only the default for --updates. It is turned into text below because the flag is kept as typed
// until Report converts it.
constexpr int kReportUpdates = 3;

// Serves two modes. With panel empty, Report describes folder after the given updates. With panel
// set, only panel, window and modules count, and folder and updates are ignored.
struct ReportFlags {
  std::string folder = GAUGE_DIST_DIR;
  std::string updates = std::to_string(kReportUpdates);
  std::string panel;    // a panel to check instead of a folder to describe
  std::string window;
  std::string modules = GAUGE_DIST_DIR;
};

// The windows and unused keys of a configuration, each listed once.
void ListConfiguration(const bench::PanelConfig* config) {
  // A panel that did not come from a configuration arrives here as null and lists nothing.
  if (!config) return;
  const std::string& path = config->file;
  for (const bench::ConfigWindow& window : config->windows) {
    std::cout << window.Label() << ": " << bench::Counted(window.gauges.size(), "gauge");
    if (window.width > 0) std::cout << ", " << window.width << "x" << window.height;
    if (!window.background.empty()) std::cout << ", background " << window.background;
    std::cout << (window.visible ? "" : ", hidden") << "\n";
  }
  for (const bench::ConfigKey& key : config->unused) {
    std::cout << path << ":" << key.line << ": [" << key.section << "] " << key.key
              << " is not used by the bench\n";
  }
}

// Fills a PanelChoice by hand, since report registers its own flags, and lets Layout resolve the
// file and window. Returns 2 when there is no layout, 1 when the check finds problems and 0 when
// it finds none.
int ReportPanel(const ReportFlags& flags) {
  PanelChoice choice;
  choice.panel_file = flags.panel;
  choice.window = flags.window;
  choice.modules = flags.modules;
  const auto file = choice.Layout();
  if (!file) return 2;
  ListConfiguration(file->config ? &*file->config : nullptr);
  // Declared before the panel, so that it is destroyed after the panel built on it.
  bench::PanelHost host;
  bench::Panel panel(host, file->layout, flags.modules);
  // The gauges are started before the check, so CheckPanel sees a running panel. No update is
  // stepped here, which is why --updates has no effect with --panel.
  host.StartAll();
  const std::vector<std::string> problems =
      bench::CheckPanel(panel, file->layout, flags.modules, file->Window());
  for (const std::string& problem : problems) std::cout << problem << "\n";
  std::cout << (problems.empty() ? "no problems found" : bench::Counted(problems.size(), "problem"))
            << " in " << (file->Window() ? file->Window()->Label() : flags.panel) << "\n";
  return problems.empty() ? 0 : 1;
}

int Report(const ReportFlags& flags) {
  if (!flags.panel.empty()) return ReportPanel(flags);
  std::error_code code;
  // The error_code overload makes a failed lookup return false instead of throwing, so a path that
  // cannot be examined ends here too, with status 2.
  if (!std::filesystem::is_directory(flags.folder, code)) {
    std::cerr << flags.folder << ": no such folder\n";
    return 2;
  }
  // Any nonzero result from ReportFolder becomes status 1. The cast to int cannot overflow because
  // the option accepts at most 100000.
  return bench::ReportFolder(flags.folder, static_cast<int>(Number(flags.updates)), std::cout) == 0 ? 0 : 1;
}

}  // namespace

Command AddReport(CLI::App& app) {
  // The options below keep references to these fields, and parsing writes to them after this
  // function has returned. The lambda's copy of the shared pointer keeps them alive until the
  // command has run.
  auto flags = std::make_shared<ReportFlags>();
  CLI::App* report = app.add_subcommand("report", "describe every gauge module of a folder");
  report->add_option("DIR", flags->folder, "folder of native modules")->capture_default_str();
  report->add_option("--updates", flags->updates, "updates run before reporting")
      ->capture_default_str()
      ->check(NumberFrom(0, 100000, true));
  report->add_option("--panel", flags->panel,
                     "check a panel (a panel text or an aircraft panel configuration) instead");
  report->add_option("--window", flags->window, "the window of a configuration, by number or ident");
  report->add_option("--modules", flags->modules, "folder of modules for --panel")->capture_default_str();
  return {report, [flags] { return Report(*flags); }};
}

}  // namespace panelbench
