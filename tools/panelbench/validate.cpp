// panelbench validate FILE.gau...: named checks of 32-bit gauge modules.
#include <chrono>
#include <iostream>

#include "bench/validate.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

struct ValidateFlags {
  std::vector<std::string> files;
  bench::ValidateOptions options;
  double timeout = 60;
};

}  // namespace

Command AddValidate(CLI::App& app) {
  auto flags = std::make_shared<ValidateFlags>();
  CLI::App* validate = app.add_subcommand(
      "validate", "check 32-bit gauge modules: file shape, imports, instructions, records and an "
                  "emulated run; exit 0 when all pass, 1 when a check fails, 2 when a file is unreadable");
  validate->add_option("FILE", flags->files, "module files (.gau), or folders of them")->required();
  validate->add_option("--updates", flags->options.updates, "updates before the clicks and after")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  validate->add_option("--timeout", flags->timeout, "seconds each module may take")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  return {validate, [flags] {
            flags->options.limit = std::chrono::milliseconds(static_cast<int64_t>(flags->timeout * 1000));
            return bench::RunValidate(flags->files, flags->options, std::cout);
          }};
}

}  // namespace panelbench
