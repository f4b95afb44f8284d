// Counts the instructions a translated block holds, so that the machine can add up what a
// call executed at the cost of one table look-up per block.
//
// The emulator reports each block as it starts it, by address and size in bytes; the
// instructions in it are decoded once and kept in a direct-mapped table. A block cut short
// by a fault or a stop counts whole, so the count depends only on the code and its inputs,
// never on the host machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace core::win32 {

class InstructionCounter {
 public:
  InstructionCounter();
  ~InstructionCounter();
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  // The instructions of the `size`-byte block at `address`; at least 1, as every block
  // holds one. `code(address, size)` gives the block's bytes (empty when unreadable), asked
  // only for a block not seen before.
  template <class Code>
  uint32_t Count(uint32_t address, uint32_t size, Code&& code) {
    Entry& entry = table_[(address ^ (address >> 12)) % kEntries];
    const uint64_t key = (uint64_t{address} << 32) | size;
    if (entry.key != key || entry.count == 0) entry = {key, Decode(address, code(address, size))};
    return entry.count;
  }
  // Code was rewritten: decode every block again.
  void Forget() { table_.fill({}); }

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t count = 0;
  };
  static constexpr size_t kEntries = 4096;
  uint32_t Decode(uint32_t address, std::span<const uint8_t> code);

  std::array<Entry, kEntries> table_{};
  size_t handle_ = 0;  // the disassembler's, 0 until first used
};

}  // namespace core::win32
