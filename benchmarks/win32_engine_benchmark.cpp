// What the 32-bit module engine costs: loading a module, a call and a host-function round
// trip, host functions called from emulated code, stores and loads, and straight-line emulated
// code with the block budget's hook on and, for comparison, on a bare emulator without it.
// Reported, never asserted.
//
//   cmake --build --preset linux --target win32_engine_benchmark &&
//   build/linux/benchmarks/win32_engine_benchmark
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/win32/directsound32.h"
#include "core/win32/machine.h"
#include "core/win32/system_imports.h"

namespace {

using namespace core::win32;
namespace fs = std::filesystem;

constexpr uint32_t kIterations = 5'000'000;
// mov ecx, N; L: add eax, ecx; imul edx, eax, 3; fld1; fstp st0; dec ecx; jnz L; ret
// Six instructions per iteration.
const uint8_t kLoop[] = {0xB9, kIterations & 0xFF, (kIterations >> 8) & 0xFF,
                         (kIterations >> 16) & 0xFF, kIterations >> 24, 0x01, 0xC8, 0x6B, 0xD0,
                         0x03, 0xD9, 0xE8, 0xDD, 0xD8, 0x49, 0x75, 0xF4, 0xC3};

std::vector<uint8_t> ModuleFile(const char* gauge) {
  std::ifstream in(fs::path(GAUGE_WIN32_DIR) / (std::string(gauge) + ".gau"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ImportResolver Resolver() {
  std::vector<ImportEntry> entries = SystemImports();
  for (ImportEntry& entry : DirectSoundImports(
           {.create = [](const void*, IDirectSound**, void*) { return kResultNoDriver; }})) {
    entries.push_back(std::move(entry));
  }
  return MakeResolver(std::move(entries));
}

std::unique_ptr<Machine> Load(const char* gauge) {
  auto loaded = Machine::Load(ModuleFile(gauge), Resolver());
  return std::move(loaded.machine);
}

uint32_t Place(Machine& machine, const uint8_t* code, size_t size) {
  const uint32_t address = machine.Allocate(static_cast<uint32_t>(size), 16);
  std::memcpy(machine.MutableBytes(address, static_cast<uint32_t>(size)), code, size);
  machine.CodeWritten(address, static_cast<uint32_t>(size));
  return address;
}

// Parsing, mapping and the entry point of the largest module (2.2 MB of clips).
void LoadChecklist(benchmark::State& state) {
  const std::vector<uint8_t> file = ModuleFile("QORV_CHKLST");
  if (file.empty()) return state.SkipWithError("the 32-bit modules are not built");
  const ImportResolver resolve = Resolver();
  for (auto _ : state) {
    auto loaded = Machine::Load(file, resolve);
    if (!loaded.machine) return state.SkipWithError(loaded.error.c_str());
    benchmark::DoNotOptimize(loaded.machine.get());
  }
}
BENCHMARK(LoadChecklist)->Unit(benchmark::kMillisecond);

// A call of a routine that returns at once, with every check.
void CallRoundTrip(benchmark::State& state) {
  auto machine = Load("QZN_spoiler");
  if (!machine) return state.SkipWithError("the 32-bit modules are not built");
  const uint8_t ret[] = {0xC2, 0x04, 0x00};
  const uint32_t routine = Place(*machine, ret, sizeof ret);
  for (auto _ : state) benchmark::DoNotOptimize(machine->Call(routine, {1}, ReturnKind::kInt32, "r"));
}
BENCHMARK(CallRoundTrip)->Unit(benchmark::kMicrosecond);

// The turbine gauge's update: UpdateElements on the host, which calls the needle callback.
void TurbineUpdateWithNestedCallback(benchmark::State& state) {
  auto machine = Load("QZN_turb_temp");
  if (!machine) return state.SkipWithError("the 32-bit modules are not built");
  Machine& m = *machine;
  const uint32_t header = m.Read32(m.Export("Linkage") + 0x18).value_or(0);
  const uint32_t root = m.Read32(m.Read32(header + 8).value_or(0)).value_or(0);
  const uint32_t needle = m.Read32(m.Read32(root + 0x28).value_or(0)).value_or(0);
  const uint32_t table = m.Allocate(0xA4, 4);
  m.Write32(table + 0x6C, m.MakeThunk("UpdateElements", 4, [&](ImportCall& call) {
    call.machine().Call(m.Read32(needle + 0x58).value_or(0), {needle + 0x3C}, ReturnKind::kDouble,
                        "callback");
  }));
  m.Write32(m.Export("ImportTable") + 4, table);
  const uint32_t update = m.Read32(header + 0x18).value_or(0);
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(update, {}, ReturnKind::kNone, "update"));
}
BENCHMARK(TurbineUpdateWithNestedCallback)->Unit(benchmark::kMicrosecond);

// A routine that calls a host function 1000 times: through the host loop (emulation stops
// and restarts for each call) and from inside the emulator (a handler that never calls back).
void HostFunctionCalls(benchmark::State& state) {
  const bool in_emulator = state.range(0) != 0;
  auto machine = Load("QZN_spoiler");
  if (!machine) return state.SkipWithError("the 32-bit modules are not built");
  Machine& m = *machine;
  const uint32_t f = m.MakeThunk("f", 4, [](ImportCall& call) { call.ReturnInt(call.Arg(0) + 1); },
                                 in_emulator ? CallsBack::kNever : CallsBack::kMay);
  // mov ecx, 1000; L: push ecx; mov eax, f; call eax; dec ecx; jnz L; ret
  uint8_t code[] = {0xB9, 0xE8, 0x03, 0, 0, 0x51, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0x49, 0x75, 0xF5, 0xC3};
  std::memcpy(code + 7, &f, 4);
  const uint32_t routine = Place(m, code, sizeof code);
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(routine, {}, ReturnKind::kNone, "calls"));
  state.counters["host_calls_per_second"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(HostFunctionCalls)->ArgName("in_emulator")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Straight-line code through the engine: its block hook counts every block.
void LoopWithBlockBudget(benchmark::State& state) {
  auto machine = Load("QZN_spoiler");
  if (!machine) return state.SkipWithError("the 32-bit modules are not built");
  machine->set_block_budget(UINT64_MAX);
  const uint32_t routine = Place(*machine, kLoop, sizeof kLoop);
  for (auto _ : state) benchmark::DoNotOptimize(machine->Call(routine, {}, ReturnKind::kNone, "loop"));
  state.counters["instructions_per_second"] = benchmark::Counter(
      6.0 * kIterations * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoopWithBlockBudget)->Unit(benchmark::kMillisecond);

// The same code on a bare emulator, with no hook at all, and with the emulator's own
// instruction count (a hook on every instruction).
void LoopOnBareEmulator(benchmark::State& state) {
  const bool counted = state.range(0) != 0;
  uc_engine* uc = nullptr;
  uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  uc_mem_map(uc, 0x1000, 0x1000, UC_PROT_ALL);
  uc_mem_map(uc, 0x10000, 0x10000, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_write(uc, 0x1000, kLoop, sizeof kLoop - 1);  // without the ret
  for (auto _ : state) {
    uc_emu_start(uc, 0x1000, 0x1000 + sizeof kLoop - 1, 0, counted ? UINT32_MAX : 0);
  }
  uc_close(uc);
  state.counters["instructions_per_second"] = benchmark::Counter(
      6.0 * kIterations * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoopOnBareEmulator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Guest stores and loads on a bare emulator, to memory mapped as the emulator's own and
// through callbacks. This emulator version sends every store to its own memory through its
// slow path (it keeps no dirty-page record, so each store checks for translated code to
// drop), which no host-side change avoids; callbacks make stores cheaper and loads dearer,
// which is why the machine maps its stack and fill region that way. Against the same loop
// without the access (access 0; 1 stores, 2 loads).
uint8_t callback_memory[0x10000];
uint64_t LoadCallback(uc_engine*, uint64_t offset, unsigned size, void*) {
  uint64_t value = 0;
  std::memcpy(&value, callback_memory + offset, size);
  return value;
}
void StoreCallback(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
  std::memcpy(callback_memory + offset, &value, size);
}

void MemoryLoopOnBareEmulator(benchmark::State& state) {
  const int64_t access = state.range(0);
  const bool callbacks = state.range(1) != 0;
  uc_engine* uc = nullptr;
  uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  uc_mem_map(uc, 0x1000, 0x1000, UC_PROT_ALL);
  if (callbacks) {
    uc_mmio_map(uc, 0x10000, 0x10000, LoadCallback, nullptr, StoreCallback, nullptr);
  } else {
    uc_mem_map(uc, 0x10000, 0x10000, UC_PROT_READ | UC_PROT_WRITE);
  }
  // mov ecx, N; L: mov [0x10100], ecx (or mov edx, [0x10100], or lea edx, [ecx+1], the same
  // length); dec ecx; jnz L
  uint8_t code[] = {0xB9, 0, 0, 0, 0, 0x89, 0x0D, 0x00, 0x01, 0x01, 0x00, 0x49, 0x75, 0xF7};
  const uint32_t iterations = 1'000'000;
  std::memcpy(code + 1, &iterations, 4);
  if (access == 0) {
    const uint8_t lea[] = {0x8D, 0x51, 0x01, 0x90, 0x90, 0x90};
    std::memcpy(code + 5, lea, sizeof lea);
  } else if (access == 2) {
    code[5] = 0x8B;
    code[6] = 0x15;
  }
  uc_mem_write(uc, 0x1000, code, sizeof code);
  for (auto _ : state) uc_emu_start(uc, 0x1000, 0x1000 + sizeof code, 0, 0);
  uc_close(uc);
  state.counters["iterations_per_second"] = benchmark::Counter(
      static_cast<double>(iterations) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MemoryLoopOnBareEmulator)
    ->ArgNames({"access", "callbacks"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
