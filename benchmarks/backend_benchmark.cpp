// What the 32-bit back end costs against the native one, through the same host: one host
// update (Step) of each gauge alone, and the wall time of the whole demo flight. Each pair
// runs the same inputs; the ratios (32-bit / native, medians of the repetitions) are printed
// after the usual table. Each 32-bit flight also shows what the back end asked of the
// emulator per flight: entries (starts of emulation), register batches, context saves and
// stops; DemoFlightPairs flies both in turn and gives the median of the pairs' ratios, the
// figure to trust on a shared machine; DemoFlightDeepCounts flies once more with hooks that count guest stores and calls
// reaching host functions. Reported, never asserted. The goal for the demo flight is at
// most 10x.
//
//   cmake --build --preset linux --target backend_benchmark &&
//   build/linux/benchmarks/backend_benchmark --benchmark_filter=DemoFlight --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/run.h"
#include "emulator_crossings.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = GAUGE_SOURCE_DIR;
const fs::path kNative = GAUGE_DIST_DIR;
const fs::path kWin32 = GAUGE_WIN32_DIR;

struct Backend {
  const char* name;
  fs::path folder;
  const char* extension;
};
const Backend kBackends[] = {{"native", kNative, ".so"}, {"win32", kWin32, ".gau"}};

// Every input a gauge reads, at values that light lamps, move needles and fill readouts.
void SetInputs(bench::PanelHost& host) {
  const std::pair<uint32_t, double> inputs[] = {
      {0x9B, 650 * 16384.0}, {0xF0, 8000}, {0x87, 2000}, {0xAA, 0},   {0x145, 150},
      {0x14A, 5000},        {0x13F, 4000}, {0x6C, 0},   {0x3D, 300}, {0x72, 0},
      {0x49, 100},          {0x02, 0},     {0x2D, 123}, {0x6B, 456}};
  for (const auto& [token, value] : inputs) host.SetVariable(token, value);
}

// One update of a host that holds only this gauge: the routines, the element callbacks
// and the host's bookkeeping.
void HostStep(benchmark::State& state, const fs::path& module) {
  bench::PanelHost host;
  std::string error;
  bench::GaugeInstance* gauge = host.Load(module, &error);
  if (gauge == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  SetInputs(host);
  host.StartAll();
  uint64_t counter = 0;
  for (auto _ : state) {
    host.SetVariable(0x01, static_cast<double>(++counter));
    host.Step();
    // The host keeps every call it saw; a flight is short, a benchmark loop is not.
    host.ClearCalls();
  }
  if (gauge->failed() || !host.violations().empty()) state.SkipWithError("the gauge broke its contract");
  host.KillAll();
}

bench::PanelLayout DefaultLayout() {
  bench::SourceError error;
  auto layout = bench::LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  if (!layout) std::abort();
  return *layout;
}

// The demo flight without frames or files, its gauges from one back end's folder; module
// paths are absolute, so the panel takes them as files. False, with the reason, when a
// module does not load or the run fails.
bool FlyDemo(const bench::Scenario& scenario, const bench::PanelLayout& layout,
             const fs::path& folder, double* simulated, std::string* failure) {
  bench::PanelHost host;
  bench::Panel panel(host, layout, folder);
  for (const bench::PanelSlot& slot : panel.slots()) {
    if (!slot.gauge) {
      *failure = slot.error;
      return false;
    }
  }
  bench::PanelRun run(panel, scenario, {});
  if (!run.RunAll(failure)) return false;
  *simulated += run.time();
  return true;
}

bench::PanelLayout LayoutFor(const Backend& backend) {
  bench::PanelLayout layout = DefaultLayout();
  for (bench::PanelPlacement& placement : layout.gauges) {
    placement.module = (backend.folder / (placement.module + backend.extension)).string();
  }
  return layout;
}

bench::Scenario DemoScenario() {
  bench::SourceError error;
  const auto scenario = bench::LoadScenarioFile((kSource / "scenarios/demo.scn").string(), &error);
  if (!scenario) std::abort();
  return *scenario;
}

void DemoFlight(benchmark::State& state, const Backend& backend) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layout = LayoutFor(backend);
  double simulated = 0;
  const benchmarks::EmulatorCrossings before = benchmarks::CrossingsSoFar();
  for (auto _ : state) {
    std::string failure;
    if (!FlyDemo(scenario, layout, backend.folder, &simulated, &failure)) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.counters["simulated_seconds_per_second"] =
      benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  const benchmarks::EmulatorCrossings after = benchmarks::CrossingsSoFar();
  if (after.entries == before.entries) return;  // the native back end
  auto per_flight = [&](const char* name, uint64_t count) {
    state.counters[name] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
  };
  per_flight("entries", after.entries - before.entries);
  per_flight("register_batches", after.register_reads + after.register_writes -
                                     before.register_reads - before.register_writes);
  per_flight("context_saves", after.context_saves - before.context_saves);
  per_flight("stops", after.stops - before.stops);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Native and 32-bit flights in turn, each pair timed back to back, so that both sides of
// each ratio see the same load on a shared machine: the medians of the pairs' ratios by
// wall time and by the thread's CPU time (which leaves out time spent waiting for a core).
void DemoFlightPairs(benchmark::State& state) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layouts[] = {LayoutFor(kBackends[0]), LayoutFor(kBackends[1])};
  std::vector<double> wall_ratios, cpu_ratios;
  for (auto _ : state) {
    double wall[2] = {}, cpu[2] = {};
    for (int side = 0; side < 2; ++side) {
      double simulated = 0;
      std::string failure;
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = ThreadSeconds();
      if (!FlyDemo(scenario, layouts[side], kBackends[side].folder, &simulated, &failure)) {
        state.SkipWithError(failure.c_str());
        return;
      }
      cpu[side] = ThreadSeconds() - cpu_start;
      wall[side] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    wall_ratios.push_back(wall[1] / wall[0]);
    cpu_ratios.push_back(cpu[1] / cpu[0]);
  }
  state.counters["wall_ratio"] = Median(wall_ratios);
  state.counters["cpu_ratio"] = Median(cpu_ratios);
}

// One 32-bit demo flight with hooks that count every guest store and every call reaching
// a host function: counts, not time (the hooks slow the emulator down).
void DemoFlightDeepCounts(benchmark::State& state) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layout = LayoutFor(kBackends[1]);
  double simulated = 0;
  benchmarks::SetDeepCounting(true);
  const benchmarks::EmulatorCrossings before = benchmarks::CrossingsSoFar();
  for (auto _ : state) {
    std::string failure;
    if (!FlyDemo(scenario, layout, kBackends[1].folder, &simulated, &failure)) {
      benchmarks::SetDeepCounting(false);
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  benchmarks::SetDeepCounting(false);
  const benchmarks::EmulatorCrossings after = benchmarks::CrossingsSoFar();
  auto per_flight = [&](const char* name, uint64_t count) {
    state.counters[name] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
  };
  per_flight("host_function_calls", after.host_function_calls - before.host_function_calls);
  per_flight("guest_stores", after.guest_stores - before.guest_stores);
}

// Loading and unloading the eight modules of the default panel: the part of a flight that
// does not depend on its length.
void PanelLoad(benchmark::State& state, const Backend& backend) {
  const bench::PanelLayout layout = LayoutFor(backend);
  for (auto _ : state) {
    bench::PanelHost host;
    bench::Panel panel(host, layout, backend.folder);
    benchmark::DoNotOptimize(panel.slots().data());
  }
}

// Prints the usual table, then each 32-bit time over its native twin.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      repetitions_[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                 static_cast<double>(run.iterations));
      if (auto ratio = run.counters.find("wall_ratio"); ratio != run.counters.end()) {
        paired_ratios_.push_back(ratio->second.value);
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The median of the repetitions (--benchmark_repetitions), so one slow run on a busy
    // machine does not make the ratio.
    for (const auto& [name, times] : repetitions_) seconds_[name] = Median(times);
    std::printf("\n32-bit back end against native (median wall time per iteration):\n");
    for (const auto& [name, native] : seconds_) {
      const size_t slash = name.rfind("/native");
      if (slash == std::string::npos || slash + 7 != name.size()) continue;
      const std::string base = name.substr(0, slash);
      auto win32 = seconds_.find(base + "/win32");
      if (win32 == seconds_.end()) {
        std::printf("  %-34s native %10.3f us, no 32-bit run\n", base.c_str(), native * 1e6);
        continue;
      }
      const double ratio = win32->second / native;
      std::printf("  %-34s native %10.3f us  32-bit %10.3f us  ratio %6.2fx", base.c_str(),
                  native * 1e6, win32->second * 1e6, ratio);
      std::printf("\n");
    }
    // Separate medians drift apart when the machine's speed changes between the two runs;
    // the flights timed in pairs do not, so they decide the goal.
    if (!paired_ratios_.empty()) {
      const double paired = Median(paired_ratios_);
      std::printf("  %-34s median of the pairs' ratios %6.2fx  (goal at most 10x: %s)\n",
                  "DemoFlight, flown in pairs", paired, paired <= 10 ? "met" : "NOT met");
    }
  }

 private:
  std::map<std::string, std::vector<double>> repetitions_;
  std::map<std::string, double> seconds_;
  std::vector<double> paired_ratios_;  // DemoFlightPairs' wall ratio, one per repetition
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!fs::exists(kWin32)) {
    std::fprintf(stderr, "note: %s is absent, so there is nothing to compare with; build it with "
                         "cmake --preset win32 && cmake --build --preset win32\n",
                 kWin32.string().c_str());
  }
  std::vector<std::string> gauges;
  for (const auto& placement : DefaultLayout().gauges) gauges.push_back(placement.module);
  for (const std::string& gauge : gauges) {
    for (const Backend& backend : kBackends) {
      const fs::path module = backend.folder / (gauge + backend.extension);
      if (!fs::exists(module)) continue;
      benchmark::RegisterBenchmark(("HostStep/" + gauge + "/" + backend.name).c_str(),
                                   [module](benchmark::State& state) { HostStep(state, module); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const Backend& backend : kBackends) {
    if (!fs::exists(backend.folder)) continue;
    benchmark::RegisterBenchmark((std::string("PanelLoad/") + backend.name).c_str(),
                                 [&backend](benchmark::State& state) { PanelLoad(state, backend); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("DemoFlight/") + backend.name).c_str(),
                                 [&backend](benchmark::State& state) { DemoFlight(state, backend); })
        ->Unit(benchmark::kMillisecond);
  }
  if (fs::exists(kWin32)) {
    benchmark::RegisterBenchmark("DemoFlightPairs", DemoFlightPairs)->Iterations(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DemoFlightDeepCounts/win32", DemoFlightDeepCounts)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
