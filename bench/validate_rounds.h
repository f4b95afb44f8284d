// How validate drives a module beyond its first run: each input swept over values that
// break careless code, a seeded random round of values, clicks and kill and re-install
// cycles, and repeated load and unload. Each stage runs on its own host; what the host
// reports during it is kept with where it happened ("turbine (0x9B, °C) = nan"), and the
// instructions every routine took are gathered for the cost figures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "core/checks.h"
#include "core/routine.h"

namespace bench {

// Breaches found in one stage: each distinct one once, with where it first came and how
// often it came.
class StageFindings {
 public:
  void Add(const std::string& where, core::Check check, const std::string& what);
  bool empty() const { return order_.empty(); }
  core::Check first() const { return first_; }
  std::vector<std::string> Lines() const;

 private:
  struct Seen {
    std::string where;
    int times = 0;
  };
  std::vector<std::string> order_;  // "[id] what", as first found
  std::map<std::string, Seen> seen_;
  core::Check first_ = core::Check::kLifecycleRun;
};

// The instructions each routine took, by routine. Only calls made while `measuring` is on
// give the figures, so that they do not depend on the random seed; every update is judged
// against the budget all the same.
struct CostSamples {
  std::map<core::Routine, std::vector<uint64_t>> figures;
  bool measuring = true;
  bool measured = false;   // the back end counts instructions
  uint64_t worst_update = 0;
  std::string worst_update_where;
  std::string where;       // the step running now
  void Add(core::Routine routine, uint64_t instructions);
};

// What a stage needs: the module, the host's block budget, and where to report progress
// (the step about to run, so that a crash of native code can be placed).
struct StageSetting {
  std::filesystem::path file;
  uint64_t block_budget = 0;
  CostSamples* costs = nullptr;
  std::function<void(const std::string& step)> progress;
};

// Values the sweep sets an input to, each with how it is shown.
struct SweepValue {
  double raw = 0;
  std::string shown;
};
std::vector<SweepValue> SweepValues(uint32_t token);

void SweepInputs(const StageSetting& setting, const std::vector<uint32_t>& inputs,
                 StageFindings& findings);
void RandomRound(const StageSetting& setting, const std::vector<uint32_t>& inputs,
                 uint64_t seed, int steps, StageFindings& findings);
void LoadCycles(const StageSetting& setting, int cycles, StageFindings& findings);

// Steps of the random round and load cycles at each level.
int RandomSteps(int level);
int LoadCycleCount(int level);

}  // namespace bench
