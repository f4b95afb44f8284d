// How fast the bench runs: headless frames of the default panel per second, and simulated
// seconds of the demo flight per wall second. Reported, never asserted.
//
//   cmake --build --preset linux --target panel_benchmark && build/linux/benchmarks/panel_benchmark
#include <benchmark/benchmark.h>

#include "bench/render.h"
#include "bench/run.h"

namespace {

const std::filesystem::path kSource = GAUGE_SOURCE_DIR;

bench::PanelLayout DefaultLayout() {
  bench::SourceError error;
  auto layout = bench::LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  if (!layout) std::abort();
  return *layout;
}

// One frame: an update of every gauge and a full render of the panel, at the scale given
// (the window draws one such frame per update).
void FramesOfTheDefaultPanel(benchmark::State& state) {
  const bench::RenderOptions options{.scale = static_cast<int>(state.range(0))};
  bench::PanelHost host;
  bench::Panel panel(host, DefaultLayout(), GAUGE_DIST_DIR);
  host.StartAll();
  host.SetVariable(0x9B, 650 * 16384.0);
  int64_t frames = 0;
  for (auto _ : state) {
    host.Step();
    bench::Canvas canvas = bench::RenderPanel(panel, options);
    benchmark::DoNotOptimize(canvas.surface());
    ++frames;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  host.KillAll();
}
BENCHMARK(FramesOfTheDefaultPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole demo flight without frames or files: simulated seconds per wall second.
void DemoFlightSimulatedSeconds(benchmark::State& state) {
  bench::SourceError error;
  const auto scenario = bench::LoadScenarioFile((kSource / "scenarios/demo.scn").string(), &error);
  if (!scenario) std::abort();
  const bench::PanelLayout layout = DefaultLayout();
  double simulated = 0;
  for (auto _ : state) {
    bench::PanelHost host;
    bench::Panel panel(host, layout, GAUGE_DIST_DIR);
    bench::PanelRun run(panel, *scenario, {});
    std::string failure;
    run.RunAll(&failure);
    simulated += run.time();
  }
  state.counters["simulated_seconds_per_second"] =
      benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(DemoFlightSimulatedSeconds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
