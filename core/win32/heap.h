// First-fit allocation of offsets in a fixed range: the host's heap inside a machine. Only
// the host allocates there, a few records per gauge, so a simple free list is enough.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>

namespace core::win32 {

class HeapAllocator {
 public:
  explicit HeapAllocator(uint32_t size) { free_[0] = size; }

  // An offset aligned to `align` (a power of two) with `size` bytes free after it.
  std::optional<uint32_t> Allocate(uint32_t size, uint32_t align) {
    if (size == 0) size = 1;
    if (align == 0 || (align & (align - 1)) != 0 || align > 4096) return std::nullopt;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      const uint64_t block_start = it->first;
      const uint64_t block_end = block_start + it->second;
      const uint64_t start = (block_start + align - 1) & ~uint64_t{align - 1};
      if (start + size > block_end) continue;
      free_.erase(it);
      if (start > block_start) free_[block_start] = static_cast<uint32_t>(start - block_start);
      if (start + size < block_end) free_[start + size] = static_cast<uint32_t>(block_end - start - size);
      used_[static_cast<uint32_t>(start)] = size;
      return static_cast<uint32_t>(start);
    }
    return std::nullopt;
  }

  // The size of the block freed, or nullopt when `offset` is not an allocation.
  std::optional<uint32_t> Free(uint32_t offset) {
    auto used = used_.find(offset);
    if (used == used_.end()) return std::nullopt;
    const uint32_t freed = used->second;
    uint32_t start = offset;
    uint32_t size = freed;
    used_.erase(used);
    // Merge with the free blocks on either side.
    auto next = free_.find(start + size);
    if (next != free_.end()) {
      size += next->second;
      free_.erase(next);
    }
    auto after = free_.lower_bound(start);
    if (after != free_.begin()) {
      auto before = std::prev(after);
      if (before->first + before->second == start) {
        start = before->first;
        size += before->second;
        free_.erase(before);
      }
    }
    free_[start] = size;
    return freed;
  }

 private:
  std::map<uint32_t, uint32_t> free_;  // offset -> size
  std::map<uint32_t, uint32_t> used_;
};

}  // namespace core::win32
