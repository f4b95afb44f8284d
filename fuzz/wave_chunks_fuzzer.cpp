// Fuzz target for the chunk walk alone, fast enough to cover much more of it than the clip
// fuzzer (parse_wave_fuzzer), which takes every input on to the device and the mix: whatever
// the bytes, the walk stays inside them and what it hands back lies inside them too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const std::vector<uint8_t> bytes(data, data + size);  // exactly sized: over-reads show
  sound::WaveParts parts{};
  const sound::WaveResult result =
      sound::ParseWave(bytes.data(), static_cast<uint32_t>(bytes.size()), &parts);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + bytes.size();
  const auto inside = [&](const uint8_t* at, size_t length) {
    return at >= begin && at <= end && length <= static_cast<size_t>(end - at);
  };
  if (parts.format != nullptr && !inside(parts.format, sound::kMinimumFormatLength)) abort();
  if (parts.samples != nullptr && !inside(parts.samples, parts.sample_length)) abort();
  if (result == sound::WaveResult::kFound && (parts.format == nullptr || parts.samples == nullptr)) {
    abort();
  }
  return 0;
}
