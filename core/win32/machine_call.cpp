// Calls into emulated code, and the host side of thunks.
//
// The emulator cannot be re-entered from one of its hooks, so the host runs a loop: emulation
// stops whenever it reaches the thunk region; a return gate ends the call, a host function
// runs its handler on the host (which may start a nested call with a loop of its own) and
// emulation resumes at the return address. A host function declared never to call back
// skips the loop: its handler runs in the thunk hook and the guest executes the `ret N` in
// its slot, so emulation never stops for it.
#include <cstring>
#include <exception>
#include <utility>
#include <limits>

#include "core/win32/machine_internal.h"

namespace core::win32 {
namespace {

// uc_emu_start's `until`, which has no effect: the machine sets no exit addresses.
constexpr uint32_t kNeverAddress = Machine::kThunkBase;  // slot 0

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
    result.fault = std::string(label) + ": called from " + in_emulator_->name +
                   ", a host function declared never to call back into the module";
    unwinding_ = result.fault;
    return result;
  }
  // A fault deeper down ends every call still in progress, including any a handler starts
  // on its way out.
  if (!unwinding_.empty()) {
    result.fault = unwinding_;
    return result;
  }
  const size_t depth = frames_.size();
  if (depth >= kMaxDepth) {
    result.fault = std::string(label) + ": calls nested more than 64 deep";
    unwinding_ = result.fault;
    return result;
  }
  if (contexts_.size() <= depth) {
    uc_context* context = nullptr;
    uc_context_alloc(uc_, &context);
    contexts_.push_back(context);
  }
  const bool nested = depth > 0;
  Frame frame;
  uint32_t caller_esp = kStackTop - 64;
  if (nested) {
    uc_context_save(uc_, contexts_[depth]);
    int ids[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP};
    void* values[] = {&frame.ebx, &frame.esi, &frame.edi, &frame.ebp, &caller_esp};
    uc_reg_read_batch(uc_, ids, values, 5);
  } else {
    blocks_ = 0;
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
    result.fault = std::string(label) + ": the stack pointer " + Hex(caller_esp) +
                   " leaves no room for the call's frame";
    if (nested) unwinding_ = result.fault;
    return result;
  }
  PutLe32({stack, 4}, 0, SlotAddress(kFirstGateSlot + static_cast<uint32_t>(depth)));
  for (size_t i = 0; i < arguments.size(); ++i) PutLe32({stack, argument_bytes + 4}, 4 + 4 * i, arguments[i]);

  // One write for the whole entry state; a nested call keeps the caller's callee-saved
  // registers, a top-level call starts them at the canaries.
  uint32_t esp = frame.arguments_at - 4, flags = kFlagsAtCall;
  uint32_t ebx = frame.ebx, esi = frame.esi, edi = frame.edi, ebp = frame.ebp;
  uint16_t control = kHostControlWord, status = 0, tags = 0xFFFF;
  int ids[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI,  UC_X86_REG_EBP,  UC_X86_REG_ESP,
               UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  void* values[] = {&ebx, &esi, &edi, &ebp, &esp, &flags, &control, &status, &tags};
  const int first = nested ? 4 : 0;
  uc_reg_write_batch(uc_, ids + first, values + first, 9 - first);

  frames_.push_back(&frame);
  // A handler may throw; the frame still goes and the caller's registers come back.
  struct Leave {
    Machine& machine;
    bool nested;
    size_t depth;
    ~Leave() {
      machine.frames_.pop_back();
      if (nested) uc_context_restore(machine.uc_, machine.contexts_[depth]);
      if (!nested && std::uncaught_exceptions() > 0) machine.unwinding_.clear();
    }
  };
  {
    const Leave leave{*this, nested, depth};
    result = Run(function, frame, kind, label);
  }
  if (!result.fault.empty()) {
    unwinding_ = result.fault;
    if (!nested) unwinding_.clear();
  }
  return result;
}

CallResult Machine::Run(uint32_t eip, const Frame& frame, ReturnKind kind,
                        std::string_view label) {
  CallResult result;
  const uint32_t gate = SlotAddress(kFirstGateSlot + static_cast<uint32_t>(frames_.size() - 1));
  started_ = true;
  for (;;) {
    *stop_ = {};
    const uc_err error = uc_emu_start(uc_, eip, kNeverAddress, 0, 0);
    if (stop_->kind == Stop::kHandler) {
      if (handler_exception_) std::rethrow_exception(std::exchange(handler_exception_, nullptr));
      result.fault = unwinding_.empty() ? std::string(label) + ": " + handler_fault_ : unwinding_;
      handler_fault_.clear();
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
        result.fault = std::string(label) + ": returned to the caller of an outer call (" +
                       Hex(address) + ")";
      } else {
        result.fault = std::string(label) + ": jump into the host's thunk region at " +
                       Hex(address) + ", where no function starts";
      }
      return result;
    }
    std::string fault = RunHandler(thunks_[slot - kFirstThunkSlot], &eip);
    if (!unwinding_.empty()) {
      result.fault = unwinding_;
      return result;
    }
    if (!fault.empty()) {
      result.fault = std::string(label) + ": " + fault;
      return result;
    }
  }
}

// Runs a host function for the emulated code that called it: the result goes in EAX and,
// when the host resumes the code itself, the return address and arguments are popped as the
// function's return would.
std::string Machine::RunHandler(const Thunk& thunk, uint32_t* resume_at) {
  if (!thunk.handler) return "called " + thunk.name + ", which the host does not provide";
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  auto return_address = Read32(esp);
  if (!return_address) {
    return "called " + thunk.name + " with the stack pointer at unmapped " + Hex(esp);
  }
  ImportCall call(*this, thunk.name, esp);
  thunk.handler(call);
  if (!unwinding_.empty()) return {};
  if (!call.fault_.empty()) return thunk.name + ": " + call.fault_;
  if (resume_at == nullptr) {
    SetReg(UC_X86_REG_EAX, call.result_);
    return {};
  }
  uint32_t popped = esp + 4 + thunk.argument_bytes;
  int ids[] = {UC_X86_REG_EAX, UC_X86_REG_ESP};
  void* values[] = {&call.result_, &popped};
  uc_reg_write_batch(uc_, ids, values, 2);
  *resume_at = *return_address;
  return {};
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
    handler_fault_ = RunHandler(thunk, nullptr);
  } catch (...) {
    handler_exception_ = std::current_exception();
  }
  in_emulator_ = nullptr;
  if (handler_fault_.empty() && unwinding_.empty() && !handler_exception_) return true;
  *stop_ = {Stop::kHandler, address};
  return false;
}

std::string Machine::DescribeStop(std::string_view label, int error) const {
  const std::string who(label);
  switch (stop_->kind) {
    case Stop::kBudget:
      return who + ": ran " + std::to_string(block_budget_) +
             " blocks without returning (a runaway loop?); stopped at " + Hex(stop_->address);
    case Stop::kMemory:
      // The unmapped page below the stack is its guard: reaching it is an overflow.
      if (stop_->address < stack_bottom_ && stop_->address >= stack_bottom_ - kPage) {
        return who + ": " + std::string(kStackOverflowFault) + " (" +
               MemoryFault(stop_->memory_type, stop_->address) +
               ", the guard page below the stack; unbounded recursion?) in the code block at " +
               Hex(stop_->eip);
      }
      return who + ": " + MemoryFault(stop_->memory_type, stop_->address) +
             " (in the code block at " + Hex(stop_->eip) + ")";
    case Stop::kSystemCall:
      return who + ": " + std::string(kSystemCallFault) + " (sysenter or syscall) at " +
             Hex(stop_->eip);
    case Stop::kInterrupt:
      return who + ": " + InterruptName(stop_->interrupt) + " at " + Hex(stop_->eip);
    case Stop::kInvalidInstruction:
      return who + ": invalid instruction at " + Hex(stop_->eip);
    default:
      break;
  }
  const uint32_t eip = Reg(UC_X86_REG_EIP);
  if (error != UC_ERR_OK) {
    return who + ": " + uc_strerror(static_cast<uc_err>(error)) + " at " + Hex(eip);
  }
  return who + ": emulation stopped at " + Hex(eip) + " (a halt instruction?)";
}

void Machine::CheckReturn(const Frame& frame, ReturnKind kind, std::string_view label,
                          CallResult& result) {
  uint32_t esp = 0, ebx = 0, esi = 0, edi = 0, ebp = 0, flags = 0, eax = 0;
  uint16_t control = 0, tags = 0;
  {
    int ids[] = {UC_X86_REG_ESP, UC_X86_REG_EBX, UC_X86_REG_ESI,  UC_X86_REG_EDI,  UC_X86_REG_EBP,
                 UC_X86_REG_EFLAGS, UC_X86_REG_EAX, UC_X86_REG_FPCW, UC_X86_REG_FPTAG};
    void* values[] = {&esp, &ebx, &esi, &edi, &ebp, &flags, &eax, &control, &tags};
    uc_reg_read_batch(uc_, ids, values, 9);
  }
  // Messages are built only for a breach: a clean return allocates nothing.
  auto who = [&] { return std::string(label); };
  if (esp != frame.arguments_at + frame.argument_bytes) {
    const int64_t popped = int64_t{esp} - frame.arguments_at;
    result.breaches.push_back(who() + ": popped " + std::to_string(popped) +
                              " argument bytes on return, expected " +
                              std::to_string(frame.argument_bytes) +
                              " (ESP " + Hex(esp) + " instead of " +
                              Hex(frame.arguments_at + frame.argument_bytes) +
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
      result.breaches.push_back(who() + ": " + reg.name + " was " + Hex(reg.before) +
                                " before the call and " + Hex(reg.after) +
                                " after; callee-saved registers must be preserved");
    }
  }
  if ((flags & kDirectionFlag) != 0) {
    result.breaches.push_back(who() + ": the direction flag is set on return; it must be clear");
  }
  if (control != kHostControlWord) {
    result.breaches.push_back(who() + ": the x87 control word is " + Hex(control) +
                              " on return, " + Hex(kHostControlWord) +
                              " before the call; it must be restored");
  }
  const int values = 8 - EmptyX87Count(tags);
  const int expected = kind == ReturnKind::kDouble ? 1 : 0;
  if (values != expected) {
    result.breaches.push_back(who() + ": the x87 stack holds " + std::to_string(values) +
                              (values == 1 ? " value" : " values") + " on return; it must hold " +
                              (expected == 1 ? "exactly the result" : "none"));
  }
  if (kind == ReturnKind::kInt32) result.value = eax;
  if (kind == ReturnKind::kDouble && values >= 1) {
    static_assert(std::numeric_limits<long double>::digits == 64,
                  "ST(0) is read as the host's 80-bit long double");
    uint8_t st0[10] = {};
    uc_reg_read(uc_, UC_X86_REG_ST0, st0);
    long double value = 0;
    std::memcpy(&value, st0, sizeof st0);
    result.real = static_cast<double>(value);
  }
  // The result stays on the x87 stack: nothing runs before the next call's entry state (or,
  // for a nested call, the caller's restored state) empties it.
}

}  // namespace core::win32
