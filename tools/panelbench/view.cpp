// panelbench view: the panel in a window; click it, hear it, set its variables.
#include <filesystem>
#include <iostream>

#include "bench/panel_check.h"
#include "bench/output_folder.h"
#include "bench/scenario.h"
#include "bench/view.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

// Adds the `view` subcommand and runs it. AddView binds the command line to one shared ViewFlags,
// and the action it returns hands that to View once the options are parsed. View loads the layout,
// then runs its checks in turn, each ending the command with a message or status of its own, and
// fills `options.session` along the way. Only when nothing has stopped it does bench::RunView open
// the window, and its result becomes the exit status.
struct ViewFlags {
  PanelChoice choice;
  bench::ViewOptions options;
  std::string scenario;
  std::string record;
};

int View(ViewFlags& flags) {
  bench::SourceError error;
  const auto file = flags.choice.Layout();
  if (!file) return kUnreadable;
  const bench::PanelLayout* layout = &file->layout;
  if (!flags.scenario.empty()) {
    flags.options.session.scenario = bench::LoadScenarioFile(flags.scenario, &error);
    if (!flags.options.session.scenario) {
      std::cerr << error.Text() << "\n";
      return kUnreadable;
    }
    // Warnings are printed but do not stop the run; only a scenario that fails to load does.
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
    // The error_code form reports failure without throwing, and a folder that already exists is no
    // failure.
    std::filesystem::create_directories(flags.record, failed);
    if (failed) {
      std::cerr << "--record " << flags.record << ": " << failed.message() << "\n";
      return 2;
    }
  }
  // `status` starts as kUnreadable, so that is what View returns unless PanelModulesThere writes
  // another value.
  if (int status = kUnreadable; !PanelModulesThere(*layout, flags.choice, &status)) return status;
  {
    // The simulator shows nothing for a line whose module holds another gauge; neither
    // does the window. Checked on a host of its own, before the window's.
    bench::PanelHost host;
    const bench::Panel panel(host, *layout, flags.choice.modules);
    const std::vector<std::string> wrong = bench::WrongGaugeNames(panel, *layout);
    for (const std::string& line : wrong) std::cerr << line << "\n";
    if (!wrong.empty()) return kProblemsFound;
  }
  if (file->config) {
    // Every window the view can switch to; one whose background cannot be read is left out.
    const bench::PanelConfig& config = *file->config;
    for (size_t i = 0; i < config.windows.size(); ++i) {
      if (static_cast<int>(i) == file->window) {
        // The size before the push is the index this window is about to get. It can differ from
        // `i`, since unreadable windows are skipped: with windows 0, 1 and 2, window 2 chosen and
        // window 1 unreadable, the list holds 0 and 2 and the index is 1.
        flags.options.session.window = flags.options.session.windows.size();
        flags.options.session.windows.push_back(
            {config.windows[i].Label(), *layout, config.windows[i].number});
        continue;
      }
      const auto other = bench::OpenConfigWindow(config, i, false, &error);
      if (!other) {
        std::cerr << "note: " << error.Text() << "; the window cannot be switched to\n";
        continue;
      }
      flags.options.session.windows.push_back(
          {config.windows[i].Label(), other->layout, config.windows[i].number});
    }
  }
  // Without --strict a module that fails to load does not end the command here.
  if (flags.choice.strict) {
    // Every module loaded once before the window opens: one that fails is an error.
    bench::PanelHost host;
    const bench::Panel panel(host, *layout, flags.choice.modules);
    if (const std::string failed = LoadFailures(panel); !failed.empty()) {
      for (const bench::PanelSlot& slot : panel.slots()) {
        if (!slot.gauge) std::cerr << "error: " << slot.placement.module << " did not load: " << slot.error << "\n";
      }
      std::cerr << "--strict" << failed << "\n";
      return kProblemsFound;
    }
  }
  // Only a panel read from a configuration has `config` set, and edit mode needs one to lay out.
  if (flags.options.edit && !file->config) {
    std::cerr << "--edit lays out a panel configuration (.cfg); " << flags.choice.panel_file
              << " is a panel text\n";
    return kUnreadable;
  }
  if (flags.options.edit) flags.options.edit_file = flags.choice.panel_file;
  flags.options.session.layout = *layout;
  flags.options.session.modules = flags.choice.modules;
  flags.options.session.record = flags.record;
  flags.options.render = flags.choice.Render();
  return bench::RunView(flags.options, std::cout, std::cerr);
}

}  // namespace

Command AddView(CLI::App& app) {
  // The options write into these fields during parsing, after AddView has returned, so the flags
  // live on the heap and the action's copy of the pointer keeps them alive.
  auto flags = std::make_shared<ViewFlags>();
  CLI::App* view = app.add_subcommand(
      "view", "open the panel in a window: click it, hear it, set its variables, play scenarios");
  flags->choice.AddTo(view);
  flags->choice.AddStrictTo(view);
  // The choice's AddTo must run first: CLI11's get_option throws when the option does not exist.
  view->get_option("--scale")
      ->description("whole zoom of the window over panel pixels, at most what fits the screen "
                    "(default: the largest that fits)")
      ->default_str("");
  view->add_option("--scenario", flags->scenario, "a scenario to play in the window");
  view->add_option("--record", flags->record,
                   "folder for a recording: recording.scn, trace.jsonl and audio.wav, and screenshots");
  view->add_option("--script", flags->options.script, "timed synthetic input events, for tests");
  view->add_flag("--edit", flags->options.edit,
                 "open in edit mode: drag and size the gauges of a panel configuration and save "
                 "it (E switches between editing and running)");
  view->add_flag("--stats", flags->options.stats,
                 "print the update rate, drawing CPU share and click-to-sound latency at exit");
  return {view, [flags, view] {
            // Without --scale the window opens at the largest zoom that fits the screen.
            flags->options.fit_screen = view->get_option("--scale")->count() == 0;
            return View(*flags);
          }};
}

}  // namespace panelbench
