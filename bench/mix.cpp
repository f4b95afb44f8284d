#include "bench/mix.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/le_bytes.h"

namespace bench {

using core::BufferState;
using core::SoundSegment;
using core::SoundSystem;
using core::kFormatPcm;

namespace {

constexpr uint64_t kLargestWaveData = 0xFFFFFF00u;
// Output frames Finish mixes and hands on at a time.
constexpr uint64_t kFinishStretch = 16384;
// Frames of silence written at a time, to start a stem late.
constexpr size_t kChunkFrames = 8192;

// One frame of the buffer as a mono value in [-1, 1].
float FrameValue(const BufferState& buffer, size_t frame) {
  const size_t base = frame * buffer.format.block_align;
  float sum = 0;
  for (uint16_t channel = 0; channel < buffer.format.channels; ++channel) {
    if (buffer.format.bits == 8) {
      sum += (static_cast<float>(buffer.samples[base + channel]) - 128.0f) / 128.0f;
    } else {
      const size_t at = base + channel * 2u;
      const auto value = static_cast<int16_t>(common::Le16(&buffer.samples[at]));
      sum += static_cast<float>(value) / 32768.0f;
    }
  }
  return sum / buffer.format.channels;
}

}  // namespace

// soxr at its high quality (20 bits, a passband to 91 % of Nyquist) matches libsamplerate's
// medium sinc at a fraction of the time.
Resampler::Resampler(double ratio) : ratio_(ratio) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failed = nullptr;
  soxr_ = soxr_create(1.0, ratio, 1, &failed, &io, &quality, &runtime);
  if (failed != nullptr) {
    create_error_ = failed;
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() { soxr_delete(soxr_); }

bool Resampler::Convert(const float* frames, size_t count, std::vector<float>* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "resampling failed: " + why;
    out->clear();
    return false;
  };
  if (soxr_ == nullptr) return fail(create_error_);
  if (soxr_error_t failed = soxr_clear(soxr_); failed != nullptr) return fail(failed);
  out->assign(static_cast<size_t>(std::ceil(static_cast<double>(count) * ratio_)) + 16, 0.0f);
  size_t used = 0, made = 0;
  // A length with its top bit complemented marks the input's end, as soxr's one-shot call does.
  if (soxr_error_t failed = soxr_process(soxr_, frames, ~count, &used, out->data(), out->size(), &made);
      failed != nullptr) {
    return fail(failed);
  }
  out->resize(made);
  return true;
}

const std::vector<float>* ClipBank::Get(const BufferState& buffer, std::string* error) {
  if (buffer.id < 1) return nullptr;
  if (entries_.size() < static_cast<size_t>(buffer.id)) entries_.resize(buffer.id);
  if (!entries_[buffer.id - 1]) entries_[buffer.id - 1] = std::make_unique<Entry>();
  Entry& entry = *entries_[buffer.id - 1];
  if (entry.made && (entry.locks == buffer.locks || buffer.released)) return &entry.frames;
  const size_t count = buffer.format.block_align > 0 ? buffer.samples.size() / buffer.format.block_align : 0;
  if (count == 0 || buffer.format.rate == 0) return nullptr;
  std::vector<float> source(count);
  for (size_t frame = 0; frame < count; ++frame) source[frame] = FrameValue(buffer, frame);
  if (buffer.format.rate == rate_) {
    entry.frames = std::move(source);
  } else {
    std::unique_ptr<Resampler>& resampler = resamplers_[buffer.format.rate];
    if (!resampler) resampler = std::make_unique<Resampler>(static_cast<double>(rate_) / buffer.format.rate);
    if (!resampler->Convert(source.data(), count, &entry.frames, error)) return nullptr;
  }
  entry.made = true;
  entry.locks = buffer.locks;
  return &entry.frames;
}

void ClipBank::Drop(int buffer) {
  if (buffer < 1 || static_cast<size_t>(buffer) > entries_.size()) return;
  entries_[buffer - 1].reset();
}

// One segment of the timeline on its way into the mix: part of its clip, copied into the
// output from frame `first` on.
struct MixStream::Voice {
  size_t segment = 0;
  int buffer = 0;
  uint64_t first = 0;     // output frame of its start
  uint64_t produced = 0;  // output frames added so far
  size_t stem = 0;        // which stem it adds to, when stems are kept
  size_t start = 0;       // the clip frame (at the output rate) it starts from
  double natural_end = 0; // when it ends if played through once
  const std::vector<float>* clip = nullptr;
  bool done = false;
};

std::string GaugeOfBuffer(const BufferState& buffer) {
  return std::filesystem::path(buffer.module).stem().string();
}

MixStream::MixStream(SoundSystem& sound, uint32_t output_rate, Sink sink)
    : MixStream(sound, output_rate,
                [sink = std::move(sink)](const MixBlock& block) { return sink(block.mix, block.count); },
                false) {}

MixStream::MixStream(SoundSystem& sound, uint32_t output_rate, BlockSink sink, bool stems)
    : sound_(&sound), rate_(output_rate), sink_(std::move(sink)), bank_(output_rate),
      keep_stems_(stems) {
  if (rate_ == 0) {
    error_ = "output rate 0";
    return;
  }
  listener_ = sound_->AddReleaseListener([this](const BufferState& buffer) { OnRelease(buffer); });
}

MixStream::~MixStream() { Detach(); }

void MixStream::Detach() {
  if (listener_ != 0) sound_->RemoveReleaseListener(listener_);
  listener_ = 0;
}

void MixStream::Discover() {
  const auto& segments = sound_->segments();
  for (; segments_seen_ < segments.size(); ++segments_seen_) {
    Voice voice;
    voice.segment = segments_seen_;
    voice.buffer = segments[segments_seen_].buffer;
    voice.first = static_cast<uint64_t>(std::llround(segments[segments_seen_].start * rate_));
    if (keep_stems_) voice.stem = StemOf(segments[segments_seen_]);
    voices_.push_back(voice);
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

void MixStream::Prepare() {
  for (int id = 1; id <= sound_->buffers_created(); ++id) {
    const BufferState* buffer = sound_->Buffer(id);
    if (buffer != nullptr && !buffer->released) bank_.Get(*buffer, nullptr);
  }
}

bool MixStream::Render(Voice& voice, uint64_t until) {
  if (voice.done) return true;
  const SoundSegment& segment = sound_->segments()[voice.segment];
  if (voice.clip == nullptr) {
    const BufferState* buffer = sound_->Buffer(segment.buffer);
    if (buffer == nullptr || buffer->format.block_align == 0) {
      voice.done = true;
      return true;
    }
    std::string why;
    voice.clip = bank_.Get(*buffer, &why);
    if (voice.clip == nullptr) {
      if (!why.empty()) {
        error_ = why;
        return false;
      }
      voice.done = finishing_ || buffer->released;
      return true;
    }
    const size_t frame = segment.offset / buffer->format.block_align;
    const size_t frames = buffer->samples.size() / buffer->format.block_align;
    voice.start = static_cast<size_t>(
        std::llround(static_cast<double>(frame) * rate_ / buffer->format.rate));
    voice.natural_end =
        segment.start + static_cast<double>(frames > frame ? frames - frame : 0) / buffer->format.rate;
  }
  const std::vector<float>& clip = *voice.clip;
  const size_t length = clip.size();
  const double end = sound_->SegmentEnd(segment);
  // Output frames the segment sounds in all: a clip played through is heard whole; a cut
  // one, or a loop, up to its end.
  uint64_t total = 0;
  if (!segment.looping && end >= voice.natural_end) {
    total = length > voice.start ? length - voice.start : 0;
  } else {
    const auto stop = static_cast<uint64_t>(std::llround(end * rate_));
    total = stop > voice.first ? stop - voice.first : 0;
    if (!segment.looping) total = std::min<uint64_t>(total, length > voice.start ? length - voice.start : 0);
  }
  const uint64_t target = std::min(total, until > voice.first ? until - voice.first : 0);
  if (target > voice.produced && length > 0) {
    if (voice.first + voice.produced < flushed_) {
      error_ = "mixer: output arrived after its time was written";
      return false;
    }
    const size_t offset = static_cast<size_t>(voice.first + voice.produced - flushed_);
    const size_t count = static_cast<size_t>(target - voice.produced);
    if (pending_.size() < offset + count) pending_.resize(offset + count, 0.0f);
    float* to = pending_.data() + offset;
    // Its stem takes the same frames, when stems are kept.
    float* stem = nullptr;
    if (keep_stems_) {
      std::vector<float>& part = stem_pending_[voice.stem];
      if (part.size() < offset + count) part.resize(offset + count, 0.0f);
      stem = part.data() + offset;
    }
    size_t at = static_cast<size_t>((voice.start + voice.produced) % length);
    for (size_t left = count; left > 0;) {
      const size_t run = std::min(left, length - at);
      const float* from = clip.data() + at;
      for (size_t i = 0; i < run; ++i) to[i] += from[i];
      if (stem != nullptr) {
        for (size_t i = 0; i < run; ++i) stem[i] += from[i];
        stem += run;
      }
      to += run;
      left -= run;
      at = 0;
    }
    voice.produced = target;
  }
  if (voice.produced >= total && (finishing_ || !std::isinf(segment.end))) voice.done = true;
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
  // Its segments are all closed now: the clip is taken while the samples are here, and its
  // voices mix on from it.
  for (Voice& voice : voices_) {
    if (voice.buffer == buffer.id && !Render(voice, NowFrame())) return;
  }
}

uint64_t MixStream::NowFrame() const {
  return static_cast<uint64_t>(std::llround(sound_->now() * rate_));
}

bool MixStream::MixUpTo(uint64_t until) {
  Discover();
  uint64_t safe = until;
  for (Voice& voice : voices_) {
    if (!Render(voice, until)) return false;
    if (!voice.done) safe = std::min(safe, voice.first + voice.produced);
  }
  std::erase_if(voices_, [&](const Voice& voice) {
    if (!voice.done) return false;
    const BufferState* buffer = sound_->Buffer(voice.buffer);
    // A released clip sounds no more once its voices are done.
    if (buffer != nullptr && buffer->released &&
        std::none_of(voices_.begin(), voices_.end(), [&](const Voice& other) {
          return !other.done && other.buffer == voice.buffer;
        })) {
      bank_.Drop(voice.buffer);
    }
    return true;
  });
  // Finishing, the mix ends where the last sound does, or now.
  if (finishing_) safe = std::min(safe, std::max(NowFrame(), flushed_ + pending_.size()));
  return Flush(safe);
}

bool MixStream::Advance() {
  if (!error_.empty() || finished_) return error_.empty();
  return MixUpTo(NowFrame());
}

bool MixStream::Finish() {
  if (finished_) return error_.empty();
  if (!error_.empty()) return false;
  // Whatever still sounds is heard to its end, a stretch at a time so that the mix never
  // holds more than a stretch.
  finishing_ = true;
  const uint64_t now = NowFrame();
  uint64_t horizon = flushed_;
  do {
    horizon += kFinishStretch;
    if (!MixUpTo(horizon)) return false;
  } while (!voices_.empty() || horizon < now);
  const uint64_t end = std::max<uint64_t>(now, flushed_ + pending_.size());
  finished_ = true;
  Detach();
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
  // A stretch at a time through a fixed buffer; rounding half to even, as lrint does in the
  // default mode, by the float trick (exact below 2^22), so no library call per sample.
  constexpr size_t kStretch = 4096;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kStretch, count - done);
    int16_t values[kStretch];
    for (size_t i = 0; i < n; ++i) {
      const float frame = frames[done + i];
      const float clamped = std::max(-1.0f, std::min(1.0f, frame == frame ? frame : 0.0f));
      values[i] = static_cast<int16_t>((clamped * 32767.0f + 12582912.0f) - 12582912.0f);
    }
    // WAVE samples are little-endian, as this machine's own are.
    static_assert(std::endian::native == std::endian::little);
    if (std::fwrite(values, 2, n, file_) != n) {
      failed_ = true;
      return false;
    }
    data_bytes_ += n * 2;
    done += n;
  }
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

}  // namespace bench
