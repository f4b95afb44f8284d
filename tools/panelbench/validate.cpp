// panelbench validate FILE.gau...: named checks of gauge modules.
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "bench/validate.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

// Level, seed, jobs and updates are parsed straight into options. The remaining fields need
// converting or checking together, which Validate does before the run.
struct ValidateFlags {
  std::vector<std::string> files;
  bench::ValidateOptions options;
  double timeout = 60;
  std::string format = "text";
  std::string checks, skip;
  bool list_checks = false;
  bool seed_given = false;
};

// Completes the options from the flags and passes them to RunValidate, whose result is the exit
// status. Every mistake in the flags found here returns 2 before any module is validated.
int Validate(ValidateFlags& flags) {
  // Handled before the files are checked, so the list can be printed without naming a module. For
  // the same reason FILE is not marked as required below.
  if (flags.list_checks) {
    bench::WriteCheckList(std::cout);
    return 0;
  }
  if (flags.files.empty()) {
    std::cerr << "validate: name module files or folders (or --list-checks)\n";
    return 2;
  }
  bench::ValidateOptions& options = flags.options;
  std::string error;
  // Each list is parsed only when it was given, and the first bad one stops the command, so error
  // holds the message of the list that failed.
  if ((!flags.checks.empty() && !bench::ParseCheckIds(flags.checks, &options.only, &error)) ||
      (!flags.skip.empty() && !bench::ParseCheckIds(flags.skip, &options.skip, &error))) {
    std::cerr << "validate: " << error << "\n";
    return 2;
  }
  // A check named in --checks but above the chosen level would not run, so the request is refused.
  // For example, a level 10 check with --level 5 returns 2. Checks named in --skip need no such
  // test, since leaving them out is what was asked.
  for (core::Check check : options.only) {
    if (bench::CheckLevel(check) > options.level) {
      std::cerr << "validate: " << core::CheckId(check) << " is a level " << bench::CheckLevel(check)
                << " check; --level " << options.level << " does not run it\n";
      return 2;
    }
  }
  // Without --seed each run draws its own; the output names it, so that --seed replays it.
  if (!flags.seed_given) options.seed = std::random_device{}() % 1'000'000'000u;
  // Fractions of a second are kept down to the millisecond: 2.5 becomes 2500 ms. The accepted
  // range of 1 to 3600 s gives 1000 to 3600000 ms.
  options.limit = std::chrono::milliseconds(static_cast<int64_t>(flags.timeout * 1000));
  // Zero means --jobs was not given, as the option accepts only 1 to 256. hardware_concurrency may
  // return 0 when the count is unknown, so the maximum guarantees at least one job.
  if (options.jobs == 0) options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Any other word falls through to text, but the option admits only the three names. A new format
  // has to be added both here and in that list.
  const bench::ValidateFormat format = flags.format == "json"    ? bench::ValidateFormat::kJson
                                       : flags.format == "junit" ? bench::ValidateFormat::kJunit
                                                                 : bench::ValidateFormat::kText;
  return bench::RunValidate(flags.files, options, std::cout, format);
}

}  // namespace

Command AddValidate(CLI::App& app) {
  auto flags = std::make_shared<ValidateFlags>();
  // Set before the option is registered and not shown as a default in the help, because Validate
  // replaces it with the number of cores.
  flags->options.jobs = 0;
  CLI::App* validate = app.add_subcommand(
      "validate", "check gauge modules: file shape, imports, instructions, records, an emulated run, "
                  "input sweeps, random rounds and the cost of each routine; exit 0 when all pass, 1 "
                  "when a check fails, 2 when a file is unreadable or not a module");
  validate->add_option("FILE", flags->files, "module files (.gau, or native .so), or folders of them");
  validate->add_option("--level", flags->options.level,
                       "1: the file checks and one run; 5: adds input sweeps, a random round and the "
                       "cost; 10: adds long random rounds and repeated load and unload")
      ->capture_default_str()
      ->check(CLI::IsMember({1, 5, 10}));
  // Every 64-bit value is a valid seed, zero included, so no value can mean that none was given.
  // The callback records that in seed_given instead.
  validate->add_option("--seed", flags->options.seed, "seed of the random rounds, to replay a run")
      ->each([flags](const std::string&) { flags->seed_given = true; })
      ->check(CLI::Range(uint64_t{0}, uint64_t{UINT64_MAX}));
  validate->add_option("--format", flags->format, "text, json or junit (XML)")
      ->capture_default_str()
      ->check(CLI::IsMember({"text", "json", "junit"}));
  validate->add_flag("--list-checks", flags->list_checks, "print every check: id, level and what it proves");
  validate->add_option("--checks", flags->checks, "run only these checks: ID,ID,...");
  validate->add_option("--skip", flags->skip, "do not run these checks: ID,ID,...");
  validate->add_option("--jobs", flags->options.jobs, "modules validated at once (default: the cores)")
      ->check(CLI::Range(1, 256));
  validate->add_option("--updates", flags->options.updates, "updates before the clicks and after")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  validate->add_option("--timeout", flags->timeout, "seconds each module may take")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  return {validate, [flags] { return Validate(*flags); }};
}

}  // namespace panelbench
