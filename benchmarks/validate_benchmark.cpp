// What `panelbench validate` costs on the eight shipped 32-bit modules, in wall time: level 1
// (the file checks and one run, validate as it was before the sweeps) against level 5 (with
// the input sweeps, a random round and the instruction counts), with one child process at a
// time and with one per core. The goal: level 5 on every core within 3x level 1 one at a time.
// Each module is validated in its own child process, as the command does. Reported, never
// asserted.
//
//   cmake --build --preset linux --target validate_benchmark &&
//   build/linux/benchmarks/validate_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "bench/validate.h"

namespace {

namespace fs = std::filesystem;

void ValidateShipped(benchmark::State& state) {
  const std::vector<fs::path> files = bench::ValidationTargets({GAUGE_WIN32_DIR});
  if (files.empty()) {
    state.SkipWithError("no 32-bit modules in " GAUGE_WIN32_DIR "; build the win32 preset");
    return;
  }
  const int jobs = state.range(1) == 0 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                                       : static_cast<int>(state.range(1));
  const bench::ValidateOptions options{.level = static_cast<int>(state.range(0)), .seed = 1, .jobs = jobs};
  size_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (const bench::ModuleValidation& validation : bench::ValidateFiles(files, options)) {
      passed += validation.passed();
    }
  }
  if (passed != files.size()) state.SkipWithError("a shipped module failed validate");
  state.counters["modules"] = static_cast<double>(files.size());
  state.counters["jobs"] = jobs;
}
// {level, jobs (0: one per core)}
BENCHMARK(ValidateShipped)
    ->ArgNames({"level", "jobs"})
    ->Args({bench::kLevelToday, 1})
    ->Args({bench::kLevelToday, 0})
    ->Args({bench::kLevelSweeps, 1})
    ->Args({bench::kLevelSweeps, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
