// How fast the host and the bench run, as ratios measured side by side in one process, each
// reported with min, median and max over repeats. Reported, never asserted.
//
//   cmake --build --preset linux --target panel_benchmark && build/linux/benchmarks/panel_benchmark
//
// Allocations are counted by wrapping malloc, calloc and realloc (operator new goes through
// malloc), so both the host's C++ containers and cairo's and zlib's buffers are seen.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/mix.h"
#include "bench/panel_file.h"
#include "bench/render.h"
#include "bench/run.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
// Runs with frames write them on worker threads, which allocate too.
std::atomic<uint64_t> g_allocations = 0;
std::atomic<uint64_t> g_allocated_bytes = 0;
}  // namespace

extern "C" void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(count * size, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kSource = GAUGE_SOURCE_DIR;
const fs::path kModules = GAUGE_DIST_DIR;
const fs::path kProbe = fs::path(GAUGE_FIXTURE_DIR) / "probe.so";
constexpr int kRepeats = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Allocations {
  uint64_t count = 0, bytes = 0;
};
template <class Work>
Allocations CountAllocations(Work&& work) {
  const uint64_t count = g_allocations, bytes = g_allocated_bytes;
  work();
  return {g_allocations - count, g_allocated_bytes - bytes};
}

bench::PanelLayout DefaultLayout() {
  bench::SourceError error;
  auto layout = bench::LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  if (!layout) std::abort();
  return *layout;
}

bench::Scenario DemoScenario() {
  bench::SourceError error;
  auto scenario = bench::LoadScenarioFile((kSource / "scenarios/demo.scn").string(), &error);
  if (!scenario) std::abort();
  return *scenario;
}

// Inputs near the middle of the demo: every dial off its stop, no callout due.
void TypicalInputs(core::PanelHost& host) {
  host.SetVariable(0x9B, 650 * 16384.0);
  host.SetVariable(0xF0, 8000);
  host.SetVariable(0x87, 1500);
  host.SetVariable(0xAA, 0);
  host.SetVariable(0x145, 50);
  host.SetVariable(0x14A, 5000);
  host.SetVariable(0x13F, 4000);
  host.SetVariable(0x6C, 0);
  host.SetVariable(0x3D, 300);
  host.SetVariable(0x49, 3000);
  host.SetVariable(0x02, 0);
  host.SetVariable(0x2D, 120);
  host.SetVariable(0x6B, 45);
}

void WithStatistics(benchmark::internal::Benchmark* b) {
  b->Repetitions(kRepeats)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// A gauge's routines as the host runs them in an update: update, generate, draw.
void RunOnce(core::PanelHost& host, core::GaugeInstance& gauge) {
  host.Update(gauge);
  host.Generate(gauge);
  host.Draw(gauge);
}

// One host update of each gauge of the default panel over one of the probe gauge, whose
// routines do nothing of their own; and the host's allocations per update of each.
void GaugeUpdateOverEmptyGauge(benchmark::State& state) {
  core::PanelHost host;
  bench::Panel panel(host, DefaultLayout(), kModules);
  std::string error;
  core::GaugeInstance* probe = host.Load(kProbe, &error);
  if (probe == nullptr) return state.SkipWithError(("probe gauge: " + error).c_str());
  host.StartAll();
  TypicalInputs(host);
  constexpr int kUpdates = 400;
  struct Row {
    core::GaugeInstance* gauge;
    double seconds = 0;
    Allocations allocations;
  };
  std::vector<Row> rows;
  for (const auto& gauge : host.gauges()) {
    if (gauge.get() != probe) rows.push_back({gauge.get()});
  }
  for (int i = 0; i < 50; ++i) host.Step();
  host.ClearCalls();
  double probe_seconds = 0;
  for (auto _ : state) {
    for (Row& row : rows) {
      auto start = Clock::now();
      for (int i = 0; i < kUpdates; ++i) RunOnce(host, *probe);
      probe_seconds += Seconds(Clock::now() - start);
      start = Clock::now();
      const Allocations a = CountAllocations([&] {
        for (int i = 0; i < kUpdates; ++i) RunOnce(host, *row.gauge);
      });
      row.seconds += Seconds(Clock::now() - start);
      row.allocations.count += a.count;
      row.allocations.bytes += a.bytes;
      host.ClearCalls();
      host.sound().ClearCalls();
    }
  }
  const double probe_each = probe_seconds / rows.size();
  const double updates = static_cast<double>(state.iterations()) * kUpdates;
  // _x: the whole update over the probe's; _own_ns: what the gauge adds to an update beyond
  // what any gauge costs the host, in ns.
  for (const Row& row : rows) {
    state.counters[row.gauge->name() + "_x"] = row.seconds / probe_each;
    state.counters[row.gauge->name() + "_own_ns"] = (row.seconds - probe_each) / updates * 1e9;
    state.counters[row.gauge->name() + "_allocs"] = static_cast<double>(row.allocations.count) / updates;
  }
  state.counters["empty_gauge_ns"] = probe_each / updates * 1e9;
  host.KillAll();
}
BENCHMARK(GaugeUpdateOverEmptyGauge)->Apply(WithStatistics)->Unit(benchmark::kMillisecond);

// The core's allocations per panel update, per click (a checklist item: speech and a key
// click) and per clip play, in steady state with the call logs never cleared.
void CoreAllocations(benchmark::State& state) {
  core::PanelHost host;
  bench::Panel panel(host, DefaultLayout(), kModules);
  host.StartAll();
  TypicalInputs(host);
  for (int i = 0; i < 200; ++i) {
    host.Step();
    host.sound().Advance(1 / 18.0);
  }
  Allocations updates, clicks, plays;
  uint64_t update_count = 0, click_count = 0, play_count = 0;
  for (auto _ : state) {
    updates = CountAllocations([&] {
      for (int i = 0; i < 100; ++i) {
        host.Step();
        host.sound().Advance(1 / 18.0);
      }
    });
    update_count += 100;
    const size_t plays_before = host.sound().plays().size();
    clicks = CountAllocations([&] {
      for (int i = 0; i < 20; ++i) {
        host.ClickPanel(255, 393);  // the checklist's item button
        host.Step();
        host.sound().Advance(1 / 18.0);
      }
    });
    click_count += 20;
    play_count += host.sound().plays().size() - plays_before;
  }
  state.counters["allocs_per_update"] = static_cast<double>(updates.count) / 100;
  state.counters["allocs_per_click_update"] = static_cast<double>(clicks.count) / 20;
  state.counters["clip_plays_per_click"] = static_cast<double>(play_count) / click_count;
  (void)update_count;
  host.KillAll();
}
BENCHMARK(CoreAllocations)->Apply(WithStatistics)->Iterations(20)->Unit(benchmark::kMillisecond);

// The bench's own cost per update of a run writing its trace and sound (no frames).
void RunAllocationsPerUpdate(benchmark::State& state) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layout = DefaultLayout();
  const fs::path out = fs::temp_directory_path() / "panel_benchmark_run";
  Allocations total;
  uint64_t steps = 0;
  for (auto _ : state) {
    core::PanelHost host;
    bench::Panel panel(host, layout, kModules);
    bench::RunOptions options;
    options.out = out;
    options.contact_sheet = false;
    bench::PanelRun run(panel, scenario, options);
    run.Start();
    for (int i = 0; i < 36; ++i) run.StepOnce();  // past start-up
    const Allocations a = CountAllocations([&] {
      while (!run.done()) {
        run.StepOnce();
        ++steps;
      }
    });
    total.count += a.count;
    total.bytes += a.bytes;
    std::string failure;
    run.Finish(&failure);
  }
  state.counters["allocs_per_update"] = static_cast<double>(total.count) / steps;
  state.counters["bytes_per_update"] = static_cast<double>(total.bytes) / steps;
}
BENCHMARK(RunAllocationsPerUpdate)->Apply(WithStatistics)->Iterations(1)->Unit(benchmark::kMillisecond);

// The checklist's initialize (it loads its 39 clips) over a memcpy of the same sample bytes,
// into fresh memory (initialize_over_memcpy) and between warm buffers, the copy's physical
// limit (initialize_over_warm_memcpy).
void ChecklistInitializeOverMemcpy(benchmark::State& state) {
  core::PanelHost host;
  std::string error;
  core::GaugeInstance* gauge = host.Load(kModules / "QORV_CHKLST.so", &error);
  if (gauge == nullptr) return state.SkipWithError(error.c_str());
  host.Install(*gauge);
  host.Initialize(*gauge);
  size_t bytes = 0;
  for (int id = 1; id <= host.sound().buffers_created(); ++id) {
    bytes += host.sound().Buffer(id)->samples.size();
  }
  host.Kill(*gauge);
  std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> warm(bytes, 0);
  double initialize = 0, copy = 0, warm_copy = 0;
  for (auto _ : state) {
    host.Install(*gauge);
    auto start = Clock::now();
    host.Initialize(*gauge);
    initialize += Seconds(Clock::now() - start);
    host.Kill(*gauge);
    host.ClearCalls();
    host.sound().ClearCalls();
    start = Clock::now();
    auto* target = static_cast<uint8_t*>(std::malloc(bytes));
    std::memcpy(target, source.data(), bytes);
    benchmark::DoNotOptimize(target);
    copy += Seconds(Clock::now() - start);
    std::free(target);
    start = Clock::now();
    std::memcpy(warm.data(), source.data(), bytes);
    benchmark::DoNotOptimize(warm.data());
    warm_copy += Seconds(Clock::now() - start);
  }
  state.counters["sample_bytes"] = static_cast<double>(bytes);
  state.counters["initialize_over_memcpy"] = initialize / copy;
  state.counters["initialize_over_warm_memcpy"] = initialize / warm_copy;
}
BENCHMARK(ChecklistInitializeOverMemcpy)->Apply(WithStatistics)->Iterations(40)->Unit(benchmark::kMillisecond);

// The demo flown to its end with no Finish, so that its clips stay loaded for a mix.
struct FlownDemo {
  FlownDemo() {
    run.Start();
    while (!run.done()) run.StepOnce();
  }
  ~FlownDemo() { host.KillAll(); }

  bench::Scenario scenario = DemoScenario();
  core::PanelHost host;
  bench::Panel panel{host, DefaultLayout(), kModules};
  bench::PanelRun run{panel, scenario, {}};
};

// The demo flight's sound mixed and written as a WAVE file: seconds of audio per wall second.
void DemoMixRealTime(benchmark::State& state) {
  FlownDemo demo;
  core::PanelHost& host = demo.host;
  const fs::path wav = fs::temp_directory_path() / "panel_benchmark_mix.wav";
  double mixing = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    bench::WaveWriter writer;
    writer.Open(wav, 22050, nullptr);
    bench::MixStream stream(host.sound(), 22050, [&](const float* frames, size_t count) {
      return writer.Write(frames, count);
    });
    if (!stream.Finish()) return state.SkipWithError(stream.error().c_str());
    writer.Close(nullptr);
    mixing += Seconds(Clock::now() - start);
  }
  state.counters["audio_seconds_per_second"] = host.sound().now() * state.iterations() / mixing;
}
BENCHMARK(DemoMixRealTime)->Apply(WithStatistics)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same as a run writes audio.wav: through the limiter (which finds nothing to do in the
// demo's mix, as in most runs).
void DemoMixAsWritten(benchmark::State& state) {
  FlownDemo demo;
  core::PanelHost& host = demo.host;
  const fs::path wav = fs::temp_directory_path() / "panel_benchmark_mix_limited.wav";
  double mixing = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    bench::MixFiles files;
    std::string error;
    if (!files.Open(wav, 22050, nullptr, &error)) return state.SkipWithError(error.c_str());
    bench::MixStream stream(
        host.sound(), 22050, [&](const bench::MixBlock& block) { return files.Write(block); }, false);
    if (!stream.Finish()) return state.SkipWithError(stream.error().c_str());
    if (!files.Close(&error)) return state.SkipWithError(error.c_str());
    mixing += Seconds(Clock::now() - start);
  }
  state.counters["audio_seconds_per_second"] = host.sound().now() * state.iterations() / mixing;
}
BENCHMARK(DemoMixAsWritten)->Apply(WithStatistics)->Iterations(3)->Unit(benchmark::kMillisecond);

// The first 10 s of the demo with a frame after every update, PNGs and contact sheets written.
void DemoWithEveryFrame(benchmark::State& state) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layout = DefaultLayout();
  const fs::path out = fs::temp_directory_path() / "panel_benchmark_frames";
  double simulated = 0, wall = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    core::PanelHost host;
    bench::Panel panel(host, layout, kModules);
    bench::RunOptions options;
    options.out = out;
    options.frame_every = 1;
    bench::PanelRun run(panel, scenario, options);
    run.Start();
    while (!run.done() && run.time() < 10) run.StepOnce();
    std::string failure;
    if (!run.Finish(&failure)) return state.SkipWithError(failure.c_str());
    simulated += run.time();
    wall += Seconds(Clock::now() - start);
  }
  state.counters["simulated_seconds_per_second"] = simulated / wall;
}
BENCHMARK(DemoWithEveryFrame)->Apply(WithStatistics)->Iterations(1)->Unit(benchmark::kMillisecond);

// One frame: an update of every gauge and a full render of the panel, at the scale given
// (the window draws one such frame per update).
void FramesOfTheDefaultPanel(benchmark::State& state) {
  const bench::RenderOptions options{.scale = static_cast<int>(state.range(0))};
  core::PanelHost host;
  bench::Panel panel(host, DefaultLayout(), kModules);
  host.StartAll();
  host.SetVariable(0x9B, 650 * 16384.0);
  int64_t frames = 0;
  bench::Canvas canvas;  // reused, as a run reuses its canvas
  for (auto _ : state) {
    host.Step();
    bench::RenderPanelInto(canvas, panel, options);
    benchmark::DoNotOptimize(canvas.surface());
    ++frames;
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  host.KillAll();
}
BENCHMARK(FramesOfTheDefaultPanel)->Arg(1)->Arg(2)->Apply(WithStatistics)->Unit(benchmark::kMillisecond);

// Placing the gauges of a panel configuration's window: its lines read, each module found
// and the one there is loaded. Half the lines place that module again (the host holds one
// gauge of a module, so each is checked against those placed before), half name modules the
// folder lacks (another maker's). Linear growth: the time at 10,000 lines is about a thousand
// times that at 10, the time per placement about the same.
void Placement(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string text = "[Window00]\nsize_mm=16384, 16384\n";
  for (int i = 0; i < count; ++i) {
    const std::string module =
        i % 2 == 0 ? "QZN_spoiler!QZN_spoiler" : "OTHER\\DIAL" + std::to_string(i) + "!DIAL";
    text += "gauge" + std::to_string(i) + "=" + module + ", " + std::to_string(i % 16000) + ", " +
            std::to_string(i / 16000) + ", 50, 50\n";
  }
  for (auto _ : state) {
    bench::SourceError error;
    const auto config = bench::ParsePanelConfig(text, "many.cfg", &error);
    if (!config) {
      state.SkipWithError(error.Text().c_str());
      return;
    }
    core::PanelHost host;
    bench::Panel panel(host, bench::WindowLayout(*config, config->windows[0]), kModules);
    benchmark::DoNotOptimize(panel.slots().data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["placements"] = count;
}
BENCHMARK(Placement)->Arg(10)->Arg(10000)->Apply(WithStatistics)->Unit(benchmark::kMillisecond);

// The whole demo flight without frames or files: simulated seconds per wall second.
void DemoFlightSimulatedSeconds(benchmark::State& state) {
  const bench::Scenario scenario = DemoScenario();
  const bench::PanelLayout layout = DefaultLayout();
  double simulated = 0;
  for (auto _ : state) {
    core::PanelHost host;
    bench::Panel panel(host, layout, kModules);
    bench::PanelRun run(panel, scenario, {});
    std::string failure;
    run.RunAll(&failure);
    simulated += run.time();
  }
  state.counters["simulated_seconds_per_second"] =
      benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(DemoFlightSimulatedSeconds)->Apply(WithStatistics)->Unit(benchmark::kMillisecond);

// The slowest single update of a run 16 times the demo's length, the call logs never
// cleared: a checklist item every 1.4 s and the altitude swept up and down for callouts.
void SlowestUpdateOfALongRun(benchmark::State& state) {
  const int updates = static_cast<int>(16 * 151 * 18);
  double slowest = 0;
  for (auto _ : state) {
    core::PanelHost host;
    bench::Panel panel(host, DefaultLayout(), kModules);
    host.StartAll();
    TypicalInputs(host);
    slowest = 0;
    for (int i = 0; i < updates; ++i) {
      host.SetVariable(0x49, 10 + (i % 720 < 360 ? i % 360 : 360 - i % 360) * 3.0);
      const auto start = Clock::now();
      if (i % 25 == 0) host.ClickPanel(255, 393);
      host.Step();
      host.sound().Advance(1 / 18.0);
      slowest = std::max(slowest, Seconds(Clock::now() - start));
    }
    host.KillAll();
  }
  state.counters["slowest_update_ms"] = slowest * 1e3;
}
BENCHMARK(SlowestUpdateOfALongRun)->Apply(WithStatistics)->Iterations(1)->Unit(benchmark::kMillisecond);

double ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (file != nullptr) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Ten simulated hours, the demo flown over and over, writing its trace, audio.wav, a frame
// every two simulated seconds and contact sheets, as `panelbench demo --every N` does: how
// much memory grows from the end of the first hour to the end of the last (the goal: under
// 1 MB). Each is measured once the frames handed over are written and the picture writer
// has given back its spare frame copies but one, so that what a burst holds for a moment
// (bounded by the writer's bytes in flight) does not count. A frame every update for ten
// hours would be 50 GB of files; one every 36 makes the run's files number 18,000 and more.
// Long: one repeat only.
void TenHourRunMemory(benchmark::State& state) {
  const bench::Scenario demo = DemoScenario();
  const double length = demo.EndTime();
  constexpr double kSeconds = 10 * 3600;
  bench::Scenario scenario = demo;
  scenario.events.clear();
  for (int k = 0; k * length < kSeconds; ++k) {
    for (bench::ScenarioEvent event : demo.events) {
      event.time += k * length;
      scenario.events.push_back(event);
    }
  }
  scenario.end = kSeconds;
  const fs::path out = fs::temp_directory_path() / "panel_benchmark_ten_hours";
  const auto heap_bytes = [] {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
  };
  double rss_first_hour = 0, rss_last_hour = 0, heap_first_hour = 0, heap_last_hour = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    core::PanelHost host;
    bench::Panel panel(host, DefaultLayout(), kModules);
    bench::RunOptions options;
    options.out = out;
    options.frame_every = 36;
    bench::PanelRun run(panel, scenario, options);
    run.Start();
    while (!run.done()) {
      run.StepOnce();
      if (rss_first_hour == 0 && run.time() >= 3600) {
        run.WaitForPictures();
        rss_first_hour = ResidentBytes();
        heap_first_hour = heap_bytes();
      }
    }
    run.WaitForPictures();
    rss_last_hour = ResidentBytes();
    heap_last_hour = heap_bytes();
    frames = run.frame_count();
    std::string failure;
    if (!run.Finish(&failure)) return state.SkipWithError(failure.c_str());
  }
  fs::remove_all(out);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["rss_after_first_hour_mb"] = rss_first_hour / 1e6;
  state.counters["rss_growth_to_last_hour_mb"] = (rss_last_hour - rss_first_hour) / 1e6;
  state.counters["heap_growth_to_last_hour_mb"] = (heap_last_hour - heap_first_hour) / 1e6;
}
BENCHMARK(TenHourRunMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
