/*
 * Decodes a block's 32-bit x86 instructions with Capstone for Count's table, opening the
 * disassembler on first need.
 */
#include "core/win32/instruction_counter.h"

#include <capstone/capstone.h>

namespace core::win32 {

InstructionCounter::InstructionCounter() = default;

InstructionCounter::~InstructionCounter() {
  if (handle_ != 0) cs_close(&handle_);
}

uint32_t InstructionCounter::Decode(uint32_t address, std::span<const uint8_t> code) {
  // After a failed open the handle stays 0, so the next call tries again.
  if (handle_ == 0 && cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) != CS_ERR_OK) handle_ = 0;
  uint32_t count = 0;
  if (handle_ != 0 && !code.empty()) {
    cs_insn* insn = cs_malloc(handle_);
    const uint8_t* at = code.data();
    size_t left = code.size();
    uint64_t pc = address;
    // Bytes that do not decode end the block: the emulator stops there too.
    while (left > 0 && cs_disasm_iter(handle_, &at, &left, &pc, insn)) ++count;
    cs_free(insn, 1);
  }
  // Count takes a stored 0 for an empty entry and would decode the block again each time.
  return count == 0 ? 1 : count;
}

}  // namespace core::win32
