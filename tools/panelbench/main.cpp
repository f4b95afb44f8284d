// panelbench: load gauge modules, report on them, render, hear, script and replay a panel.
//
//   panelbench report [DIR]                 what every module of a folder holds
//   panelbench render -o panel.png          one picture of a panel (or --gauge NAME)
//   panelbench run SCENARIO --out DIR       a scripted run: trace, frames, contact sheet
//   panelbench check SCENARIO --reference DIR|TRACE   the run against a stored one
//   panelbench demo                         the demo flight on the default panel
//   panelbench view                         the panel in a window: click it, hear it, set it
//   panelbench validate FILE.gau...         named checks of 32-bit gauge modules
//   panelbench edit FILE.cfg --script S     a panel configuration's layout edited and saved
//
// Each command is its own file here (tools/panelbench/COMMAND.cpp); this one picks it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

#include "bench/source_text.h"
#include "bench/terminal_output.h"
#include "tools/panelbench/command.h"

namespace {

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
      if (const size_t distance = common::EditDistance(word, name); distance < best) {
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
  // Messages quote files and command-line words; none may act on the terminal.
  const bench::TerminalSafeStreams terminal;
  CLI::App app{"panelbench: preview, script and check gauge modules on a simulated panel.\n"
               "Runs use a simulated clock and no randomness: the same inputs give the same run."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("panelbench ") + PANELBENCH_VERSION);
  const std::vector<panelbench::Command> commands = {
      panelbench::AddReport(app), panelbench::AddRender(app), panelbench::AddRun(app),
      panelbench::AddCheck(app),  panelbench::AddDemo(app),   panelbench::AddView(app),
      panelbench::AddValidate(app), panelbench::AddEdit(app),
  };

  app.footer("A malformed command line exits with status 2.");
  if (!KnownCommand(app, argc, argv)) return 2;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  for (const panelbench::Command& command : commands) {
    if (command.app->parsed()) return command.run();
  }
  return 0;
}
