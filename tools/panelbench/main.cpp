// panelbench: load gauge modules, report on them, render, hear, script and replay a panel.
//
//   panelbench report [DIR]                 what every module of a folder holds
//   panelbench render -o panel.png          one picture of a panel (or --gauge NAME)
//   panelbench run SCENARIO --out DIR       a scripted run: trace, frames, contact sheet
//   panelbench check SCENARIO --reference DIR   the run against a stored one
//   panelbench demo                         the demo flight on the default panel
//   panelbench validate FILE.gau...         named checks of 32-bit gauge modules
#include <CLI/CLI.hpp>

#include <iostream>
#include <set>

#include "bench/report.h"
#include "bench/run.h"
#include "bench/demo.h"
#include "bench/validate.h"

namespace {

constexpr int kReportUpdates = 3;

struct PanelChoice {
  std::string panel_file = std::string(GAUGE_SOURCE_DIR) + "/panels/default.panel";
  std::string modules = GAUGE_DIST_DIR;
  bool mouse_overlay = false;
  bool calibration_overlay = false;

  void AddTo(CLI::App* command) {
    command->add_option("--panel", panel_file, "panel file placing the gauges")->capture_default_str();
    command->add_option("--modules", modules, "folder of native modules")->capture_default_str();
    command->add_flag("--mouse", mouse_overlay, "overlay mouse rectangles, cursors and key events");
    command->add_flag("--calibration", calibration_overlay, "overlay every needle's calibration points");
  }
  bench::RenderOptions Render() const {
    return {.mouse_overlay = mouse_overlay, .calibration_overlay = calibration_overlay};
  }
};

// Loads the panel file into `host`; prints the error and returns null when it is malformed.
std::unique_ptr<bench::Panel> OpenPanel(bench::PanelHost& host, const PanelChoice& choice) {
  bench::SourceError error;
  const auto layout = bench::LoadPanelFile(choice.panel_file, &error);
  if (!layout) {
    std::cerr << error.Text() << "\n";
    return nullptr;
  }
  auto panel = std::make_unique<bench::Panel>(host, *layout, choice.modules);
  for (const bench::PanelSlot& slot : panel->slots()) {
    if (!slot.gauge) std::cerr << "note: " << slot.placement.module << " is shown empty: " << slot.error << "\n";
  }
  return panel;
}

void PrintViolations(const bench::PanelHost& host) {
  for (const bench::Violation& violation : host.violations()) {
    std::cerr << "contract: " << violation.gauge << ": " << violation.what << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"panelbench: preview, script and check gauge modules on a simulated panel.\n"
               "Runs use a simulated clock and no randomness: the same inputs give the same run."};
  app.require_subcommand(1);

  // ---- report
  std::string report_folder = GAUGE_DIST_DIR;
  int report_updates = kReportUpdates;
  CLI::App* report = app.add_subcommand("report", "describe every gauge module of a folder");
  report->add_option("DIR", report_folder, "folder of native modules")->capture_default_str();
  report->add_option("--updates", report_updates, "updates run before reporting")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));

  // ---- render
  PanelChoice render_choice;
  std::string render_output = "panel.png";
  std::string render_gauge;
  std::vector<std::string> render_sets;
  int render_updates = 1;
  CLI::App* render = app.add_subcommand("render", "draw a panel or one gauge to a PNG");
  render_choice.AddTo(render);
  render->add_option("-o,--output", render_output, "PNG file to write")->capture_default_str();
  render->add_option("--gauge", render_gauge, "draw only this gauge of the module folder");
  render->add_option("--set", render_sets, "TOKEN=VALUE before the updates, e.g. 0x9B=650*16384");
  render->add_option("--updates", render_updates, "updates before drawing")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));

  // ---- run and check
  PanelChoice run_choice;
  std::string scenario_file;
  bench::RunOptions run_options;
  std::string run_out = "out/run";
  std::string reference;
  bench::CheckTolerance tolerance;
  const auto add_run_options = [&](CLI::App* command) {
    command->add_option("SCENARIO", scenario_file, "scenario file")->required();
    run_choice.AddTo(command);
    command->add_option("--rate", run_options.rate, "updates per second (default: the scenario's, else 18)");
    command->add_option("--every", run_options.frame_every, "a frame every N updates")
        ->check(CLI::Range(1, 1000000));
    command->add_option("--at", run_options.frame_times, "frames at these times (s)");
  };
  CLI::App* run = app.add_subcommand("run", "play a scenario on a panel and write its trace and frames");
  add_run_options(run);
  run->add_option("--out", run_out, "output folder")->capture_default_str();
  CLI::App* check = app.add_subcommand(
      "check", "play a scenario and compare its trace and frames with a stored run");
  add_run_options(check);
  check->add_option("--reference", reference, "folder of the stored run")->required();
  check->add_option("--tolerance", tolerance.channel, "per channel colour difference allowed")
      ->capture_default_str()
      ->check(CLI::Range(0, 255));
  check->add_option("--share", tolerance.pixel_share, "share of pixels allowed beyond it")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));

  // ---- demo
  bench::DemoOptions demo_options;
  demo_options.source_dir = GAUGE_SOURCE_DIR;
  demo_options.modules = GAUGE_DIST_DIR;
  CLI::App* demo = app.add_subcommand("demo", "fly the demo flight on the default panel");
  demo->add_option("--out", demo_options.out, "output folder")->capture_default_str();
  demo->add_option("--modules", demo_options.modules, "folder of native modules")->capture_default_str();

  // ---- validate
  std::vector<std::string> validate_files;
  bench::ValidateOptions validate_options;
  double validate_timeout = 60;
  CLI::App* validate = app.add_subcommand(
      "validate", "check 32-bit gauge modules: file shape, imports, instructions, records and an "
                  "emulated run; exit 0 when all pass, 1 when a check fails, 2 when a file is unreadable");
  validate->add_option("FILE", validate_files, "module files (.gau), or folders of them")->required();
  validate->add_option("--updates", validate_options.updates, "updates before the clicks and after")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  validate->add_option("--timeout", validate_timeout, "seconds each module may take")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));

  CLI11_PARSE(app, argc, argv);

  if (validate->parsed()) {
    validate_options.limit = std::chrono::milliseconds(static_cast<int64_t>(validate_timeout * 1000));
    return bench::RunValidate(validate_files, validate_options, std::cout);
  }

  if (report->parsed()) {
    return bench::ReportFolder(report_folder, report_updates, std::cout) == 0 ? 0 : 1;
  }

  if (render->parsed()) {
    bench::PanelHost host;
    std::unique_ptr<bench::Panel> panel;
    if (!render_gauge.empty()) {
      bench::PanelLayout layout;
      layout.file = render_choice.modules + "/(render)";
      layout.gauges.push_back({.module = render_gauge, .x = 0, .y = 0, .line = 0, .width = 0, .height = 0});
      panel = std::make_unique<bench::Panel>(host, layout, render_choice.modules);
      if (!panel->slots()[0].gauge) {
        std::cerr << render_gauge << ": " << panel->slots()[0].error << "\n";
        return 1;
      }
    } else {
      panel = OpenPanel(host, render_choice);
      if (!panel) return 1;
    }
    for (const std::string& setting : render_sets) {
      const size_t equals = setting.find('=');
      const auto token = equals == std::string::npos
                             ? std::nullopt
                             : bench::ParseInteger(setting.substr(0, equals), 1, 0xFFFFFFFFll);
      const auto value = equals == std::string::npos ? std::nullopt
                                                     : bench::ParseNumber(setting.substr(equals + 1));
      if (!token || !value) {
        std::cerr << "--set " << setting << ": expected TOKEN=VALUE, e.g. 0x9B=650*16384\n";
        return 1;
      }
      host.SetVariable(static_cast<uint32_t>(*token), *value);
    }
    host.StartAll();
    for (int i = 0; i < render_updates; ++i) host.Step();
    std::string error;
    if (!bench::RenderPanel(*panel, render_choice.Render()).WritePng(render_output, &error)) {
      std::cerr << error << "\n";
      return 1;
    }
    PrintViolations(host);
    host.KillAll();
    std::cout << "wrote " << render_output << "\n";
    return 0;
  }

  if (run->parsed() || check->parsed()) {
    bench::SourceError error;
    const auto scenario = bench::LoadScenarioFile(scenario_file, &error);
    if (!scenario) {
      std::cerr << error.Text() << "\n";
      return 1;
    }
    bench::PanelHost host;
    auto panel = OpenPanel(host, run_choice);
    if (!panel) return 1;
    run_options.render = run_choice.Render();
    run_options.out = run->parsed() ? std::filesystem::path(run_out) : std::filesystem::path();
    bench::PanelRun panel_run(*panel, *scenario, run_options);
    std::string failure;
    if (!panel_run.RunAll(&failure)) {
      std::cerr << failure << "\n";
      return 1;
    }
    PrintViolations(host);
    std::cout << panel_run.updates() << " updates at " << panel_run.rate() << "/s, "
              << panel_run.time() << " simulated seconds, seed " << scenario->seed << "\n";
    if (run->parsed()) {
      for (const std::string& file : panel_run.written()) std::cout << "wrote " << file << "\n";
      return 0;
    }
    const std::string difference = bench::CompareWithReference(panel_run, reference, tolerance);
    if (!difference.empty()) {
      std::cout << "DIFFERS from " << reference << ": " << difference << "\n";
      return 1;
    }
    std::cout << "matches " << reference << "\n";
    return 0;
  }

  if (demo->parsed()) return bench::RunDemo(demo_options, std::cout, std::cerr);
  return 0;
}
