// The RIFF/WAVE chunk walk shared by both clip loader forms. It only reads: the format record
// and the sample data it finds are pointers into the bytes it was given.
#pragma once

#include <stdint.h>

namespace sound {

// Why a walk ended. Only kFound gives a clip; the other values tell tests and the fuzzer
// which rule stopped the walk.
enum class WaveResult : uint8_t {
  kFound,              // a format record and sample data are held
  kTooShort,           // fewer than 12 bytes: no room for the RIFF header
  kNotRiff,            // bytes 0..3 are not "RIFF"
  kNotWave,            // bytes 8..11 are not "WAVE"
  kTruncatedChunk,     // fewer than 8 bytes left for a chunk header
  kChunkPastEnd,       // a chunk's declared length runs past the end of the walk
  kShortFormat,        // the first "fmt " chunk is shorter than 14 bytes
  kIncomplete,         // the end was reached before both chunks were held
  kNoResource,         // (FindWaveResource) the resource is missing, not loadable or lockable
};

// What a successful walk holds: the "fmt " record in place, the "data" bytes in place and
// their length (without any pad byte). All null/0 unless the walk found them.
struct WaveParts {
  const uint8_t* format;
  const uint8_t* samples;
  uint32_t sample_length;
};

// The shortest "fmt " record accepted: tag, channels, rate, average rate, block alignment.
inline constexpr uint32_t kMinimumFormatLength = 14;

// Walks the chunks of the `size` bytes at `bytes`. The walk ends at the RIFF size or at
// `size`, whichever comes first, and never reads outside the `size` bytes. `parts` is always
// written: on any result but kFound it holds whatever the walk had found so far.
WaveResult ParseWave(const uint8_t* bytes, uint32_t size, WaveParts* parts);

}  // namespace sound
