// Fuzz target for the chunk walk: whatever the bytes, the walk stays inside them, and what
// it finds lies inside them too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // An exactly sized copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  sound::WaveParts parts{};
  const sound::WaveResult result =
      sound::ParseWave(bytes.data(), static_cast<uint32_t>(size), &parts);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + size;
  auto inside = [&](const uint8_t* at, size_t length) {
    return at >= begin && at <= end && length <= static_cast<size_t>(end - at);
  };
  if (parts.format != nullptr && !inside(parts.format, sound::kMinimumFormatLength)) abort();
  if (parts.samples != nullptr && !inside(parts.samples, parts.sample_length)) abort();
  if (result == sound::WaveResult::kFound) {
    if (parts.format == nullptr || parts.samples == nullptr) abort();
    volatile uint8_t sink = parts.format[sound::kMinimumFormatLength - 1];
    if (parts.sample_length != 0) sink = parts.samples[parts.sample_length - 1];
    (void)sink;
  }
  return 0;
}
