// Calls into emulated code, and the host side of thunks.
//
// The emulator cannot be re-entered from one of its hooks, so the host runs a loop: emulation
// stops whenever it reaches the thunk region; a return gate ends the call, a host function
// runs its handler on the host (which may start a nested call with a loop of its own) and
// emulation resumes at the return address. A host function declared never to call back
// skips the loop: its handler runs in the thunk hook and the guest executes the `ret N` in
// its slot, so emulation never stops for it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>
#include <limits>

#include "core/win32/machine_internal.h"

namespace core::win32 {
namespace {

// uc_emu_start's `until`, which has no effect: the machine sets no exit addresses.
constexpr uint32_t kNeverAddress = Machine::kThunkBase;  // slot 0

Breach Fault(Check check, std::string_view label, std::string what) {
  return {.check = check, .routine = std::string(label), .what = std::move(what)};
}

int EmptyX87Count(uint16_t tag_word) {
  int empty = 0;
  for (int i = 0; i < 8; ++i) empty += ((tag_word >> (2 * i)) & 3) == 3 ? 1 : 0;
  return empty;
}

}  // namespace

CallResult Machine::Call(uint32_t function, std::span<const uint32_t> arguments, ReturnKind kind,
                         std::string_view label) {
  CallResult result;
  // The emulator is running under this handler and cannot be entered again.
  if (in_emulator_ != nullptr) {
    result.fault = Fault(Check::kFaultCallsBack, label,
                         "called from " + in_emulator_->name +
                             ", a host function declared never to call back into the module");
    unwinding_ = result.fault;
    return result;
  }
  // A fault deeper down ends every call still in progress, including any a handler starts
  // on its way out.
  if (unwinding_) {
    result.fault = unwinding_;
    return result;
  }
  const size_t depth = frames_.size();
  const bool nested = depth > 0;
  // Ends this call, and every call it is nested in, for the emulator's failure.
  auto emulator_failed = [&](std::string what) {
    result.fault = Fault(Check::kFaultEmulator, label, std::move(what));
    if (nested) unwinding_ = result.fault;
    return result;
  };
  if (!nested && stale_code_) return emulator_failed(*stale_code_);
  if (depth >= kMaxDepth) {
    result.fault = Fault(Check::kFaultNesting, label, "calls nested more than 64 deep");
    unwinding_ = result.fault;
    return result;
  }
  Frame frame;
  uint32_t caller_esp = kStackTop - 64;
  if (nested) {
    // The caller's code stopped at the host function making this call; its registers were
    // read there, and go back when that function returns.
    Frame& caller = *frames_.back();
    caller.called_back = true;
    frame.ebx = caller.stopped.ebx;
    frame.esi = caller.stopped.esi;
    frame.edi = caller.stopped.edi;
    frame.ebp = caller.stopped.ebp;
    caller_esp = caller.stopped.esp;
  } else {
    blocks_ = 0;
    const std::chrono::nanoseconds now = ThreadTime();
    time_deadline_ = time_budget_ >= std::chrono::nanoseconds::max() - now
                         ? std::chrono::nanoseconds::max()
                         : now + time_budget_;
    frame.ebx = kEbxCanary;
    frame.esi = kEsiCanary;
    frame.edi = kEdiCanary;
    frame.ebp = kEbpCanary;
  }

  // The frame goes below the caller's, arguments 16-byte aligned as compilers may assume.
  const uint32_t argument_bytes = static_cast<uint32_t>(arguments.size()) * 4;
  frame.arguments_at = (caller_esp - argument_bytes - 64) & ~0xFu;
  frame.argument_bytes = argument_bytes;
  uint8_t* stack = MutableBytes(frame.arguments_at - 4, argument_bytes + 4);
  if (stack == nullptr || caller_esp < argument_bytes + 128) {
    result.fault = Fault(Check::kFaultStackRoom, label,
                         "the stack pointer " + Hex(caller_esp) + " leaves no room for the call's frame");
    if (nested) unwinding_ = result.fault;
    return result;
  }
  PutLe32({stack, 4}, 0, SlotAddress(kFirstGateSlot + static_cast<uint32_t>(depth)));
  for (size_t i = 0; i < arguments.size(); ++i) PutLe32({stack, argument_bytes + 4}, 4 + 4 * i, arguments[i]);

  // One write for the whole entry state; a nested call starts with the caller's callee-saved
  // registers as they were at its stop (an earlier call back may have left others), a
  // top-level call with the canaries.
  uint32_t esp = frame.arguments_at - 4, flags = kFlagsAtCall;
  uint32_t ebx = frame.ebx, esi = frame.esi, edi = frame.edi, ebp = frame.ebp;
  uint16_t control = kHostControlWord, status = 0, tags = 0xFFFF;
  int ids[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI,  UC_X86_REG_EBP,  UC_X86_REG_ESP,
               UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  void* values[] = {&ebx, &esi, &edi, &ebp, &esp, &flags, &control, &status, &tags};
  if (const uc_err error = uc_reg_write_batch(uc_, ids, values, 9); error != UC_ERR_OK) {
    return emulator_failed(EmulatorError("cannot set the registers for the call", error));
  }

  frames_.push_back(&frame);
  // A handler may throw; the frame still goes.
  struct Leave {
    Machine& machine;
    bool nested;
    ~Leave() {
      machine.frames_.pop_back();
      if (!nested && std::uncaught_exceptions() > 0) machine.unwinding_.reset();
    }
  };
  {
    const Leave leave{*this, nested};
    result = Run(function, frame, kind, label);
  }
  if (result.fault) {
    unwinding_ = result.fault;
    if (!nested) unwinding_.reset();
  }
  return result;
}

CallResult Machine::Run(uint32_t eip, Frame& frame, ReturnKind kind,
                        std::string_view label) {
  CallResult result;
  const uint32_t gate = SlotAddress(kFirstGateSlot + static_cast<uint32_t>(frames_.size() - 1));
  started_ = true;
  for (;;) {
    *stop_ = {};
    const uc_err error = uc_emu_start(uc_, eip, kNeverAddress, 0, 0);
    if (stop_->kind == Stop::kHandler) {
      if (handler_exception_) std::rethrow_exception(std::exchange(handler_exception_, nullptr));
      if (unwinding_) {
        result.fault = unwinding_;
      } else {
        result.fault = std::exchange(handler_fault_, std::nullopt);
        if (result.fault) result.fault->routine = std::string(label);
      }
      handler_fault_.reset();
      return result;
    }
    if (stop_->kind != Stop::kThunk) {
      result.fault = DescribeStop(label, error);
      return result;
    }
    const uint32_t address = static_cast<uint32_t>(stop_->address);
    if (address == gate) {
      CheckReturn(frame, kind, label, result);
      return result;
    }
    const uint32_t offset = address - kThunkBase;
    const uint32_t slot = offset / kThunkSize;
    if (offset % kThunkSize != 0 || slot < kFirstGateSlot || slot - kFirstThunkSlot >= thunks_.size()) {
      if (slot >= kFirstGateSlot && slot < kFirstThunkSlot && offset % kThunkSize == 0) {
        result.fault = Fault(Check::kFaultOuterReturn, label,
                             "returned to the caller of an outer call (" + Hex(address) + ")");
      } else {
        result.fault = Fault(Check::kFaultHostRegion, label,
                             "jump into the host's thunk region at " + Hex(address) +
                                 ", where no function starts");
      }
      return result;
    }
    std::optional<Breach> fault = RunHandler(thunks_[slot - kFirstThunkSlot], &frame, &eip);
    if (unwinding_) {
      result.fault = unwinding_;
      return result;
    }
    if (fault) {
      fault->routine = std::string(label);
      result.fault = std::move(fault);
      return result;
    }
  }
}

// Runs a host function for the emulated code that called it: the result goes in EAX and,
// when the host resumes the code itself, the return address and arguments are popped as the
// function's return would.
std::optional<Breach> Machine::RunHandler(const Thunk& thunk, Frame* stopped_call,
                                         uint32_t* resume_at) {
  if (!thunk.handler) {
    return Breach{.check = Check::kFaultMissingFunction,
                  .what = "called " + thunk.name + ", which the host does not provide"};
  }
  // Inside the emulator only ESP is needed; a stop reads, in the same batch, what a call
  // back into the module starts from and what goes back after it.
  int stop_ids[] = {UC_X86_REG_ESP, UC_X86_REG_EBX,    UC_X86_REG_ESI,  UC_X86_REG_EDI,
                    UC_X86_REG_EBP, UC_X86_REG_ECX,    UC_X86_REG_EDX,  UC_X86_REG_EFLAGS,
                    UC_X86_REG_MXCSR, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  StoppedRegisters in_emulator;
  StoppedRegisters& r = stopped_call != nullptr ? stopped_call->stopped : in_emulator;
  void* stop_values[] = {&r.esp, &r.ebx, &r.esi,  &r.edi,     &r.ebp,    &r.ecx,
                         &r.edx, &r.flags, &r.mxcsr, &r.control, &r.status, &r.tags};
  static_assert(std::size(stop_ids) == std::size(stop_values));
  const int read_count = stopped_call != nullptr ? static_cast<int>(std::size(stop_ids)) : 1;
  if (uc_reg_read_batch(uc_, stop_ids, stop_values, read_count) != UC_ERR_OK) {
    return Breach{.check = Check::kFaultEmulator,
                  .what = "called " + thunk.name + ", but the emulator cannot read ESP"};
  }
  const uint32_t esp = r.esp;
  auto return_address = Read32(esp);
  if (!return_address) {
    return Breach{.check = Check::kFaultStackRoom,
                  .what = "called " + thunk.name + " with the stack pointer at unmapped " + Hex(esp)};
  }
  if (stopped_call != nullptr) stopped_call->called_back = false;
  ImportCall call(*this, thunk.name, esp);
  thunk.handler(call);
  if (unwinding_) return std::nullopt;
  if (!call.fault_.empty()) {
    return Breach{.check = call.fault_check_, .what = thunk.name + ": " + call.fault_};
  }
  // Run inside the emulator, the handler sets EAX only: the slot's `ret N` pops. After a
  // stop it also pops, and after a call back it puts the caller's registers back as they
  // were at the stop (that call set its own entry state over them).
  uint32_t popped = esp + 4 + thunk.argument_bytes;
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_ESP,   UC_X86_REG_EBX,  UC_X86_REG_ESI,
               UC_X86_REG_EDI, UC_X86_REG_EBP,   UC_X86_REG_ECX,  UC_X86_REG_EDX,
               UC_X86_REG_EFLAGS, UC_X86_REG_MXCSR, UC_X86_REG_FPCW, UC_X86_REG_FPSW,
               UC_X86_REG_FPTAG};
  void* values[] = {&call.result_, &popped, &r.ebx,   &r.esi,     &r.edi,    &r.ebp,  &r.ecx,
                    &r.edx,        &r.flags, &r.mxcsr, &r.control, &r.status, &r.tags};
  static_assert(std::size(ids) == std::size(values));
  int count = 1;
  if (stopped_call != nullptr) count = stopped_call->called_back ? static_cast<int>(std::size(ids)) : 2;
  if (const uc_err error = uc_reg_write_batch(uc_, ids, values, count); error != UC_ERR_OK) {
    return Breach{.check = Check::kFaultEmulator,
                  .what = EmulatorError(thunk.name + ": cannot return its result", error)};
  }
  if (resume_at != nullptr) *resume_at = *return_address;
  return std::nullopt;
}

const Machine::Thunk* Machine::InEmulatorThunkAt(uint64_t address) const {
  const uint64_t offset = address - kThunkBase;
  if (offset % kThunkSize != 0) return nullptr;
  const uint64_t slot = offset / kThunkSize;
  if (slot < kFirstThunkSlot || slot - kFirstThunkSlot >= thunks_.size()) return nullptr;
  const Thunk& thunk = thunks_[slot - kFirstThunkSlot];
  return thunk.in_emulator ? &thunk : nullptr;
}

// From the thunk hook, with the emulator running: nothing may throw through it, and the
// handler may not start a call (Call refuses while in_emulator_ is set).
bool Machine::RunInEmulator(const Thunk& thunk, uint64_t address) {
  if (stop_->kind != Stop::kNone) return false;  // the block already ended the call
  in_emulator_ = &thunk;
  try {
    handler_fault_ = RunHandler(thunk, nullptr, nullptr);
  } catch (...) {
    handler_exception_ = std::current_exception();
  }
  in_emulator_ = nullptr;
  if (!handler_fault_ && !unwinding_ && !handler_exception_) return true;
  *stop_ = {Stop::kHandler, address};
  return false;
}

Breach Machine::DescribeStop(std::string_view label, int error) const {
  switch (stop_->kind) {
    case Stop::kBudget:
      return Fault(Check::kFaultRunaway, label,
                   "ran " + std::to_string(block_budget_) +
                       " blocks without returning (a runaway loop?); stopped at " +
                       Hex(stop_->address));
    case Stop::kTimeBudget: {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3g", std::chrono::duration<double>(time_budget_).count());
      return Fault(Check::kFaultRunaway, label,
                   std::string("ran for more than ") + seconds +
                       " s of processor time without returning (a runaway loop, or one that calls "
                       "the host without end?); stopped at " + Hex(stop_->address));
    }
    case Stop::kMemory: {
      FaultText fault = MemoryFault(stop_->memory_type, stop_->address);
      // The unmapped page below the stack is its guard: reaching it is an overflow.
      if (stop_->address < stack_bottom() && stop_->address >= stack_bottom() - kPage) {
        return Fault(Check::kStackOverflow, label,
                     "stack overflow (" + std::move(fault.what) +
                         ", the guard page below the stack; unbounded recursion?) in the code "
                         "block at " + Hex(stop_->eip));
      }
      return Fault(fault.check, label,
                   std::move(fault.what) + " (in the code block at " + Hex(stop_->eip) + ")");
    }
    case Stop::kSystemCall:
      return Fault(Check::kSystemCall, label,
                   "direct system call (sysenter or syscall) at " + Hex(stop_->eip));
    case Stop::kInterrupt: {
      FaultText fault = InterruptFault(stop_->interrupt);
      return Fault(fault.check, label, std::move(fault.what) + " at " + Hex(stop_->eip));
    }
    case Stop::kInvalidInstruction:
      return Fault(Check::kFaultInvalidInstruction, label, "invalid instruction at " + Hex(stop_->eip));
    case Stop::kEmulator:
      return Fault(Check::kFaultEmulator, label, EmulatorError("the emulator would not stop", stop_->error));
    default:
      break;
  }
  const std::string eip = Hex(Reg(UC_X86_REG_EIP).value_or(0));
  if (error != UC_ERR_OK) {
    return Fault(Check::kFaultEmulator, label,
                 std::string(uc_strerror(static_cast<uc_err>(error))) + " at " + eip);
  }
  return Fault(Check::kFaultEmulator, label, "emulation stopped at " + eip + " (a halt instruction?)");
}

void Machine::CheckReturn(const Frame& frame, ReturnKind kind, std::string_view label,
                          CallResult& result) {
  uint32_t esp = 0, ebx = 0, esi = 0, edi = 0, ebp = 0, flags = 0, eax = 0;
  uint16_t control = 0, tags = 0;
  // ST(0) as the emulator keeps it, read in the same batch when the result is a double.
  static_assert(std::numeric_limits<long double>::digits == 64,
                "ST(0) is read as the host's 80-bit long double");
  uint8_t st0[10] = {};
  {
    int ids[] = {UC_X86_REG_ESP, UC_X86_REG_EBX, UC_X86_REG_ESI,  UC_X86_REG_EDI,  UC_X86_REG_EBP,
                 UC_X86_REG_EFLAGS, UC_X86_REG_EAX, UC_X86_REG_FPCW, UC_X86_REG_FPTAG,
                 UC_X86_REG_ST0};
    void* values[] = {&esp, &ebx, &esi, &edi, &ebp, &flags, &eax, &control, &tags, st0};
    const int count = kind == ReturnKind::kDouble ? 10 : 9;
    if (const uc_err error = uc_reg_read_batch(uc_, ids, values, count); error != UC_ERR_OK) {
      result.fault = Fault(Check::kFaultEmulator, label,
                           EmulatorError("cannot read the registers on return", error));
      return;
    }
  }
  // Messages are built only for a breach: a clean return allocates nothing.
  auto breach = [&](Check check, std::string what) {
    result.breaches.push_back(Fault(check, label, std::move(what)));
  };
  if (esp != frame.arguments_at + frame.argument_bytes) {
    const int64_t popped = int64_t{esp} - frame.arguments_at;
    breach(Check::kCallStack, "popped " + std::to_string(popped) +
                                  " argument bytes on return, expected " +
                                  std::to_string(frame.argument_bytes) + " (ESP " + Hex(esp) +
                                  " instead of " + Hex(frame.arguments_at + frame.argument_bytes) +
                                  "); a __stdcall routine pops exactly its arguments");
  }
  const struct { const char* name; uint32_t before; uint32_t after; } saved[] = {
      {"EBX", frame.ebx, ebx},
      {"ESI", frame.esi, esi},
      {"EDI", frame.edi, edi},
      {"EBP", frame.ebp, ebp},
  };
  for (const auto& reg : saved) {
    if (reg.after != reg.before) {
      breach(Check::kCallRegisters, std::string(reg.name) + " was " + Hex(reg.before) +
                                        " before the call and " + Hex(reg.after) +
                                        " after; callee-saved registers must be preserved");
    }
  }
  if ((flags & kDirectionFlag) != 0) {
    breach(Check::kCallDirectionFlag, "the direction flag is set on return; it must be clear");
  }
  if (control != kHostControlWord) {
    breach(Check::kCallX87ControlWord, "the x87 control word is " + Hex(control) + " on return, " +
                                           Hex(kHostControlWord) +
                                           " before the call; it must be restored");
  }
  const int values = 8 - EmptyX87Count(tags);
  const int expected = kind == ReturnKind::kDouble ? 1 : 0;
  if (values != expected) {
    breach(Check::kCallX87Stack, "the x87 stack holds " + std::to_string(values) +
                                     (values == 1 ? " value" : " values") +
                                     " on return; it must hold " +
                                     (expected == 1 ? "exactly the result" : "none"));
  }
  if (kind == ReturnKind::kInt32) result.value = eax;
  if (kind == ReturnKind::kDouble && values >= 1) {
    long double value = 0;
    std::memcpy(&value, st0, sizeof st0);
    result.real = static_cast<double>(value);
  }
  // The result stays on the x87 stack: nothing runs before the next call's entry state (or,
  // for a nested call, the caller's restored state) empties it.
}

}  // namespace core::win32
