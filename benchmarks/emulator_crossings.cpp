/*
 * Counts how often the program crosses into the Unicorn emulator, by defining functions with the
 * names of Unicorn's entry points. A call from the executable lands in the definition here, which
 * finds the library's own function, adds to a shared atomic counter and forwards the arguments.
 * Calls whose return address lies in the emulator's code are forwarded uncounted. Guest stores and
 * host function calls need hooks, which uc_open installs only while deep counting is on. The
 * counters are running totals, so a caller measures a stretch by subtracting two snapshots.
 */
#include "emulator_crossings.h"

#include <dlfcn.h>
#include <link.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/win32/machine.h"

namespace benchmarks {
namespace {

struct Counters {
  std::atomic<uint64_t> entries, register_reads, register_writes, context_saves,
      context_restores, stops, host_function_calls, guest_stores;
};
Counters counters;
std::atomic<bool> deep_counting{false};

// The emulator's code, whose calls of its own entry points (it sets EIP and stops itself
// through them) are not the back end's and go uncounted.
struct Span {
  // Half-open, and end == 0 means not found yet; Next() relies on that to search only until it
  // succeeds.
  uintptr_t begin = 0, end = 0;
};
Span emulator_code;

// Callback for dl_iterate_phdr: looks for the loaded segment that holds the address in `data`.
// Returning 1 ends the walk, 0 moves on to the next loaded object.
int FindEmulatorCode(dl_phdr_info* info, size_t, void* data) {
  const auto target = reinterpret_cast<uintptr_t>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (target >= begin && target < begin + header.p_memsz) {
      emulator_code = {begin, begin + header.p_memsz};
      return 1;
    }
  }
  return 0;
}

// Counts a call made from outside the emulator.
void Count(std::atomic<uint64_t>& counter, void* return_address) {
  const auto from = reinterpret_cast<uintptr_t>(return_address);
  if (from >= emulator_code.begin && from < emulator_code.end) return;
  // Relaxed order is enough, since the counters are bare totals that guard no other data.
  counter.fetch_add(1, std::memory_order_relaxed);
}
// For the hooks: the emulator itself calls them, so the test of the return address would be out of
// place.
void Count(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// The emulator's own definition of `name`, the next one after this executable's.
template <class F>
F Next(F, const char* name) {
  // RTLD_NEXT skips this object's definition; finding that one again would make the wrapper call
  // itself forever.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "emulator_crossings: no %s in the emulator library\n", name);
    std::abort();
  }
  if (emulator_code.end == 0) dl_iterate_phdr(FindEmulatorCode, symbol);
  return reinterpret_cast<F>(symbol);
}
// The static local makes each wrapper look its function up once, on its first call. It stands
// first in a wrapper so that emulator_code is set before Count() tests an address against it.
#define NEXT(name) static const auto next = benchmarks::Next(&::name, #name)

void CountStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {
  Count(counters.guest_stores);
}

// A host function's slot starts every kThunkSize bytes after the return gates.
void CountHostFunctionCall(uc_engine*, uint64_t address, uint32_t, void*) {
  using core::win32::Machine;
  // Only a slot's first address counts, so later instructions in it add nothing, and slots 0 to 64
  // are left out. If slots were 16 bytes, offset 1040 would be slot 65 and count, while 1044 and
  // 1024 would not.
  const uint64_t slot = (address - Machine::kThunkBase) / Machine::kThunkSize;
  if ((address - Machine::kThunkBase) % Machine::kThunkSize == 0 && slot > 64) {
    Count(counters.host_function_calls);
  }
}

}  // namespace

// Read only in uc_open: set it before the engine is opened. Turning it off leaves the hooks of
// engines already open in place.
void SetDeepCounting(bool on) { deep_counting = on; }

EmulatorCrossings CrossingsSoFar() {
  // The values are matched by position, so their order must follow the fields of
  // EmulatorCrossings.
  return {counters.entries, counters.register_reads, counters.register_writes,
          counters.context_saves, counters.context_restores, counters.stops,
          counters.host_function_calls, counters.guest_stores};
}

// A snapshot taken before a reset must not be subtracted from a later one: the unsigned difference
// could wrap.
void ResetCrossings() {
  for (auto* counter : {&counters.entries, &counters.register_reads, &counters.register_writes,
                        &counters.context_saves, &counters.context_restores, &counters.stops,
                        &counters.host_function_calls, &counters.guest_stores}) {
    *counter = 0;
  }
}

}  // namespace benchmarks

using benchmarks::Count;
using benchmarks::counters;

extern "C" {

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  NEXT(uc_open);
  const uc_err error = next(arch, mode, uc);
  if (error == UC_ERR_OK && benchmarks::deep_counting) {
    using core::win32::Machine;
    uc_hook hook;
    // A begin above the end (1, 0) is Unicorn's way to hook every address.
    uc_hook_add(*uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(benchmarks::CountStore),
                nullptr, 1, 0);
    // The hook's end is inclusive, hence the - 1.
    uc_hook_add(*uc, &hook, UC_HOOK_CODE,
                reinterpret_cast<void*>(benchmarks::CountHostFunctionCall), nullptr,
                Machine::kThunkBase, Machine::kThunkBase + Machine::kThunkRegionSize - 1);
  }
  return error;
}

uc_err uc_emu_start(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count) {
  NEXT(uc_emu_start);
  // The return address must be taken here in the wrapper, where it points into the caller; the
  // count goes up even if the call then fails.
  Count(counters.entries, __builtin_return_address(0));
  return next(uc, begin, until, timeout, count);
}

uc_err uc_emu_stop(uc_engine* uc) {
  NEXT(uc_emu_stop);
  Count(counters.stops, __builtin_return_address(0));
  return next(uc);
}

uc_err uc_reg_read(uc_engine* uc, int regid, void* value) {
  NEXT(uc_reg_read);
  Count(counters.register_reads, __builtin_return_address(0));
  return next(uc, regid, value);
}

// A batch adds one to the same counter as a single read, however many registers it names.
uc_err uc_reg_read_batch(uc_engine* uc, int* regs, void** vals, int count) {
  NEXT(uc_reg_read_batch);
  Count(counters.register_reads, __builtin_return_address(0));
  return next(uc, regs, vals, count);
}

uc_err uc_reg_write(uc_engine* uc, int regid, const void* value) {
  NEXT(uc_reg_write);
  Count(counters.register_writes, __builtin_return_address(0));
  return next(uc, regid, value);
}

uc_err uc_reg_write_batch(uc_engine* uc, int* regs, void* const* vals, int count) {
  NEXT(uc_reg_write_batch);
  Count(counters.register_writes, __builtin_return_address(0));
  return next(uc, regs, vals, count);
}

uc_err uc_context_save(uc_engine* uc, uc_context* context) {
  NEXT(uc_context_save);
  Count(counters.context_saves, __builtin_return_address(0));
  return next(uc, context);
}

uc_err uc_context_restore(uc_engine* uc, uc_context* context) {
  NEXT(uc_context_restore);
  Count(counters.context_restores, __builtin_return_address(0));
  return next(uc, context);
}

}  // extern "C"
