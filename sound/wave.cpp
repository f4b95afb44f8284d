// The chunk walk. Fields are decoded from bytes at named offsets; the cursor only ever moves
// forward by amounts already checked against what remains, so nothing can overflow.
#include "sound/wave.h"

namespace sound {
namespace {

// RIFF header: "RIFF", size of what follows, "WAVE".
constexpr uint32_t kRiffIdOffset = 0;
constexpr uint32_t kRiffSizeOffset = 4;
constexpr uint32_t kFormTypeOffset = 8;
constexpr uint32_t kRiffHeaderLength = 12;
constexpr uint32_t kFormTypeLength = 4;

// Chunk header: 4-byte id, 4-byte data length, then the data.
constexpr uint32_t kChunkIdOffset = 0;
constexpr uint32_t kChunkLengthOffset = 4;
constexpr uint32_t kChunkHeaderLength = 8;

uint32_t ReadUint32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

bool IsId(const uint8_t* at, const char (&id)[5]) {
  return at[0] == static_cast<uint8_t>(id[0]) && at[1] == static_cast<uint8_t>(id[1]) &&
         at[2] == static_cast<uint8_t>(id[2]) && at[3] == static_cast<uint8_t>(id[3]);
}

}  // namespace

WaveResult ParseWave(const uint8_t* bytes, uint32_t size, WaveParts* parts) {
  parts->format = nullptr;
  parts->samples = nullptr;
  parts->sample_length = 0;
  if (bytes == nullptr || size < kRiffHeaderLength) return WaveResult::kTooShort;
  if (!IsId(bytes + kRiffIdOffset, "RIFF")) return WaveResult::kNotRiff;
  if (!IsId(bytes + kFormTypeOffset, "WAVE")) return WaveResult::kNotWave;

  // The walk covers the chunks up to the RIFF size, and never beyond the bytes we have.
  // The RIFF size counts the form type and the chunks.
  const uint32_t riff_size = ReadUint32(bytes + kRiffSizeOffset);
  const uint32_t chunks_declared = riff_size < kFormTypeLength ? 0 : riff_size - kFormTypeLength;
  const uint32_t chunks_present = size - kRiffHeaderLength;
  uint32_t remaining = chunks_declared < chunks_present ? chunks_declared : chunks_present;
  const uint8_t* cursor = bytes + kRiffHeaderLength;

  while (remaining > 0) {
    if (remaining < kChunkHeaderLength) return WaveResult::kTruncatedChunk;
    const uint8_t* data = cursor + kChunkHeaderLength;
    const uint32_t length = ReadUint32(cursor + kChunkLengthOffset);
    remaining -= kChunkHeaderLength;
    if (length > remaining) return WaveResult::kChunkPastEnd;

    if (IsId(cursor + kChunkIdOffset, "fmt ") && parts->format == nullptr) {
      if (length < kMinimumFormatLength) return WaveResult::kShortFormat;
      parts->format = data;
      if (parts->samples != nullptr && parts->sample_length != 0) return WaveResult::kFound;
    } else if (IsId(cursor + kChunkIdOffset, "data") &&
               (parts->samples == nullptr || parts->sample_length == 0)) {
      parts->samples = data;
      parts->sample_length = length;
      if (parts->format != nullptr) return WaveResult::kFound;
    }

    // Step over the data, and the pad byte after odd-length data when it is there.
    remaining -= length;
    cursor = data + length;
    if ((length & 1u) != 0 && remaining > 0) {
      --remaining;
      ++cursor;
    }
  }
  return WaveResult::kIncomplete;
}

}  // namespace sound
