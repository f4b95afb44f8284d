// Little-endian reads and writes for the host, the bench and the tools (module code has its
// own, in sound/wave.cpp, since it links no host header). Callers check Fits() first; bounds
// are checked by subtraction so no offset arithmetic can wrap. Header-only, like text.h.
#pragma once

#include <cstdint>
#include <span>

namespace common {

inline bool Fits(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

inline uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

inline uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline uint16_t Le16(std::span<const uint8_t> bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline uint32_t Le32(std::span<const uint8_t> bytes, uint64_t offset) {
  return static_cast<uint32_t>(Le16(bytes, offset)) |
         static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16;
}

inline void PutLe32(std::span<uint8_t> bytes, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace common
