// panelbench view: the panel in a window; click it, hear it, set its variables.
#include <filesystem>
#include <iostream>

#include "bench/output_folder.h"
#include "bench/scenario.h"
#include "bench/view.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

struct ViewFlags {
  PanelChoice choice;
  bench::ViewOptions options;
  std::string scenario;
  std::string record;
};

int View(ViewFlags& flags) {
  bench::SourceError error;
  const auto file = flags.choice.Layout();
  // Input that cannot be read, like a malformed argument, exits with 2.
  if (!file) return 2;
  const bench::PanelLayout* layout = &file->layout;
  if (!flags.scenario.empty()) {
    flags.options.session.scenario = bench::LoadScenarioFile(flags.scenario, &error);
    if (!flags.options.session.scenario) {
      std::cerr << error.Text() << "\n";
      return 2;
    }
    for (const bench::SourceError& warning : flags.options.session.scenario->warnings) {
      std::cerr << "warning: " << warning.Text() << "\n";
    }
  }
  if (!flags.record.empty()) {
    if (const std::string problem = bench::OutputFolderProblem(flags.record); !problem.empty()) {
      std::cerr << "--record " << problem << "\n";
      return 2;
    }
    std::error_code failed;
    std::filesystem::create_directories(flags.record, failed);
    if (failed) {
      std::cerr << "--record " << flags.record << ": " << failed.message() << "\n";
      return 2;
    }
  }
  if (!PanelModulesThere(*layout, flags.choice)) return 2;
  flags.options.session.layout = *layout;
  flags.options.session.modules = flags.choice.modules;
  flags.options.session.record = flags.record;
  flags.options.render = flags.choice.Render();
  return bench::RunView(flags.options, std::cout, std::cerr);
}

}  // namespace

Command AddView(CLI::App& app) {
  auto flags = std::make_shared<ViewFlags>();
  CLI::App* view = app.add_subcommand(
      "view", "open the panel in a window: click it, hear it, set its variables, play scenarios");
  flags->choice.AddTo(view);
  view->get_option("--scale")
      ->description("whole zoom of the window over panel pixels, at most what fits the screen "
                    "(default: the largest that fits)")
      ->default_str("");
  view->add_option("--scenario", flags->scenario, "a scenario to play in the window");
  view->add_option("--record", flags->record,
                   "folder for a recording: recording.scn, trace.jsonl and audio.wav, and screenshots");
  view->add_option("--script", flags->options.script, "timed synthetic input events, for tests");
  view->add_flag("--stats", flags->options.stats,
                 "print the update rate, drawing CPU share and click-to-sound latency at exit");
  return {view, [flags, view] {
            // Without --scale the window opens at the largest zoom that fits the screen.
            flags->options.fit_screen = view->get_option("--scale")->count() == 0;
            return View(*flags);
          }};
}

}  // namespace panelbench
