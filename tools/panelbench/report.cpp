// panelbench report [DIR]: what every module of a folder holds.
#include <filesystem>
#include <iostream>
#include <map>

#include "bench/counted.h"
#include "bench/panel_check.h"
#include "bench/panel_file.h"
#include "bench/report.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

constexpr int kReportUpdates = 3;

struct ReportFlags {
  std::string folder = GAUGE_DIST_DIR;
  std::string updates = std::to_string(kReportUpdates);
  std::string panel;    // a panel to check instead of a folder to describe
  std::string window;
  std::string modules = GAUGE_DIST_DIR;
};

// Checks one panel layout in a host of its own; prints its problems and returns how many.
size_t CheckLayout(const bench::PanelLayout& layout, const std::string& modules) {
  bench::PanelHost host;
  bench::Panel panel(host, layout, modules);
  host.StartAll();
  const std::vector<std::string> problems = bench::CheckPanel(panel, layout, modules);
  for (const std::string& problem : problems) std::cout << problem << "\n";
  host.KillAll();
  return problems.size();
}

// "Window00 (MAIN_PANEL): 8 gauges, 1280 x 1010, height from the background, ..."
std::string WindowHeading(const bench::PanelFile& file) {
  const bench::ConfigWindow& window = *file.Window();
  std::string heading = window.Label() + ": " + bench::Counted(window.gauges.size(), "gauge") +
                        ", " + file.SizeText();
  heading += window.background.empty() ? ", no background" : ", background " + window.background;
  if (!window.visible) heading += ", hidden";
  return heading;
}

// Idents written on more than one window: --window takes the first.
std::vector<std::string> DuplicateIdents(const bench::PanelConfig& config) {
  std::vector<std::string> problems;
  std::map<std::string, const bench::ConfigWindow*> first;
  for (const bench::ConfigWindow& window : config.windows) {
    if (window.ident.empty()) continue;
    const auto [earlier, added] = first.try_emplace(bench::LowerCase(window.ident), &window);
    if (added) continue;
    problems.push_back(config.file + ":" + std::to_string(window.line) + ": " + window.Label() +
                       " has the ident " + bench::Shown(window.ident) + " of " +
                       earlier->second->Label() + " (line " + std::to_string(earlier->second->line) +
                       "); --window " + bench::Shown(window.ident) + " takes the first");
  }
  return problems;
}

// Keys the bench does not use, once each, with how many lines carry them and the first.
void ListUnusedKeys(const bench::PanelConfig& config) {
  std::vector<std::vector<const bench::ConfigKey*>> keys;  // each key's lines, in file order
  std::map<std::string, size_t> index;
  for (const bench::ConfigKey& key : config.unused) {
    const auto [at, added] = index.try_emplace(bench::LowerCase(key.key), keys.size());
    if (added) keys.emplace_back();
    keys[at->second].push_back(&key);
  }
  for (const std::vector<const bench::ConfigKey*>& lines : keys) {
    const bench::ConfigKey& first = *lines.front();
    std::cout << config.file << ":" << first.line << ": " << bench::Shown(first.key)
              << " is not used by the bench";
    if (lines.size() > 1) std::cout << " (" << lines.size() << " lines, the first here)";
    std::cout << "\n";
  }
}

int ReportConfiguration(const bench::PanelConfig& config, const ReportFlags& flags) {
  for (const std::string& line : bench::NotDrawnSections(config)) std::cout << line << "\n";
  if (config.windows.empty()) return 0;  // said above: nothing 2D to check
  std::vector<size_t> chosen;
  if (flags.window.empty()) {
    for (size_t i = 0; i < config.windows.size(); ++i) chosen.push_back(i);
  } else {
    const bench::WindowChoice choice = config.Choose(flags.window);
    if (!choice.window) {
      std::cerr << config.file << ": " << choice.error << "\n";
      return kUnreadable;
    }
    if (!choice.warning.empty()) std::cerr << "note: --window " << choice.warning << "\n";
    chosen.push_back(static_cast<size_t>(choice.window - config.windows.data()));
  }
  size_t total = 0;
  if (flags.window.empty()) {
    // A file-wide problem, checked with the whole file; --window says it of the one it names.
    const std::vector<std::string> idents = DuplicateIdents(config);
    for (const std::string& problem : idents) std::cout << problem << "\n";
    total += idents.size();
  }
  for (size_t index : chosen) {
    bench::SourceError error;
    const auto file = bench::OpenConfigWindow(config, index, true, &error);
    if (!file) {
      // Only a background whose size cannot be taken stops a window here.
      std::cout << "\n" << config.windows[index].Label() << "\n" << error.Text() << "\n";
      ++total;
      continue;
    }
    std::cout << "\n" << WindowHeading(*file) << "\n";
    size_t problems = 0;
    if (!file->background_problem.empty()) {
      std::cout << config.file << ":" << file->Window()->line << ": the background "
                << file->background_problem << "; the gauges are checked all the same\n";
      ++problems;
    }
    for (const bench::ConfigGauge& gauge : file->Window()->gauges) {
      if (gauge.parameter.empty()) continue;
      std::cout << config.file << ":" << gauge.line << ": " << bench::Shown(gauge.Label())
                << " takes the parameter '" << bench::Shown(gauge.parameter) << "'\n";
    }
    problems += CheckLayout(file->layout, flags.modules);
    std::cout << (problems == 0 ? "no problems found" : bench::Counted(problems, "problem")) << " in "
              << file->Window()->Label() << "\n";
    total += problems;
  }
  std::cout << "\n";
  ListUnusedKeys(config);
  std::cout << (total == 0 ? "no problems found" : bench::Counted(total, "problem") + " in all")
            << " in " << bench::Counted(chosen.size(), "window") << " of " << config.file << "\n";
  return total == 0 ? 0 : kProblemsFound;
}

int ReportPanel(const ReportFlags& flags) {
  if (const std::string problem = bench::ModuleFolderProblem(flags.modules); !problem.empty()) {
    std::cerr << "--modules " << problem << "\n";
    return kUnreadable;
  }
  bench::SourceError error;
  const auto text = bench::ReadTextFile(flags.panel, &error);
  if (!text) {
    std::cerr << error.Text() << "\n";
    return kUnreadable;
  }
  if (bench::LooksLikePanelConfig(flags.panel, *text)) {
    std::vector<bench::SourceError> errors;
    const auto config = bench::ParsePanelConfig(*text, flags.panel, &errors);
    for (const bench::SourceError& each : errors) std::cerr << each.Text() << "\n";
    if (!config) return kUnreadable;
    return ReportConfiguration(*config, flags);
  }
  PanelChoice choice;
  choice.panel_file = flags.panel;
  choice.window = flags.window;
  choice.modules = flags.modules;
  const auto file = choice.Layout();
  if (!file) return kUnreadable;
  const size_t problems = CheckLayout(file->layout, flags.modules);
  std::cout << (problems == 0 ? "no problems found" : bench::Counted(problems, "problem")) << " in "
            << flags.panel << "\n";
  return problems == 0 ? 0 : kProblemsFound;
}

int Report(const ReportFlags& flags) {
  if (!flags.panel.empty()) return ReportPanel(flags);
  std::error_code code;
  if (!std::filesystem::is_directory(flags.folder, code)) {
    std::cerr << flags.folder << ": no such folder\n";
    return kUnreadable;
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
  report->add_option("--panel", flags->panel,
                     "check a panel (a panel text or an aircraft panel configuration) instead");
  report->add_option("--window", flags->window,
                     "check only this window of a configuration (default: every window): "
                     "Window01, number:1, ident:MAIN_PANEL, or a bare number or ident");
  report->add_option("--modules", flags->modules, "folder of modules for --panel")->capture_default_str();
  return {report, [flags] { return Report(*flags); }};
}

}  // namespace panelbench
