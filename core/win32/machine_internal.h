// What machine.cpp (set-up, memory) and machine_call.cpp (calls) share.
#pragma once

#include <time.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <string>

#include "core/win32/le_bytes.h"
#include "core/win32/machine.h"

namespace core::win32 {

constexpr uint32_t kPage = 0x1000;
// Thunk region slots: 0 is the address emulation never reaches (uc_emu_start's "until"),
// 1..kMaxDepth are the return gates of calls at each depth, the rest are host functions.
constexpr uint32_t kMaxDepth = 64;
constexpr uint32_t kFirstGateSlot = 1;
constexpr uint32_t kFirstThunkSlot = kFirstGateSlot + kMaxDepth;

// The host's state at every call: 64-bit precision, all exceptions masked; as the host sets
// it, so a gauge that changes precision must put it back.
constexpr uint16_t kHostControlWord = 0x037F;
constexpr uint32_t kFlagsAtCall = 0x202;  // interrupts on, direction flag clear
constexpr uint32_t kDirectionFlag = 0x400;
// Callee-saved registers start a top-level call with values no routine would produce by
// accident.
constexpr uint32_t kEbxCanary = 0xB0B0B0B1;
constexpr uint32_t kEsiCanary = 0x51515152;
constexpr uint32_t kEdiCanary = 0xD1D1D1D3;
constexpr uint32_t kEbpCanary = 0xEBEBEBE4;

// The processor time this thread has used.
inline std::chrono::nanoseconds ThreadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
// Reading the processor time is a system call: the budget is checked once every this many
// blocks, tens of microseconds of emulation.
constexpr uint64_t kTimeCheckBlocks = 4096;

inline uint32_t RoundUp(uint32_t value, uint32_t to) { return (value + to - 1) & ~(to - 1); }
inline uint32_t SlotAddress(uint32_t slot) { return Machine::kThunkBase + slot * Machine::kThunkSize; }

// A memory fault as the host reports it: its check and what happened where.
struct FaultText {
  Check check;
  std::string what;
};

inline FaultText MemoryFault(int type, uint64_t address) {
  const std::string at = Hex(address);
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return {Check::kFaultUnmappedMemory, "read from unmapped memory at " + at};
    case UC_MEM_WRITE_UNMAPPED: return {Check::kFaultUnmappedMemory, "write to unmapped memory at " + at};
    case UC_MEM_FETCH_UNMAPPED: return {Check::kFaultUnmappedMemory, "jump to unmapped memory at " + at};
    case UC_MEM_WRITE_PROT: return {Check::kFaultReadOnlyMemory, "write to read-only memory at " + at};
    case UC_MEM_READ_PROT: return {Check::kFaultMemory, "read from unreadable memory at " + at};
    case UC_MEM_FETCH_PROT: return {Check::kFaultNonExecutable, "jump to non-executable memory at " + at};
    default: return {Check::kFaultMemory, "memory access fault at " + at};
  }
}

inline FaultText InterruptFault(uint32_t number) {
  switch (number) {
    case 0: return {Check::kFaultDivide, "divide error"};
    case 1: return {Check::kFaultTrap, "debug trap"};
    case 3: return {Check::kFaultTrap, "breakpoint"};
    case 4: return {Check::kFaultTrap, "overflow trap"};
    case 5: return {Check::kFaultTrap, "bound range exceeded"};
    case 13: return {Check::kFaultTrap, "general protection fault"};
    case 0x2E: return {Check::kSystemCall, "direct system call (int 2e)"};
    default: return {Check::kFaultTrap, "interrupt " + std::to_string(number)};
  }
}

// What an emulator call that failed was doing, with the emulator's reason.
inline std::string EmulatorError(std::string_view doing, uc_err error) {
  return std::string(doing) + ": " + uc_strerror(error);
}

// A range of the address space backed by host memory this machine owns.
struct Machine::Region {
  uint32_t base = 0;
  uint32_t size = 0;
  uint8_t* host = nullptr;
};

// Why the latest uc_emu_start returned, as the hooks saw it; the first event wins.
struct Machine::Stop {
  // kHandler: a handler run inside the emulator ended the call; kEmulator: the emulator
  // refused to stop.
  enum Kind {
    kNone, kThunk, kHandler, kBudget, kTimeBudget, kMemory, kInterrupt, kInvalidInstruction, kSystemCall,
    kEmulator
  } kind = kNone;
  uint64_t address = 0;  // thunk reached, block start, or the faulting data address
  uint32_t eip = 0;
  int memory_type = 0;
  uint32_t interrupt = 0;
  uc_err error = UC_ERR_OK;  // kEmulator
};

// The registers of emulated code stopped at a host function, read once at the stop: the
// handler's arguments, the entry state of any call it makes back into the module, and what
// is put back when it returns, should such a call have changed them.
struct StoppedRegisters {
  uint32_t esp = 0, ebx = 0, esi = 0, edi = 0, ebp = 0, ecx = 0, edx = 0, flags = 0;
  uint32_t mxcsr = 0;
  uint16_t control = 0, status = 0, tags = 0;
};

struct Machine::Frame {
  uint32_t arguments_at = 0;  // ESP after a return that popped nothing
  uint32_t argument_bytes = 0;
  uint32_t ebx = 0, esi = 0, edi = 0, ebp = 0;
  // The call's code as it stopped at the host function now running, and whether that
  // function has called back into the module since.
  StoppedRegisters stopped;
  bool called_back = false;
};

}  // namespace core::win32
