// panelbench: load gauge modules, report on them, render, hear, script and replay a panel.
//
//   panelbench report [DIR]                 what every module of a folder holds
//   panelbench render -o panel.png          one picture of a panel (or --gauge NAME)
//   panelbench run SCENARIO --out DIR       a scripted run: trace, frames, contact sheet
//   panelbench check SCENARIO --reference DIR|TRACE   the run against a stored one
//   panelbench demo                         the demo flight on the default panel
//   panelbench view                         the panel in a window: click it, hear it, set it
//   panelbench validate FILE.gau...         named checks of 32-bit gauge modules
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <set>

#include "bench/report.h"
#include "bench/crosscheck_scripts.h"
#include "bench/run.h"
#include "bench/demo.h"
#include "bench/variables.h"
#include "bench/view.h"
#include "bench/validate.h"

namespace {

constexpr int kReportUpdates = 3;

struct PanelChoice {
  std::string panel_file = std::string(GAUGE_SOURCE_DIR) + "/panels/default.panel";
  std::string modules = GAUGE_DIST_DIR;
  bool mouse_overlay = false;
  bool calibration_overlay = false;
  bool values_overlay = false;
  int scale = 1;

  void AddTo(CLI::App* command) {
    command->add_option("--panel", panel_file, "panel file placing the gauges")->capture_default_str();
    command->add_option("--modules", modules, "folder of native modules")->capture_default_str();
    command->add_flag("--mouse", mouse_overlay, "overlay mouse rectangles, cursors and key events");
    command->add_flag("--calibration", calibration_overlay, "overlay every needle's calibration points");
    command->add_flag("--values", values_overlay, "overlay each element's value or text");
    command->add_option("--scale", scale, "whole factor of the picture over panel pixels")
        ->capture_default_str()
        ->check(CLI::Range(1, 8));
  }
  bench::RenderOptions Render() const {
    return {.mouse_overlay = mouse_overlay, .calibration_overlay = calibration_overlay,
            .values_overlay = values_overlay, .scale = scale};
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

// A numeric flag read as scenario numbers are: decimal, 0x hexadecimal or a product, never
// NaN or an infinity. The option holds the text; Number() reads it after the parse.
CLI::Validator NumberFrom(double low, double high, bool whole) {
  const std::string range = std::string(whole ? "a whole number" : "a number") + " from " +
                            bench::JsonNumber(low) + " to " + bench::JsonNumber(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::optional<double> value = bench::ParseNumber(text);
        if (whole) {
          const auto integer = bench::ParseInteger(text, static_cast<long long>(low),
                                                   static_cast<long long>(high));
          value = integer ? std::optional<double>(static_cast<double>(*integer)) : std::nullopt;
        }
        if (!value || *value < low || *value > high) {
          return "'" + bench::Shown(text) + "' must be " + range;
        }
        return {};
      },
      range);
}

double Number(const std::string& text) { return bench::ParseNumber(text).value_or(0); }

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

// Edit distance, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word that is not an option names the command; anything else is a typo.
bool KnownCommand(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("-")) continue;
    std::string closest;
    size_t best = 3;  // suggest only near misses
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) {
      const std::string& name = command->get_name();
      if (name == word) return true;
      names += (names.empty() ? "" : ", ") + name;
      if (const size_t distance = Distance(word, name); distance < best) {
        best = distance;
        closest = name;
      }
    }
    std::cerr << "unknown command '" << bench::Shown(word) << "'; "
              << (closest.empty() ? "the commands are " + names : "did you mean '" + closest + "'?")
              << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"panelbench: preview, script and check gauge modules on a simulated panel.\n"
               "Runs use a simulated clock and no randomness: the same inputs give the same run."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("panelbench ") + PANELBENCH_VERSION);

  // ---- report
  std::string report_folder = GAUGE_DIST_DIR;
  std::string report_updates = std::to_string(kReportUpdates);
  CLI::App* report = app.add_subcommand("report", "describe every gauge module of a folder");
  report->add_option("DIR", report_folder, "folder of native modules")->capture_default_str();
  report->add_option("--updates", report_updates, "updates run before reporting")
      ->capture_default_str()
      ->check(NumberFrom(0, 100000, true));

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
  render->add_option("--set", render_sets,
                     "NAME=VALUE or TOKEN=VALUE before the updates, e.g. altitude=300 or 0x9B=650*16384");
  render->add_option("--updates", render_updates, "updates before drawing")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));

  // ---- run and check
  PanelChoice run_choice;
  std::string scenario_file;
  bench::RunOptions run_options;
  std::string run_rate, run_every;
  std::vector<std::string> run_times;
  std::string run_out = "out/run";
  bool run_quiet = false;
  std::string check_out = "out/check";
  std::string reference;
  std::string tolerance_channel = "8", tolerance_share = "0.001";
  const auto add_run_options = [&](CLI::App* command) {
    command->add_option("SCENARIO", scenario_file, "scenario file")->required();
    run_choice.AddTo(command);
    command->add_option("--rate", run_rate, "updates per second, 1 to 1000 (default: the scenario's, else 18)")
        ->check(NumberFrom(bench::kLowestRate, bench::kHighestRate, false));
    command->add_option("--every", run_every, "a frame every N updates")
        ->check(NumberFrom(1, 1000000, true));
    command->add_option("--at", run_times, "frames at these times (s), inside the run")
        ->check(NumberFrom(0, bench::kLongestRun, false));
  };
  CLI::App* run = app.add_subcommand("run", "play a scenario on a panel and write its trace and frames");
  add_run_options(run);
  run->add_option("--out", run_out,
                  "output folder; only files an earlier run wrote there are replaced")
      ->capture_default_str()
      ->check(NotEmpty());
  run->add_flag("--stems", run_options.stems,
                "also write audio_GAUGE.wav: each gauge's share of the mix, for every gauge heard");
  std::string crosscheck_dir;
  run->add_option("--crosscheck", crosscheck_dir,
                  "also write each gauge's cross-check script (NAME.script, what it saw) into this folder");
  run->add_flag("--quiet", run_quiet, "count the files written instead of listing each one");
  CLI::App* check = app.add_subcommand(
      "check", "play a scenario and compare its trace and frames with a stored run; exits 1 when "
               "they differ, 2 when they cannot be compared");
  add_run_options(check);
  check->add_option("--reference", reference, "folder of the stored run, or its trace file")
      ->required()
      ->check(NotEmpty());
  check->add_option("--out", check_out, "folder for the difference images")
      ->capture_default_str()
      ->check(NotEmpty());
  check->add_option("--tolerance", tolerance_channel, "per channel colour difference allowed")
      ->capture_default_str()
      ->check(NumberFrom(0, 255, true));
  check->add_option("--share", tolerance_share, "share of pixels allowed beyond it")
      ->capture_default_str()
      ->check(NumberFrom(0, 1, false));

  // ---- demo
  bench::DemoOptions demo_options;
  demo_options.source_dir = GAUGE_SOURCE_DIR;
  demo_options.modules = GAUGE_DIST_DIR;
  std::string demo_out = demo_options.out.string();
  std::string demo_every;
  CLI::App* demo = app.add_subcommand("demo", "fly the demo flight on the default panel");
  demo->add_option("--out", demo_out, "output folder")->capture_default_str()->check(NotEmpty());
  demo->add_option("--modules", demo_options.modules, "folder of native modules")->capture_default_str();
  demo->add_option("--every", demo_every, "a frame every N updates as well")
      ->check(NumberFrom(1, 1000000, true));

  // ---- view
  PanelChoice view_choice;
  bench::ViewOptions view_options;
  std::string view_scenario;
  std::string view_record;
  CLI::App* view = app.add_subcommand(
      "view", "open the panel in a window: click it, hear it, set its variables, play scenarios");
  view_choice.AddTo(view);
  view->add_option("--scenario", view_scenario, "a scenario to play in the window");
  view->add_option("--record", view_record,
                   "folder for a recording: recording.scn, trace.jsonl and audio.wav, and screenshots");
  view->add_option("--script", view_options.script, "timed synthetic input events, for tests");
  view->add_flag("--stats", view_options.stats,
                 "print the update rate, drawing CPU share and click-to-sound latency at exit");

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

  app.footer("A malformed command line exits with status 2.");
  if (!KnownCommand(app, argc, argv)) return 2;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  if (view->parsed()) {
    bench::SourceError error;
    const auto layout = bench::LoadPanelFile(view_choice.panel_file, &error);
    if (!layout) {
      std::cerr << error.Text() << "\n";
      return 1;
    }
    if (!view_scenario.empty()) {
      view_options.session.scenario = bench::LoadScenarioFile(view_scenario, &error);
      if (!view_options.session.scenario) {
        std::cerr << error.Text() << "\n";
        return 1;
      }
    }
    if (!view_record.empty()) {
      std::error_code failed;
      std::filesystem::create_directories(view_record, failed);
      if (failed) {
        std::cerr << "--record " << view_record << ": " << failed.message() << "\n";
        return 1;
      }
    }
    view_options.session.layout = *layout;
    view_options.session.modules = view_choice.modules;
    view_options.session.record = view_record;
    view_options.render = view_choice.Render();
    return bench::RunView(view_options, std::cout, std::cerr);
  }

  if (validate->parsed()) {
    validate_options.limit = std::chrono::milliseconds(static_cast<int64_t>(validate_timeout * 1000));
    return bench::RunValidate(validate_files, validate_options, std::cout);
  }

  if (report->parsed()) {
    std::error_code code;
    if (!std::filesystem::is_directory(report_folder, code)) {
      std::cerr << report_folder << ": no such folder\n";
      return 1;
    }
    return bench::ReportFolder(report_folder, static_cast<int>(Number(report_updates)), std::cout) == 0 ? 0 : 1;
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
      const auto parsed = bench::ParseVariableSetting(setting);
      if (!parsed) {
        std::cerr << "--set " << setting
                  << ": expected NAME=VALUE or TOKEN=VALUE, e.g. altitude=300 or 0x9B=650*16384\n";
        return 1;
      }
      host.SetVariable(parsed->first, parsed->second);
    }
    host.StartAll();
    for (int i = 0; i < render_updates; ++i) host.Step();
    std::string error;
    if (!bench::RenderPanel(*panel, render_choice.Render()).WritePng(render_output, &error)) {
      std::cerr << error << "\n";
      return 1;
    }
    bench::WriteViolations(host, std::cerr);
    host.KillAll();
    std::cout << "wrote " << render_output << "\n";
    return 0;
  }

  if (run->parsed() || check->parsed()) {
    // check tells "cannot compare" (2) from "differs" (1).
    const int cannot = check->parsed() ? 2 : 1;
    bench::SourceError error;
    const auto scenario = bench::LoadScenarioFile(scenario_file, &error);
    if (!scenario) {
      std::cerr << error.Text() << "\n";
      return cannot;
    }
    if (!run_rate.empty()) run_options.rate = Number(run_rate);
    if (!run_every.empty()) run_options.frame_every = static_cast<int>(Number(run_every));
    for (const std::string& time : run_times) {
      const double at = Number(time);
      if (at > scenario->EndTime()) {
        std::cerr << "--at " << bench::Shown(time) << ": after the end of the run ("
                  << scenario->EndTime() << " s)\n";
        return cannot;
      }
      run_options.frame_times.push_back(at);
    }
    bench::PanelHost host;
    auto panel = OpenPanel(host, run_choice);
    if (!panel) return cannot;
    run_options.render = run_choice.Render();
    run_options.out = run->parsed() ? std::filesystem::path(run_out) : std::filesystem::path();
    bench::OutputFolder diffs;
    bench::RunCheck checker(reference, {.channel = static_cast<int>(Number(tolerance_channel)),
                                        .pixel_share = Number(tolerance_share)});
    std::string failure;
    if (check->parsed() &&
        (!diffs.Open(check_out, &failure) || !checker.Open(run_options, &diffs, &failure))) {
      std::cerr << "cannot compare: " << failure << "\n";
      return 2;
    }
    bench::DemoSummary summary;
    if (run->parsed()) run_options.on_heard = [&](const bench::HeardClip& heard) { summary.Heard(heard); };
    bench::CrossCheckScripts crosscheck_scripts;
    if (!crosscheck_dir.empty()) {
      if (!crosscheck_scripts.Open(crosscheck_dir, *panel, scenario_file, &failure)) {
        std::cerr << failure << "\n";
        return cannot;
      }
      run_options.crosscheck_scripts = &crosscheck_scripts;
    }
    bench::PanelRun panel_run(*panel, *scenario, run_options);
    std::vector<std::string> scripts_written;
    if (!panel_run.RunAll(&failure) ||
        (!crosscheck_dir.empty() && !crosscheck_scripts.Finish(&scripts_written, &failure))) {
      std::cerr << failure << "\n";
      return cannot;
    }
    if (!scripts_written.empty()) {
      std::cout << "wrote " << scripts_written.size() << " cross-check scripts into " << crosscheck_dir
                << "\n";
    }
    for (const std::string& warning : panel_run.warnings()) std::cerr << "warning: " << warning << "\n";
    bench::WriteViolations(host, std::cerr);
    std::cout << panel_run.updates() << " updates at " << panel_run.rate() << "/s, "
              << panel_run.time() << " simulated seconds, seed " << scenario->seed << "\n";
    if (run->parsed()) {
      std::cout << summary.Text();
      if (const bench::LimiterReport* mix = panel_run.mix_report()) {
        std::cout << mix->Text(static_cast<uint32_t>(run_options.audio_rate)) << "\n";
      }
      if (run_quiet) {
        std::cout << "wrote " << panel_run.written().size() << " files into " << run_out << " ("
                  << panel_run.frame_count() << " frames)\n";
      } else {
        for (const std::string& file : panel_run.written()) std::cout << "wrote " << file << "\n";
      }
      return 0;
    }
    if (!checker.Finish(&failure) || !diffs.Commit(nullptr, &failure)) {
      std::cerr << "cannot compare: " << failure << "\n";
      return 2;
    }
    std::cout << (checker.differs() ? "DIFFERS from " : "matches ") << reference << "\n"
              << checker.Report() << "\n";
    return checker.differs() ? 1 : 0;
  }

  if (demo->parsed()) {
    demo_options.out = demo_out;
    if (!demo_every.empty()) demo_options.frame_every = static_cast<int>(Number(demo_every));
    return bench::RunDemo(demo_options, std::cout, std::cerr);
  }
  return 0;
}
