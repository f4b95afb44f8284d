// `panelbench validate`: named checks of a gauge module, for anyone who builds one.
//
// Static checks read the file of a 32-bit module: its PE shape, exports, imports,
// instruction set, TLS and relocations, and its records at the 32-bit layout. Then the module
// runs through the host (under emulation for a 32-bit one): load, install, initialize,
// updates, a click in every mouse area, more updates, kill, unload; every breach the host or
// the emulated CPU reports fails the check it counts toward (core/checks.h, where these
// checks stand with the host's own). From level 5 the stages of bench/validate_rounds.h drive
// every input and the mouse harder, and the instructions each routine runs are counted and
// held to a budget. Each module is validated in a child process, so that a crash or hang is
// that module's failure and the others still run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/checks.h"
#include "core/routine.h"

namespace bench {

enum class Verdict { kPass, kFail, kSkip };

// How hard validate drives a module. Each check belongs to the lowest level that runs it.
inline constexpr int kLevelToday = 1;   // the file checks and one run through the host
inline constexpr int kLevelSweeps = 5;  // adds the input sweeps, a random round and the cost
inline constexpr int kLevelLong = 10;   // adds long random rounds and repeated load and unload
inline constexpr int kDefaultLevel = kLevelSweeps;

// The budget of one update with its element callbacks, in instructions: 5 % of one 18 Hz
// frame of a 300 MHz processor of 1998 that runs about one instruction per clock.
inline constexpr uint64_t kUpdateBudget = 300'000'000 / 18 * 5 / 100;

struct ValidateCheck {
  core::Check check;
  int level;
};
// Every check validate reports, in the order it reports them, with its level.
std::span<const ValidateCheck> ValidateChecks();
int CheckLevel(core::Check check);

struct CheckResult {
  core::Check check = core::Check::kPeShape;  // one of the validate checks of core/checks.h
  Verdict verdict = Verdict::kPass;
  std::string statement;           // what a pass proves, one line
  std::vector<std::string> found;  // what was found (failures), or why it did not run (skips)
  std::string meaning;             // what a failure most likely means

  bool passed() const { return verdict == Verdict::kPass; }
  std::string_view id() const { return core::CheckId(check); }  // e.g. "pe-imports"
};

// The instructions one routine took, over every call of it measured.
struct RoutineCost {
  std::string routine;   // "initialize", "update", "draw", "click"
  uint64_t calls = 0;
  uint64_t median = 0;
  uint64_t worst = 0;
};
// The figures of a list of samples; calls 0 when there are none.
RoutineCost SummariseCost(std::string routine, std::vector<uint64_t> samples);
// The figures of initialize, update, draw and click (a mouse handler), from samples by routine.
std::vector<RoutineCost> RoutineCosts(std::map<core::Routine, std::vector<uint64_t>> samples);
// "  cost in i386 instructions, median / worst (calls): initialize 13 / 13 (1); ..." and a
// line end, or "" when nothing was counted.
std::string CostLine(const std::vector<RoutineCost>& costs);

struct ValidateOptions {
  int updates = 36;                          // before the clicks, and again after them
  std::chrono::milliseconds limit{60'000};   // per module, isolated runs only
  bool isolate = true;                       // each module in its own child process
  uint64_t block_budget = 0;                 // per call, in translated blocks; 0: the machine's own
  int level = kDefaultLevel;
  uint64_t seed = 1;                         // of the random rounds
  std::set<core::Check> only;                // when not empty, only these checks run
  std::set<core::Check> skip;                // these checks do not run
  int jobs = 1;                              // modules validated at once, each in its child

  // Whether `check` runs: of the level, selected and not skipped.
  bool Runs(core::Check check) const;
};

struct ModuleValidation {
  std::filesystem::path file;
  std::string read_error;           // non-empty: the file could not be read at all
  std::string not_a_module;         // non-empty: what the file is instead of a module
  std::string kind;                 // "32-bit module", "native module"
  std::vector<CheckResult> checks;
  std::vector<RoutineCost> costs;   // 32-bit modules: initialize, update, draw, click

  bool readable() const { return read_error.empty() && not_a_module.empty(); }
  bool passed() const;              // readable and every check passed
  const CheckResult* Find(core::Check check) const;
};

// The checks that read the file alone: PE shape, exports, imports, instructions, TLS,
// relocations and records. Checks that need a readable image are skipped when it is not.
std::vector<CheckResult> StaticChecks(std::span<const uint8_t> file);

// Every check of one module, in this process; `emit` sees each check as it completes and
// `cost` each routine's figures at the end.
std::vector<CheckResult> ValidateInProcess(const std::filesystem::path& file,
                                           const ValidateOptions& options,
                                           const std::function<void(const CheckResult&)>& emit = {},
                                           std::vector<RoutineCost>* costs = nullptr);

// Validates each file, in its own child process when options.isolate. A crash or timeout of
// the child keeps the checks it completed and adds a failing "process" check.
ModuleValidation ValidateFile(const std::filesystem::path& file, const ValidateOptions& options);
// Several files, up to options.jobs child processes at once; results in the files' order.
std::vector<ModuleValidation> ValidateFiles(const std::vector<std::filesystem::path>& files,
                                            const ValidateOptions& options);

// Module files named on the command line: files as given, folders by their module files
// (".gau", and ".so" for native modules).
std::vector<std::filesystem::path> ValidationTargets(const std::vector<std::string>& arguments);

enum class ValidateFormat { kText, kJson, kJunit };

void WriteValidation(const ModuleValidation& validation, std::ostream& out);
// The whole run in a form a CI system reads: JSON (docs/validate-json.md) or JUnit XML, each
// module a suite and each check a case.
void WriteValidationJson(const std::vector<ModuleValidation>& validations,
                         const ValidateOptions& options, std::ostream& out);
void WriteValidationJunit(const std::vector<ModuleValidation>& validations,
                          const ValidateOptions& options, std::ostream& out);
// Every check: id, level and what a pass proves, one a line.
void WriteCheckList(std::ostream& out);
// The checks of "id,id,..." into `checks`; false with `error` naming an unknown id.
bool ParseCheckIds(std::string_view text, std::set<core::Check>* checks, std::string* error);

// The validate command: 0 when every check of every file passes, 1 when a check fails, 2 when
// a file cannot be read at all or is not a module.
int RunValidate(const std::vector<std::string>& arguments, const ValidateOptions& options,
                std::ostream& out, ValidateFormat format = ValidateFormat::kText);

}  // namespace bench
