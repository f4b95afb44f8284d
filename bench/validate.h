// `panelbench validate`: named checks of a 32-bit gauge module, for anyone who builds one.
//
// Static checks read the file: its PE shape, exports, imports, instruction set, TLS and
// relocations, and its records at the 32-bit layout. Then the module runs through the host
// under emulation (load, install, initialize, updates, a click in every mouse area, more
// updates, kill, unload) and every breach the host or the emulated CPU reports fails the
// check it counts toward (core/checks.h, where these checks stand with the host's own). Each
// module is validated in a child process, so that a crash or hang is that module's failure
// and the others still run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/checks.h"

namespace bench {

enum class Verdict { kPass, kFail, kSkip };

struct CheckResult {
  core::Check check = core::Check::kPeShape;  // one of the validate checks of core/checks.h
  Verdict verdict = Verdict::kPass;
  std::string statement;           // what a pass proves, one line
  std::vector<std::string> found;  // what was found (failures), or why it did not run (skips)
  std::string meaning;             // what a failure most likely means

  bool passed() const { return verdict == Verdict::kPass; }
  std::string_view id() const { return core::CheckId(check); }  // e.g. "pe-imports"
};

struct ValidateOptions {
  int updates = 36;                          // before the clicks, and again after them
  std::chrono::milliseconds limit{60'000};   // per module, isolated runs only
  bool isolate = true;                       // each module in its own child process
  uint64_t block_budget = 0;                 // per call, in translated blocks; 0: the machine's own
};

struct ModuleValidation {
  std::filesystem::path file;
  std::string read_error;           // non-empty: the file could not be read at all
  std::vector<CheckResult> checks;

  bool readable() const { return read_error.empty(); }
  bool passed() const;              // readable and every check passed
  const CheckResult* Find(core::Check check) const;
};

// The checks that read the file alone: PE shape, exports, imports, instructions, TLS,
// relocations and records. Checks that need a readable image are skipped when it is not.
std::vector<CheckResult> StaticChecks(std::span<const uint8_t> file);

// Every check of one module, in this process; `emit` sees each check as it completes.
std::vector<CheckResult> ValidateInProcess(const std::filesystem::path& file,
                                           const ValidateOptions& options,
                                           const std::function<void(const CheckResult&)>& emit = {});

// Validates each file, in its own child process when options.isolate. A crash or timeout of
// the child keeps the checks it completed and adds a failing "process" check.
ModuleValidation ValidateFile(const std::filesystem::path& file, const ValidateOptions& options);

// Module files named on the command line: files as given, folders by their ".gau" files.
std::vector<std::filesystem::path> ValidationTargets(const std::vector<std::string>& arguments);

void WriteValidation(const ModuleValidation& validation, std::ostream& out);

// The validate command: 0 when every check of every file passes, 1 when a check fails, 2 when
// a file cannot be read at all.
int RunValidate(const std::vector<std::string>& arguments, const ValidateOptions& options,
                std::ostream& out);

}  // namespace bench
