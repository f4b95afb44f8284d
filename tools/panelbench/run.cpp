// panelbench run SCENARIO --out DIR: a scripted run, with its trace, frames and contact sheet.
#include <filesystem>
#include <iostream>

#include "bench/counted.h"
#include "bench/crosscheck_scripts.h"
#include "bench/demo.h"
#include "bench/output_folder.h"
#include "tools/panelbench/scenario_run.h"

namespace panelbench {
namespace {

// options is filled in stages: --stems writes to it while parsing, PrepareRun adds the rate,
// frames and drawing settings, and Run adds the output folder and the hooks. That is why Run takes
// the flags by non-const reference.
struct RunFlags {
  ScenarioFlags scenario;
  bench::RunOptions options;
  std::string out = "out/run";
  std::string crosscheck;  // folder for each gauge's cross-check script, or empty
  bool quiet = false;
};

// Checks both output folders, prepares scenario and panel, attaches the listeners, plays the run
// and then prints. Returns 2 for clashing folders, kUnreadable for an unusable --out, the status
// from PrepareRun when preparation fails, and 1 when the scripts or the run itself fail.
int Run(RunFlags& flags) {
  // Each folder is staged and committed on its own, under its own lock; one folder for both
  // would have the run's commit and the scripts' fight over it.
  if (!flags.crosscheck.empty() && bench::SameFolder(flags.crosscheck, flags.out)) {
    std::cerr << "--crosscheck " << flags.crosscheck << " is the --out folder; the scripts need a "
              << "folder of their own (for example " << (std::filesystem::path(flags.out) / "crosscheck").string()
              << ")\n";
    return 2;
  }
  // Owns the host, scenario and panel that the run below refers to, so it must outlive panel_run.
  ScenarioRun run;
  bench::RunOptions& options = flags.options;
  // Checked before anything is loaded, so an unusable folder is reported without the cost of
  // opening the panel.
  if (const std::string problem = bench::OutputFolderProblem(flags.out); !problem.empty()) {
    std::cerr << "--out " << problem << "\n";
    return kUnreadable;
  }
  if (int status = kUnreadable; !PrepareRun(flags.scenario, &run, &options, &status)) return status;
  options.out = flags.out;
  bench::DemoSummary summary;
  // The callback holds a reference to the local summary, and crosscheck_scripts below points to
  // another local. These options are therefore valid for a run only until this function returns.
  options.on_heard = [&](const bench::HeardClip& heard) { summary.Heard(heard); };
  std::string failure;
  bench::CrossCheckScripts scripts;
  if (!flags.crosscheck.empty()) {
    // Opening needs the loaded panel, so it comes after PrepareRun. It must also come before
    // panel_run is built, which receives the options with the script pointer already in them.
    if (!scripts.Open(flags.crosscheck, *run.panel, flags.scenario.scenario_file, &failure)) {
      std::cerr << failure << "\n";
      return 1;
    }
    options.crosscheck_scripts = &scripts;
  }
  bench::PanelRun panel_run(*run.panel, *run.scenario, options);
  std::vector<std::string> scripts_written;
  // Evaluation order matters: Finish is called only after RunAll has succeeded, and only when the
  // scripts were opened. Whichever step fails leaves its message in failure, and the return then
  // skips the warnings and the summary.
  if (!panel_run.RunAll(&failure) ||
      (!flags.crosscheck.empty() && !scripts.Finish(&scripts_written, &failure))) {
    std::cerr << failure << "\n";
    return 1;
  }
  PrintRunEnd(run, panel_run);
  if (!scripts_written.empty()) {
    std::cout << "wrote " << bench::Counted(scripts_written.size(), "cross-check script") << " into " << flags.crosscheck
              << "\n";
  }
  std::cout << summary.Text();
  // The report pointer may be null, in which case no mix line is printed.
  if (const bench::LimiterReport* mix = panel_run.mix_report()) {
    std::cout << mix->Text(static_cast<uint32_t>(options.audio_rate)) << "\n";
  }
  // Only the list of files is shortened; the summary, warnings and mix line appear either way.
  if (flags.quiet) {
    std::cout << "wrote " << bench::Counted(panel_run.written().size(), "file") << " into " << flags.out << " ("
              << bench::Counted(panel_run.frame_count(), "frame") << ")\n";
  } else {
    for (const std::string& file : panel_run.written()) std::cout << "wrote " << file << "\n";
  }
  return 0;
}

}  // namespace

Command AddRun(CLI::App& app) {
  auto flags = std::make_shared<RunFlags>();
  CLI::App* run = app.add_subcommand("run", "play a scenario on a panel and write its trace and frames");
  flags->scenario.AddTo(run);
  flags->scenario.choice.AddStrictTo(run);
  run->add_option("--out", flags->out,
                  "output folder; only files an earlier run wrote there are replaced")
      ->capture_default_str()
      ->check(NotEmpty());
  // Bound straight to the run options, so no later step has to copy it.
  run->add_flag("--stems", flags->options.stems,
                "also write audio_GAUGE.wav: each gauge's share of the mix, for every gauge heard");
  run->add_option("--crosscheck", flags->crosscheck,
                  "also write each gauge's cross-check script (NAME.script, what it saw) into this folder");
  run->add_flag("--quiet", flags->quiet, "count the files written instead of listing each one");
  return {run, [flags] { return Run(*flags); }};
}

}  // namespace panelbench
