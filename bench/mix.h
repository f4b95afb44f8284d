// The bench's mixer: what the gauges played, as one mono stream and as a WAVE file.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Mix() written as a 16-bit mono WAVE file; false with `error` set on failure.
bool WriteMixWav(const core::SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error = nullptr);

}  // namespace bench
