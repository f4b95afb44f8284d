// What creating a sound buffer costs as the buffers held grow: the time to create N of them
// into a fresh sound system, at 10 and at 10,000. Equal buffers per second at both sizes
// (and Google Benchmark's fitted complexity, O(N)) show each creation costs the same however
// many are held.
//
//   cmake --build --preset linux --target sound_device_benchmark && build/linux/benchmarks/sound_device_benchmark
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/sound_device.h"

namespace {

// Asks on behalf of one module after another, each up to the most it may hold.
class Modules final : public core::SoundHost {
 public:
  Holder HolderOf(const void*) const override { return {}; }
  size_t call_count() const override { return 0; }
  uint64_t update_count() const override { return 0; }
  void SoundViolation(core::Check, std::string) override {}
  const void* sound_owner() const override { return &modules_[asked_ / core::kModuleBufferLimit]; }
  void Asked() { ++asked_; }

 private:
  char modules_[16] = {};
  int asked_ = 0;
};

constexpr uint8_t kFormat[16] = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0};

void CreateBuffers(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const DirectSoundBufferDescription description = {
      .size = sizeof(DirectSoundBufferDescription), .flags = kBufferStatic, .buffer_bytes = 64,
      .reserved = 0, .format = kFormat};
  for (auto _ : state) {
    Modules host;
    auto sound = std::make_unique<core::SoundSystem>(&host);
    IDirectSound* device = nullptr;
    sound->CreateDevice(reinterpret_cast<void**>(&device));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      IDirectSoundBuffer* buffer = nullptr;
      if (device->methods->CreateSoundBuffer(device, &description, &buffer, nullptr) != kResultOk) {
        return state.SkipWithError("a creation was refused");
      }
      host.Asked();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetComplexityN(count);
  state.counters["buffers_per_second"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(CreateBuffers)->Arg(10)->Arg(10000)->UseManualTime()->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Each round frees a whole sound system; the allocator would hand those pages back to the
// system and fault them in again on the next round (from about 4,000 buffers on, once a
// freed block passes its consolidation threshold), which would measure the kernel rather
// than the creations. Kept in the process, every round starts alike.
int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
