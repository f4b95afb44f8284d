#include "bench/mix.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace bench {

using core::BufferState;
using core::SoundSegment;
using core::SoundSystem;
using core::kFormatPcm;

namespace {

// One frame of the buffer as a mono value in [-1, 1].
float FrameValue(const BufferState& buffer, size_t frame) {
  const size_t base = frame * buffer.format.block_align;
  float sum = 0;
  for (uint16_t channel = 0; channel < buffer.format.channels; ++channel) {
    if (buffer.format.bits == 8) {
      sum += (static_cast<float>(buffer.samples[base + channel]) - 128.0f) / 128.0f;
    } else {
      const size_t at = base + channel * 2u;
      const auto value = static_cast<int16_t>(buffer.samples[at] | buffer.samples[at + 1] << 8);
      sum += static_cast<float>(value) / 32768.0f;
    }
  }
  return sum / buffer.format.channels;
}

}  // namespace

bool MixSegment(const SoundSystem& sound, const SoundSegment& segment, double end,
                uint32_t output_rate, SegmentMix* mix, std::string* error) {
  mix->first = static_cast<size_t>(std::llround(segment.start * output_rate));
  mix->samples.clear();
  if (output_rate == 0) {
    if (error) *error = "output rate 0";
    return false;
  }
  const BufferState& buffer = *sound.Buffer(segment.buffer);
  const size_t frames_in_buffer = buffer.samples.size() / buffer.format.block_align;
  if (frames_in_buffer == 0) return true;
  const double seconds = std::max(0.0, end - segment.start);
  // The clip's own frames for this stretch, looping round as it does.
  const auto count = static_cast<size_t>(std::llround(seconds * buffer.format.rate));
  std::vector<float> source(count);
  size_t frame = segment.offset / buffer.format.block_align;
  for (size_t i = 0; i < count; ++i, ++frame) {
    if (frame >= frames_in_buffer) {
      if (!segment.looping) {
        source.resize(i);
        break;
      }
      frame = 0;
    }
    source[i] = FrameValue(buffer, frame);
  }
  if (buffer.format.rate == output_rate) {
    mix->samples = std::move(source);
    return true;
  }
  if (source.empty()) return true;
  const double ratio = static_cast<double>(output_rate) / buffer.format.rate;
  std::vector<float>& output = mix->samples;
  output.resize(static_cast<size_t>(std::ceil(source.size() * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = source.data();
  data.input_frames = static_cast<long>(source.size());
  data.data_out = output.data();
  data.output_frames = static_cast<long>(output.size());
  data.src_ratio = ratio;
  const int failed = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
  if (failed != 0) {
    if (error) *error = std::string("resampling failed: ") + src_strerror(failed);
    output.clear();
    return false;
  }
  output.resize(static_cast<size_t>(data.output_frames_gen));
  return true;
}

void AddInto(const SegmentMix& part, size_t from, std::span<float> window) {
  const size_t begin = std::max(part.first, from);
  const size_t end = std::min(part.first + part.samples.size(), from + window.size());
  for (size_t i = begin; i < end; ++i) window[i - from] += part.samples[i - part.first];
}

std::vector<float> Mix(const SoundSystem& sound, uint32_t output_rate, std::string* error) {
  std::vector<float> mix;
  if (output_rate == 0) {
    if (error) *error = "output rate 0";
    return {};
  }
  SegmentMix part;
  for (const SoundSegment& segment : sound.segments()) {
    if (!MixSegment(sound, segment, sound.SegmentEnd(segment), output_rate, &part, error)) {
      return {};
    }
    if (mix.size() < part.first + part.samples.size()) {
      mix.resize(part.first + part.samples.size(), 0.0f);
    }
    AddInto(part, 0, mix);
  }
  const auto until_now = static_cast<size_t>(std::llround(sound.now() * output_rate));
  if (mix.size() < until_now) mix.resize(until_now, 0.0f);
  return mix;
}

bool WriteMixWav(const SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error) {
  std::string why;
  const std::vector<float> mix = Mix(sound, output_rate, &why);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  const uint64_t data_bytes = mix.size() * 2;
  if (data_bytes > 0xFFFFFF00u) {
    if (error) *error = "mix too long for a WAVE file";
    return false;
  }
  std::vector<uint8_t> file;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* id) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(id[i]));
  };
  tag("RIFF");
  put32(static_cast<uint32_t>(36 + data_bytes));
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(kFormatPcm);
  put16(1);
  put32(output_rate);
  put32(output_rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(static_cast<uint32_t>(data_bytes));
  for (float value : mix) {
    const float clamped = std::clamp(value, -1.0f, 1.0f);
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clamped * 32767.0f))));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace bench
