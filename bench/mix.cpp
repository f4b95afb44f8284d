/*
 * Mixes a sound system's segments into blocks of output frames, and writes such blocks through the
 * peak limiter into wave files. Discover makes voices of new segments, Render adds their clips to
 * pending_, and Flush hands its settled front to the sink. Element 0 of pending_, as of a stem's
 * buffer, stands for output frame flushed_; earlier frames can no longer change. Advance may run
 * repeatedly before Finish, and an error_ stops both. MixFiles needs Close to get the limiter's
 * held frames out.
 */
#include "bench/mix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

using core::BufferState;
using core::SoundSegment;
using core::SoundSystem;

namespace {

// Output frames Finish mixes and hands on at a time.
constexpr uint64_t kFinishStretch = 16384;
// Frames of silence written at a time, to start a stem late.
constexpr size_t kChunkFrames = 8192;

}  // namespace

// One segment of the timeline on its way into the mix: part of its clip, copied into the
// output from frame `first` on.
struct MixStream::Voice {
  uint64_t segment = 0;  // its number in the sound system
  int buffer = 0;
  uint64_t first = 0;     // output frame of its start
  uint64_t produced = 0;  // output frames added so far
  size_t stem = 0;        // which stem it adds to, when stems are kept
  size_t start = 0;       // the clip frame (at the output rate) it starts from
  double natural_end = 0; // when it ends if played through once
  // Borrowed from bank_; null until Render first gets the clip, and start and natural_end are set
  // only then.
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
  // The listener holds this object's address, so the stream must not move while it is registered.
  listener_ = sound_->AddReleaseListener([this](const BufferState& buffer) { OnRelease(buffer); });
  log_reader_ = sound_->AddLogReader();
  segments_seen_ = sound_->first_segment();
}

MixStream::~MixStream() { Detach(); }

// An id of 0 means not registered, so a second run does nothing. A stream destroyed without Finish
// still calls into sound_ here.
void MixStream::Detach() {
  if (listener_ != 0) sound_->RemoveReleaseListener(listener_);
  listener_ = 0;
  if (log_reader_ != 0) sound_->RemoveLogReader(log_reader_);
  log_reader_ = 0;
}

void MixStream::Discover() {
  for (; segments_seen_ < sound_->segment_count(); ++segments_seen_) {
    const SoundSegment& segment = sound_->SegmentNumber(segments_seen_);
    Voice voice;
    voice.segment = segments_seen_;
    voice.buffer = segment.buffer;
    voice.first = static_cast<uint64_t>(std::llround(segment.start * rate_));
    if (keep_stems_) voice.stem = StemOf(segment);
    voices_.push_back(voice);
  }
}

// Buffers with the same name share one stem. stem_names_ and stem_pending_ grow together, only at
// the end, so an index kept in a voice stays valid.
size_t MixStream::StemOf(const SoundSegment& segment) {
  const BufferState* buffer = sound_->Buffer(segment.buffer);
  std::string name = buffer == nullptr ? "" : stem_namer_ ? stem_namer_(*buffer) : GaugeOfBuffer(*buffer);
  if (name.empty()) name = "unknown";
  const auto found = std::find(stem_names_.begin(), stem_names_.end(), name);
  if (found != stem_names_.end()) return static_cast<size_t>(found - stem_names_.begin());
  stem_names_.push_back(name);
  stem_pending_.emplace_back();
  return stem_names_.size() - 1;
}

// A clip that cannot be had raises no error here; Render asks for it again.
void MixStream::Prepare() {
  for (int id = 1; id <= sound_->buffers_created(); ++id) {
    const BufferState* buffer = sound_->Buffer(id);
    if (buffer != nullptr && !buffer->released) bank_.Get(*buffer, nullptr);
  }
}

// Adds the voice's frames before output frame `until`, continuing from voice.produced so that none
// is added twice. False means error_ is set.
bool MixStream::Render(Voice& voice, uint64_t until) {
  if (voice.done) return true;
  const SoundSegment& segment = sound_->SegmentNumber(voice.segment);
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
      // No clip and no reason: the voice waits, and MixUpTo holds the output back at its start.
      // When finishing, or once the buffer is released, it is given up in silence.
      voice.done = finishing_ || buffer->released;
      return true;
    }
    // An offset of 11025 frames into a 22050 Hz clip of 44100 frames gives start 24000 at 48000
    // output. With segment.start at 2 s, natural_end is 3.5 s.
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
  // An uncut clip counts its own resampled frames, so that rounding times cannot drop the last
  // ones. A cut at 3 s with first 96000, at 48000, gives 144000 - 96000 = 48000 frames.
  if (!segment.looping && end >= voice.natural_end) {
    total = length > voice.start ? length - voice.start : 0;
  } else {
    const auto stop = static_cast<uint64_t>(std::llround(end * rate_));
    total = stop > voice.first ? stop - voice.first : 0;
    if (!segment.looping) total = std::min<uint64_t>(total, length > voice.start ? length - voice.start : 0);
  }
  // With total 48000, first 96000 and until 100000, target is 4000; if 1500 are produced already,
  // 2500 are added now.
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
    // Wrapping serves loops: length 1000, start 900 and produced 300 begin at 200, so 1500 frames
    // are copied as 800 and then 700 from the clip's beginning. Without a loop, total stops at the
    // clip's end first.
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
  // While the segment's end is still infinite the voice stays, even with total reached, until
  // Finish.
  if (voice.produced >= total && (finishing_ || !std::isinf(segment.end))) voice.done = true;
  return true;
}

// Gaps no voice has filled go out as zeros. If the sink fails, flushed_ stays and nothing is
// erased.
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
  // Picks up segments started since the last Advance, which would otherwise get a voice only after
  // the release.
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
  // Only frames that no known voice can still add to may go out. With until 96000 and a voice
  // waiting for its clip at 90000, the flush stops at 90000; later frames stay in pending_.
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
      // A voice still mixing reads through its pointer into the bank, so the last one must be done
      // first.
      bank_.Drop(voice.buffer);
    }
    return true;
  });
  // Segments before the first voice still mixing are done with.
  uint64_t segments_from = segments_seen_;
  for (const Voice& voice : voices_) segments_from = std::min(segments_from, voice.segment);
  // The stream reads no events, so it reports them all as passed; Render still looks up the
  // segments of remaining voices.
  if (log_reader_ != 0) sound_->LogReaderAt(log_reader_, sound_->event_count(), segments_from);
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
  // One pass is needed even with voices_ empty, since MixUpTo is what discovers new segments.
  do {
    horizon += kFinishStretch;
    if (!MixUpTo(horizon)) return false;
  } while (!voices_.empty() || horizon < now);
  const uint64_t end = std::max<uint64_t>(now, flushed_ + pending_.size());
  finished_ = true;
  Detach();
  return Flush(end);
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

// True does not mean these frames are in the files: the limiter may hold them until a later Write
// or Close.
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
    // A name without a file is a new stem. Its file starts with silence for the written_ frames
    // before this block, to line up with the mix: 20000 go out as 8192, 8192 and 3616.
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
  // Must come before the files are closed, as the limiter's last frames still go through Put.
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

// One Finish on a fresh stream does the whole mix. No limiter is involved, so samples can exceed
// full scale.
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
  // Closed even when mixing failed, and a file error is reported ahead of the stream's. The report
  // is copied afterwards because Close lets the limiter count its last frames.
  if (!files.Close(error)) return false;
  if (report) *report = files.report();
  if (!mixed) {
    if (error) *error = stream.error();
    return false;
  }
  return true;
}

}  // namespace bench
