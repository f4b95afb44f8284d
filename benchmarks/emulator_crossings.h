// Counts of what the 32-bit back end asks of the emulator, for the benchmarks: this file's
// definitions stand in for the emulator's entry points in the benchmark that links it, count
// each call and pass it on, so the back end itself carries no counter.
#pragma once

#include <cstdint>

namespace benchmarks {

struct EmulatorCrossings {
  uint64_t entries = 0;          // uc_emu_start: each start or resume of emulation
  uint64_t register_reads = 0;   // uc_reg_read and uc_reg_read_batch calls
  uint64_t register_writes = 0;  // uc_reg_write and uc_reg_write_batch calls
  uint64_t context_saves = 0;
  uint64_t context_restores = 0;
  uint64_t stops = 0;            // uc_emu_stop: emulation left for the host
  // Only while deep counting is on, from hooks that slow emulation down:
  uint64_t host_function_calls = 0;  // calls reaching a host function's slot
  uint64_t guest_stores = 0;
};

// Counting of the calls is always on; it costs an increment per call. Deep counting adds a
// hook for every store and for the thunk region to each emulator opened while it is on.
void SetDeepCounting(bool on);
EmulatorCrossings CrossingsSoFar();
void ResetCrossings();

}  // namespace benchmarks
