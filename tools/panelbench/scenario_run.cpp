/*
 * Turns command-line flags into a scenario on an open panel and prints the closing lines of a run.
 * AddTo registers the flags; after parsing, PrepareRun loads the scenario, checks the frame times
 * against its length, opens the panel and settles the drawing options. The caller then plays the
 * run and hands it to PrintRunEnd. Rate and frame interval stay text until PrepareRun, so an empty
 * string means the flag was not given and the value already in the options stands.
 */
#include "tools/panelbench/scenario_run.h"

#include <iostream>

#include "bench/counted.h"
#include "bench/report.h"
#include "bench/source_text.h"

namespace panelbench {

void ScenarioFlags::AddTo(CLI::App* command) {
  command->add_option("SCENARIO", scenario_file, "scenario file")->required();
  choice.AddTo(command);
  // choice.AddTo must come first: it registers --scale, and get_option throws when the option does
  // not exist.
  scale_option = command->get_option("--scale");
  scale_option->description("whole factor of the frames over panel pixels (default: the scenario's scale, else 1)")
      ->default_str("");
  command->add_option("--rate", rate, "updates per second, 1 to 1000 (default: the scenario's, else 18)")
      ->check(NumberFrom(bench::kLowestRate, bench::kHighestRate, false));
  command->add_option("--every", every, "a frame every N updates")
      ->check(NumberFrom(1, 1000000, true));
  command->add_option("--at", times, "frames at these times (s), inside the run")
      ->check(NumberFrom(0, bench::kLongestRun, false));
}

bool PrepareRun(const ScenarioFlags& flags, ScenarioRun* run, bench::RunOptions* options,
                int* status) {
  if (status) *status = kUnreadable;
  bench::SourceError error;
  run->scenario = bench::LoadScenarioFile(flags.scenario_file, &error);
  if (!run->scenario) {
    std::cerr << error.Text() << "\n";
    return false;
  }
  if (!flags.rate.empty()) options->rate = Number(flags.rate);
  if (!flags.every.empty()) options->frame_every = static_cast<int>(Number(flags.every));
  for (const std::string& time : flags.times) {
    const double at = Number(time);
    // The end itself is allowed: in a 20 s scenario 20 passes and 20.5 is refused.
    if (at > run->scenario->EndTime()) {
      std::cerr << "--at " << bench::Shown(time) << ": after the end of the run ("
                << run->scenario->EndTime() << " s)\n";
      return false;
    }
    options->frame_times.push_back(at);
  }
  run->panel = OpenPanel(run->host, flags.choice, status);
  if (!run->panel) return false;
  // Copied before the scale is overridden below; the other order would lose the scenario's scale.
  options->render = flags.choice.Render();
  // A window's recording names the zoom its screenshots were taken at.
  if (flags.scale_option->count() == 0 && run->scenario->scale > 0) options->render.scale = run->scenario->scale;
  return true;
}

// Needs a run that PrepareRun accepted, since scenario and panel are dereferenced unchecked.
// Warnings go to stderr, the summary to stdout.
void PrintRunEnd(ScenarioRun& run, const bench::PanelRun& panel_run) {
  for (const std::string& warning : panel_run.warnings()) std::cerr << "warning: " << warning << "\n";
  bench::WriteViolations(run.host, std::cerr);
  std::cout << bench::Counted(panel_run.updates(), "update") << " at " << panel_run.rate() << "/s, "
            << panel_run.time() << " simulated seconds, seed " << run.scenario->seed
            << LoadFailures(*run.panel) << "\n";
}

}  // namespace panelbench
