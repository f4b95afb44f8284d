// panelbench check SCENARIO --reference DIR|TRACE: a run compared with a stored one.
#include <iostream>

#include "bench/run_check.h"
#include "tools/panelbench/scenario_run.h"

namespace panelbench {
namespace {

// Exit codes: the run differs from the reference, or cannot be compared with it.
constexpr int kDiffers = 1;
constexpr int kCannotCompare = 2;

// The two tolerances stay text, so the command line can check them as scenario numbers; Check
// turns them into numbers with Number().
struct CheckFlags {
  ScenarioFlags scenario;
  std::string out = "out/check";
  std::string reference;
  std::string tolerance_channel = "8", tolerance_share = "0.001";
};

// Plays the scenario while the checker compares it. Any step that fails ends with kCannotCompare,
// so exit code 1 is left to mean a finished comparison that found differences.
int Check(const CheckFlags& flags) {
  ScenarioRun run;
  bench::RunOptions options;
  if (!PrepareRun(flags.scenario, &run, &options)) return kCannotCompare;
  // Declared before the checker, which is handed a pointer to it, so the folder is destroyed after
  // the checker.
  bench::OutputFolder diffs;
  bench::RunCheck checker(flags.reference,
                          {.channel = static_cast<int>(Number(flags.tolerance_channel)),
                           .pixel_share = Number(flags.tolerance_share)});
  // The clash test comes before the output folder is opened, and the || chain stops at the first
  // failure, so `failure` holds the reason for that one.
  std::string failure = bench::OutputClashesWithReference(flags.out, flags.reference);
  if (!failure.empty() || !diffs.Open(flags.out, &failure) ||
      !checker.Open(options, &diffs, &failure)) {
    std::cerr << "cannot compare: " << failure << "\n";
    return kCannotCompare;
  }
  bench::PanelRun panel_run(*run.panel, *run.scenario, options);
  if (!panel_run.RunAll(&failure)) {
    std::cerr << failure << "\n";
    return kCannotCompare;
  }
  PrintRunEnd(run, panel_run);
  // The difference images are committed only once the checker has finished without failure; a
  // failed Finish skips the Commit.
  if (!checker.Finish(&failure) || !diffs.Commit(nullptr, &failure)) {
    std::cerr << "cannot compare: " << failure << "\n";
    return kCannotCompare;
  }
  std::cout << (checker.differs() ? "DIFFERS from " : "matches ") << flags.reference << "\n"
            << checker.Report() << "\n";
  return checker.differs() ? kDiffers : 0;
}

}  // namespace

Command AddCheck(CLI::App& app) {
  // The options write into these fields during the parse, after this function has returned; the
  // shared pointer held by the returned lambda keeps them alive until the command runs.
  auto flags = std::make_shared<CheckFlags>();
  CLI::App* check = app.add_subcommand(
      "check", "play a scenario and compare its trace and frames with a stored run; exits 1 when "
               "they differ, 2 when they cannot be compared");
  flags->scenario.AddTo(check);
  check->add_option("--reference", flags->reference, "folder of the stored run, or its trace file")
      ->required()
      ->check(NotEmpty());
  check->add_option("--out", flags->out, "folder for the difference images")
      ->capture_default_str()
      ->check(NotEmpty());
  // Whole numbers only, as Check casts the value to int.
  check->add_option("--tolerance", flags->tolerance_channel, "per channel colour difference allowed")
      ->capture_default_str()
      ->check(NumberFrom(0, 255, true));
  check->add_option("--share", flags->tolerance_share, "share of pixels allowed beyond it")
      ->capture_default_str()
      ->check(NumberFrom(0, 1, false));
  return {check, [flags] { return Check(*flags); }};
}

}  // namespace panelbench
