#include "bench/mix.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace bench {

using core::BufferState;
using core::SoundSegment;
using core::SoundSystem;
using core::kFormatPcm;

namespace {

// Source frames converted per step, so a long stretch never needs one long array.
constexpr size_t kChunkFrames = 8192;
constexpr uint64_t kLargestWaveData = 0xFFFFFF00u;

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

// One segment of the timeline on its way into the mix.
struct MixStream::Voice {
  size_t segment = 0;
  uint64_t first = 0;     // output frame of its start
  uint64_t fed = 0;       // clip frames taken so far
  size_t frame = 0;       // the clip frame to take next
  bool frame_set = false;
  uint64_t produced = 0;  // output frames added so far
  size_t stem = 0;        // which stem it adds to, when stems are kept
  SRC_STATE* resampler = nullptr;
  bool done = false;
  ~Voice() {
    if (resampler != nullptr) src_delete(resampler);
  }
};

std::string GaugeOfBuffer(const BufferState& buffer) {
  return std::filesystem::path(buffer.module).stem().string();
}

MixStream::MixStream(SoundSystem& sound, uint32_t output_rate, Sink sink)
    : MixStream(sound, output_rate,
                [sink = std::move(sink)](const MixBlock& block) { return sink(block.mix, block.count); },
                false) {}

MixStream::MixStream(SoundSystem& sound, uint32_t output_rate, BlockSink sink, bool stems)
    : sound_(&sound), rate_(output_rate), sink_(std::move(sink)), keep_stems_(stems) {
  if (rate_ == 0) {
    error_ = "output rate 0";
    return;
  }
  sound_->on_release = [this](const BufferState& buffer) { OnRelease(buffer); };
}

MixStream::~MixStream() {
  if (!finished_) sound_->on_release = nullptr;
}

void MixStream::Discover() {
  const auto& segments = sound_->segments();
  for (; segments_seen_ < segments.size(); ++segments_seen_) {
    auto voice = std::make_unique<Voice>();
    voice->segment = segments_seen_;
    voice->first = static_cast<uint64_t>(std::llround(segments[segments_seen_].start * rate_));
    if (keep_stems_) voice->stem = StemOf(segments[segments_seen_]);
    voices_.push_back(std::move(voice));
  }
}

size_t MixStream::StemOf(const SoundSegment& segment) {
  const BufferState* buffer = sound_->Buffer(segment.buffer);
  std::string name = buffer != nullptr ? GaugeOfBuffer(*buffer) : "";
  if (name.empty()) name = "unknown";
  const auto found = std::find(stem_names_.begin(), stem_names_.end(), name);
  if (found != stem_names_.end()) return static_cast<size_t>(found - stem_names_.begin());
  stem_names_.push_back(name);
  stem_pending_.emplace_back();
  return stem_names_.size() - 1;
}

bool MixStream::Render(Voice& voice, double until, bool final) {
  if (voice.done) return true;
  const SoundSegment& segment = sound_->segments()[voice.segment];
  const BufferState* buffer = sound_->Buffer(segment.buffer);
  const size_t frames_in_buffer =
      buffer != nullptr && buffer->format.block_align > 0
          ? buffer->samples.size() / buffer->format.block_align
          : 0;
  if (frames_in_buffer == 0) {
    voice.done = final || buffer == nullptr || buffer->released;
    return true;
  }
  if (!voice.frame_set) {
    voice.frame = segment.offset / buffer->format.block_align;
    voice.frame_set = true;
  }
  const double end = final ? sound_->SegmentEnd(segment) : std::min(until, sound_->SegmentEnd(segment));
  const double seconds = std::max(0.0, end - segment.start);
  uint64_t target = static_cast<uint64_t>(std::llround(seconds * buffer->format.rate));
  const size_t start_frame = segment.offset / buffer->format.block_align;
  if (!segment.looping) {
    target = std::min<uint64_t>(target, frames_in_buffer > start_frame ? frames_in_buffer - start_frame : 0);
  }
  const bool resample = buffer->format.rate != rate_;
  const double ratio = static_cast<double>(rate_) / buffer->format.rate;
  std::vector<float> source, output;
  do {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(
        target > voice.fed ? target - voice.fed : 0, kChunkFrames));
    source.assign(count, 0.0f);
    size_t taken = 0;
    for (; taken < count; ++taken, ++voice.frame) {
      if (voice.frame >= frames_in_buffer) {
        if (!segment.looping) break;
        voice.frame = 0;
      }
      source[taken] = FrameValue(*buffer, voice.frame);
    }
    source.resize(taken);
    voice.fed += taken;
    const bool last = final && (voice.fed >= target || taken < count);
    if (!resample) {
      if (!Add(voice.first + voice.produced, source.data(), source.size(), voice.stem)) return false;
      voice.produced += source.size();
    } else if (voice.resampler != nullptr || !source.empty()) {
      if (voice.resampler == nullptr) {
        int failed = 0;
        voice.resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &failed);
        if (voice.resampler == nullptr) {
          error_ = std::string("resampling failed: ") + src_strerror(failed);
          return false;
        }
      }
      output.resize(static_cast<size_t>(std::ceil(static_cast<double>(source.size()) * ratio)) + 64);
      const float silence = 0;
      size_t used = 0;
      // Feed the chunk; at the very end, drain what the converter still holds.
      while (true) {
        SRC_DATA data{};
        data.data_in = source.empty() ? &silence : source.data() + used;
        data.input_frames = static_cast<long>(source.size() - used);
        data.data_out = output.data();
        data.output_frames = static_cast<long>(output.size());
        data.src_ratio = ratio;
        data.end_of_input = last ? 1 : 0;
        const int failed = src_process(voice.resampler, &data);
        if (failed != 0) {
          error_ = std::string("resampling failed: ") + src_strerror(failed);
          return false;
        }
        used += static_cast<size_t>(data.input_frames_used);
        const auto made = static_cast<size_t>(data.output_frames_gen);
        if (!Add(voice.first + voice.produced, output.data(), made, voice.stem)) return false;
        voice.produced += made;
        if (used >= source.size() && (!last || made == 0)) break;
      }
    }
    if (last) voice.done = true;
    if (taken < count || count == 0) break;
  } while (voice.fed < target);
  if (final) voice.done = true;
  return true;
}

bool MixStream::Add(uint64_t at, const float* frames, size_t count, size_t stem) {
  if (count == 0) return true;
  if (at < flushed_) {
    error_ = "mixer: output arrived after its time was written";
    return false;
  }
  const size_t offset = static_cast<size_t>(at - flushed_);
  if (pending_.size() < offset + count) pending_.resize(offset + count, 0.0f);
  for (size_t i = 0; i < count; ++i) pending_[offset + i] += frames[i];
  if (keep_stems_) {
    std::vector<float>& part = stem_pending_[stem];
    if (part.size() < offset + count) part.resize(offset + count, 0.0f);
    for (size_t i = 0; i < count; ++i) part[offset + i] += frames[i];
  }
  return true;
}

bool MixStream::Flush(uint64_t until) {
  if (until <= flushed_) return true;
  const auto count = static_cast<size_t>(until - flushed_);
  if (pending_.size() < count) pending_.resize(count, 0.0f);
  std::vector<const float*> stems;
  for (std::vector<float>& part : stem_pending_) {
    if (part.size() < count) part.resize(count, 0.0f);
    stems.push_back(part.data());
  }
  if (!sink_({.mix = pending_.data(), .count = count, .names = stem_names_, .stems = stems})) {
    if (error_.empty()) error_ = "the mix could not be written";
    return false;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::vector<float>& part : stem_pending_) {
    part.erase(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(count));
  }
  flushed_ = until;
  return true;
}

void MixStream::OnRelease(const BufferState& buffer) {
  if (!error_.empty()) return;
  Discover();
  // Its segments are all closed now: mix them to their end while the samples are here.
  for (auto& voice : voices_) {
    if (sound_->segments()[voice->segment].buffer == buffer.id && !Render(*voice, 0, true)) return;
  }
}

bool MixStream::Advance() {
  if (!error_.empty() || finished_) return error_.empty();
  Discover();
  const double now = sound_->now();
  uint64_t safe = static_cast<uint64_t>(std::llround(now * rate_));
  for (auto& voice : voices_) {
    const bool closed = !std::isinf(sound_->segments()[voice->segment].end);
    if (!Render(*voice, now, closed)) return false;
    if (!voice->done) safe = std::min(safe, voice->first + voice->produced);
  }
  std::erase_if(voices_, [](const auto& voice) { return voice->done; });
  return Flush(safe);
}

bool MixStream::Finish() {
  if (finished_) return error_.empty();
  if (!error_.empty()) return false;
  Discover();
  uint64_t end = static_cast<uint64_t>(std::llround(sound_->now() * rate_));
  for (auto& voice : voices_) {
    if (!Render(*voice, 0, true)) return false;
  }
  voices_.clear();
  end = std::max<uint64_t>(end, flushed_ + pending_.size());
  finished_ = true;
  sound_->on_release = nullptr;
  return Flush(end);
}

WaveWriter::~WaveWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WaveWriter::Open(const std::filesystem::path& path, uint32_t rate, std::string* error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  std::vector<uint8_t> header;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    header.push_back(static_cast<uint8_t>(v));
    header.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* id) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(id[i]));
  };
  // The two sizes are written at Close, when they are known.
  tag("RIFF");
  put32(36);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(kFormatPcm);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    if (error) *error = "cannot write " + path.string();
    failed_ = true;
    return false;
  }
  return true;
}

bool WaveWriter::Write(const float* frames, size_t count) {
  if (failed_ || file_ == nullptr) return false;
  if (data_bytes_ + count * 2 > kLargestWaveData) {
    why_ = "mix too long for a WAVE file";
    failed_ = true;
    return false;
  }
  std::vector<uint8_t> bytes(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const float clamped = std::clamp(frames[i], -1.0f, 1.0f);
    const auto value = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clamped * 32767.0f)));
    bytes[2 * i] = static_cast<uint8_t>(value);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return false;
  }
  data_bytes_ += bytes.size();
  return true;
}

bool WaveWriter::Close(std::string* error) {
  if (file_ == nullptr) return !failed_;
  const auto put32 = [&](long at, uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return std::fseek(file_, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file_) == 4;
  };
  if (!failed_ &&
      (!put32(4, static_cast<uint32_t>(36 + data_bytes_)) || !put32(40, static_cast<uint32_t>(data_bytes_)))) {
    failed_ = true;
  }
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_ && error) *error = why_.empty() ? "cannot write " + path_.string() : why_;
  return !failed_;
}

std::string LimiterReport::Text(uint32_t rate) const {
  if (!(peak > 0)) return "mix: silent";
  char line[200];
  const double peak_db = 20 * std::log10(peak);
  if (!limited()) {
    std::snprintf(line, sizeof line, "mix: peak %.2f dBFS, within full scale; not limited", peak_db);
    return line;
  }
  std::snprintf(line, sizeof line,
                "mix: peak %+.2f dBFS before the limiter, held to full scale: limited %llu %s, "
                "%.3f s in all, by up to %.2f dB",
                peak_db, static_cast<unsigned long long>(stretches), stretches == 1 ? "time" : "times",
                rate > 0 ? static_cast<double>(limited_frames) / rate : 0.0, -20 * std::log10(deepest));
  return line;
}

PeakLimiter::PeakLimiter(uint32_t rate, Output output, double ceiling)
    : output_(std::move(output)),
      lookahead_(std::max<size_t>(1, static_cast<size_t>(std::lround(rate * kLookAheadSeconds)))),
      hold_(static_cast<size_t>(std::lround(rate * kHoldSeconds))),
      release_step_(1.0 / std::max(1.0, rate * kReleaseSeconds)) {
  report_.ceiling = ceiling;
}

bool PeakLimiter::Write(const MixBlock& block) {
  // A stem heard for the first time was silent in the frames held so far.
  while (names_.size() < block.names.size()) {
    names_.push_back(block.names[names_.size()]);
    held_stems_.emplace_back(held_.size(), 0.0f);
  }
  const uint64_t first = emitted_ + held_.size();
  for (size_t i = 0; i < block.count; ++i) {
    const double magnitude = std::fabs(static_cast<double>(block.mix[i]));
    report_.peak = std::max(report_.peak, magnitude);
    if (magnitude > report_.ceiling) overs_.push_back(first + i);
  }
  held_.insert(held_.end(), block.mix, block.mix + block.count);
  for (size_t s = 0; s < held_stems_.size(); ++s) {
    if (s < block.stems.size()) {
      held_stems_[s].insert(held_stems_[s].end(), block.stems[s], block.stems[s] + block.count);
    } else {
      held_stems_[s].resize(held_.size(), 0.0f);
    }
  }
  return held_.size() > lookahead_ ? Emit(held_.size() - lookahead_) : true;
}

bool PeakLimiter::Finish() { return held_.empty() || Emit(held_.size()); }

bool PeakLimiter::Emit(size_t count) {
  std::vector<float> mix(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<std::vector<float>> stems;
  for (const std::vector<float>& held : held_stems_) {
    stems.emplace_back(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
  }
  for (size_t i = 0; i < count; ++i) {
    const uint64_t frame = emitted_ + i;
    while (over_first_ < overs_.size() && overs_[over_first_] < frame) ++over_first_;
    // Each frame ahead that passes the ceiling asks for a gain that reaches what it needs
    // on that frame, falling towards it in a straight line from the look-ahead's start.
    double target = 1.0;
    for (size_t o = over_first_; o < overs_.size() && overs_[o] < frame + lookahead_; ++o) {
      const double need = report_.ceiling / std::fabs(static_cast<double>(held_[overs_[o] - emitted_]));
      const double ahead = static_cast<double>(overs_[o] - frame) / static_cast<double>(lookahead_);
      target = std::min(target, need + (1.0 - need) * ahead);
    }
    if (target < 1.0) {
      hold_left_ = hold_;
    } else if (hold_left_ > 0) {
      --hold_left_;
    }
    const double gain = std::min({target, hold_left_ > 0 ? gain_ : gain_ + release_step_, 1.0});
    if (gain < 1.0) {
      ++report_.limited_frames;
      if (gain_ >= 1.0) ++report_.stretches;
      report_.deepest = std::min(report_.deepest, gain);
      mix[i] = static_cast<float>(mix[i] * gain);
      for (std::vector<float>& stem : stems) stem[i] = static_cast<float>(stem[i] * gain);
    }
    gain_ = gain;
  }
  overs_.erase(overs_.begin(), overs_.begin() + static_cast<std::ptrdiff_t>(over_first_));
  over_first_ = 0;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::vector<float>& held : held_stems_) {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
  }
  emitted_ += count;
  report_.frames += count;
  std::vector<const float*> pointers;
  for (const std::vector<float>& stem : stems) pointers.push_back(stem.data());
  return output_({.mix = mix.data(), .count = count, .names = names_, .stems = pointers});
}

bool MixFiles::Open(const std::filesystem::path& mix_path, uint32_t rate,
                    std::function<std::filesystem::path(const std::string& gauge)> stem_path,
                    std::string* error) {
  rate_ = rate;
  stem_path_ = std::move(stem_path);
  limiter_ = std::make_unique<PeakLimiter>(rate, [this](const MixBlock& block) { return Put(block); });
  return mix_.Open(mix_path, rate, error);
}

const LimiterReport& MixFiles::report() const {
  static const LimiterReport kNothing;
  return limiter_ ? limiter_->report() : kNothing;
}

bool MixFiles::Write(const MixBlock& block) {
  if (!limiter_ || !error_.empty()) return false;
  MixBlock given = block;
  if (!keeps_stems()) {
    given.names = {};
    given.stems = {};
  }
  return limiter_->Write(given);
}

bool MixFiles::Put(const MixBlock& block) {
  if (!mix_.Write(block.mix, block.count)) return false;
  for (size_t s = 0; s < block.names.size(); ++s) {
    if (s == stem_files_.size()) {
      auto file = std::make_unique<WaveWriter>();
      if (!file->Open(stem_path_(block.names[s]), rate_, &error_)) return false;
      const std::vector<float> silence(kChunkFrames, 0.0f);
      for (uint64_t left = written_; left > 0;) {
        const size_t now = static_cast<size_t>(std::min<uint64_t>(left, kChunkFrames));
        if (!file->Write(silence.data(), now)) return false;
        left -= now;
      }
      stem_names_.push_back(block.names[s]);
      stem_files_.push_back(std::move(file));
    }
    if (!stem_files_[s]->Write(block.stems[s], block.count)) return false;
  }
  written_ += block.count;
  return true;
}

bool MixFiles::Close(std::string* error) {
  std::string why = error_;
  bool good = error_.empty() && limiter_ && limiter_->Finish();
  std::string closing;
  if (!mix_.Close(&closing)) {
    good = false;
    if (why.empty()) why = closing;
  }
  for (auto& file : stem_files_) {
    if (!file->Close(&closing)) {
      good = false;
      if (why.empty()) why = closing;
    }
  }
  stem_files_.clear();
  if (!good && error) *error = why.empty() ? "the mix could not be written" : why;
  return good;
}

std::vector<float> Mix(SoundSystem& sound, uint32_t output_rate, std::string* error) {
  std::vector<float> mix;
  MixStream stream(sound, output_rate, [&](const float* frames, size_t count) {
    mix.insert(mix.end(), frames, frames + count);
    return true;
  });
  if (!stream.Finish()) {
    if (error) *error = stream.error();
    return {};
  }
  return mix;
}

bool WriteMixWav(SoundSystem& sound, const std::filesystem::path& path, uint32_t output_rate,
                 std::string* error, LimiterReport* report) {
  MixFiles files;
  if (!files.Open(path, output_rate, nullptr, error)) return false;
  MixStream stream(
      sound, output_rate, [&](const MixBlock& block) { return files.Write(block); }, false);
  const bool mixed = stream.Finish();
  if (!files.Close(error)) return false;
  if (report) *report = files.report();
  if (!mixed) {
    if (error) *error = stream.error();
    return false;
  }
  return true;
}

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

}  // namespace bench
