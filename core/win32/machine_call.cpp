// Calls into emulated code, and the host side of thunks.
//
// The emulator cannot be re-entered from one of its hooks, so the host runs a loop: emulation
// stops whenever it reaches the thunk region; a return gate ends the call, a host function
// runs its handler on the host (which may start a nested call with a loop of its own) and
// emulation resumes at the return address.
#include <cstring>
#include <exception>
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
  if (nested) {
    uc_context_save(uc_, contexts_[depth]);
  } else {
    blocks_ = 0;
    SetReg(UC_X86_REG_EBX, kEbxCanary);
    SetReg(UC_X86_REG_ESI, kEsiCanary);
    SetReg(UC_X86_REG_EDI, kEdiCanary);
    SetReg(UC_X86_REG_EBP, kEbpCanary);
  }

  // The frame goes below the caller's, arguments 16-byte aligned as compilers may assume.
  const uint32_t caller_esp = nested ? Reg(UC_X86_REG_ESP) : kStackTop - 64;
  const uint32_t argument_bytes = static_cast<uint32_t>(arguments.size()) * 4;
  Frame frame;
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

  SetReg(UC_X86_REG_ESP, frame.arguments_at - 4);
  SetReg(UC_X86_REG_EFLAGS, kFlagsAtCall);
  uint16_t control = kHostControlWord, status = 0, tags = 0xFFFF;
  uc_reg_write(uc_, UC_X86_REG_FPCW, &control);
  uc_reg_write(uc_, UC_X86_REG_FPSW, &status);
  uc_reg_write(uc_, UC_X86_REG_FPTAG, &tags);
  frame.ebx = Reg(UC_X86_REG_EBX);
  frame.esi = Reg(UC_X86_REG_ESI);
  frame.edi = Reg(UC_X86_REG_EDI);
  frame.ebp = Reg(UC_X86_REG_EBP);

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
  for (;;) {
    *stop_ = {};
    const uc_err error = uc_emu_start(uc_, eip, kNeverAddress, 0, 0);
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
    std::string fault = RunHandler(thunks_[slot - kFirstThunkSlot], eip);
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

// Runs a host function for the emulated code that called it, then returns to that code as
// the function would: result in EAX, return address and arguments popped.
std::string Machine::RunHandler(const Thunk& thunk, uint32_t& resume_at) {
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
  SetReg(UC_X86_REG_EAX, call.result_);
  SetReg(UC_X86_REG_ESP, esp + 4 + thunk.argument_bytes);
  resume_at = *return_address;
  return {};
}

std::string Machine::DescribeStop(std::string_view label, int error) const {
  const std::string who(label);
  switch (stop_->kind) {
    case Stop::kBudget:
      return who + ": ran " + std::to_string(block_budget_) +
             " blocks without returning (a runaway loop?); stopped at " + Hex(stop_->address);
    case Stop::kMemory:
      return who + ": " + MemoryFault(stop_->memory_type, stop_->address) +
             " (in the code block at " + Hex(stop_->eip) + ")";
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
  const std::string who(label);
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  if (esp != frame.arguments_at + frame.argument_bytes) {
    const int64_t popped = int64_t{esp} - frame.arguments_at;
    result.breaches.push_back(who + ": popped " + std::to_string(popped) +
                              " argument bytes on return, expected " +
                              std::to_string(frame.argument_bytes) +
                              " (ESP " + Hex(esp) + " instead of " +
                              Hex(frame.arguments_at + frame.argument_bytes) +
                              "); a __stdcall routine pops exactly its arguments");
  }
  const struct { const char* name; int id; uint32_t before; } saved[] = {
      {"EBX", UC_X86_REG_EBX, frame.ebx},
      {"ESI", UC_X86_REG_ESI, frame.esi},
      {"EDI", UC_X86_REG_EDI, frame.edi},
      {"EBP", UC_X86_REG_EBP, frame.ebp},
  };
  for (const auto& reg : saved) {
    const uint32_t after = Reg(reg.id);
    if (after != reg.before) {
      result.breaches.push_back(who + ": " + reg.name + " was " + Hex(reg.before) +
                                " before the call and " + Hex(after) +
                                " after; callee-saved registers must be preserved");
    }
  }
  if ((Reg(UC_X86_REG_EFLAGS) & kDirectionFlag) != 0) {
    result.breaches.push_back(who + ": the direction flag is set on return; it must be clear");
  }
  uint16_t control = 0, tags = 0;
  uc_reg_read(uc_, UC_X86_REG_FPCW, &control);
  uc_reg_read(uc_, UC_X86_REG_FPTAG, &tags);
  if (control != kHostControlWord) {
    result.breaches.push_back(who + ": the x87 control word is " + Hex(control) +
                              " on return, " + Hex(kHostControlWord) +
                              " before the call; it must be restored");
  }
  const int values = 8 - EmptyX87Count(tags);
  const int expected = kind == ReturnKind::kDouble ? 1 : 0;
  if (values != expected) {
    result.breaches.push_back(who + ": the x87 stack holds " + std::to_string(values) +
                              (values == 1 ? " value" : " values") + " on return; it must hold " +
                              (expected == 1 ? "exactly the result" : "none"));
  }
  if (kind == ReturnKind::kInt32) result.value = Reg(UC_X86_REG_EAX);
  if (kind == ReturnKind::kDouble && values >= 1) {
    static_assert(std::numeric_limits<long double>::digits == 64,
                  "ST(0) is read as the host's 80-bit long double");
    uint8_t st0[10] = {};
    uc_reg_read(uc_, UC_X86_REG_ST0, st0);
    long double value = 0;
    std::memcpy(&value, st0, sizeof st0);
    result.real = static_cast<double>(value);
  }
  // The host pops the result, as a caller does.
  uint16_t status = 0;
  tags = 0xFFFF;
  uc_reg_write(uc_, UC_X86_REG_FPSW, &status);
  uc_reg_write(uc_, UC_X86_REG_FPTAG, &tags);
}

}  // namespace core::win32
