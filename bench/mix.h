// The bench's mixer: what the gauges played, as one mono stream and as a WAVE file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/sound_device.h"

namespace bench {

// Everything `sound` played, mixed into one mono stream at `output_rate` frames per second
// and scaled to [-1, 1] per clip sample (mixes may exceed it where clips overlap). A clip at
// the output rate is copied sample for sample; any other rate goes through libsamplerate.
// Looping clips still sounding run to now(); clips played once run to their end.
// Empty with `error` set when resampling fails.
std::vector<float> Mix(const core::SoundSystem& sound, uint32_t output_rate,
                       std::string* error = nullptr);

// What one segment adds to the mix: output frames from frame `first` on. `end` is where the
// segment stops sounding (SegmentEnd for the whole run). Mix() is the sum of these; a live
// player sums the same parts window by window. False with `error` set when resampling fails.
struct SegmentMix {
  size_t first = 0;
  std::vector<float> samples;
};
bool MixSegment(const core::SoundSystem& sound, const core::SoundSegment& segment, double end,
                uint32_t output_rate, SegmentMix* mix, std::string* error = nullptr);
// Adds the part of `part` that falls in output frames [from, from + window.size()).
void AddInto(const SegmentMix& part, size_t from, std::span<float> window);

// Mix() written as a 16-bit mono WAVE file; false with `error` set on failure.
bool WriteMixWav(const core::SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error = nullptr);

}  // namespace bench
