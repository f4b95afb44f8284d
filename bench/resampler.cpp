/*
 * Turns sound buffers of 8 or 16 bits into mono float clips at the bank's rate and keeps one clip
 * per buffer. ClipBank::Get mixes the frames down, then copies them through or hands them to a
 * Resampler, of which there is one per source rate, made at first use. A clip is made again when
 * the buffer's lock count has changed.
 */
#include "bench/resampler.h"

#include <soxr.h>

#include <cmath>

#include "common/le_bytes.h"

namespace bench {

using core::BufferState;

namespace {

// One frame of the buffer as a mono value in [-1, 1].
float FrameValue(const BufferState& buffer, size_t frame) {
  // 8-bit samples are unsigned around 128, so 0 gives -1 and 255 gives about 0.992; the rest are
  // read as signed 16-bit little-endian. Dividing by the channel count, which must not be zero,
  // keeps the mix in range.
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
    // A constructor has no result to return, so the reason is kept and each Convert fails with it.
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
  // Clears what the last clip left in the filter, so one resampler can serve unrelated clips.
  if (soxr_error_t failed = soxr_clear(soxr_); failed != nullptr) return fail(failed);
  // Room for the expected length and 16 frames to spare: 1000 frames at ratio 2 get 2016. The
  // resize below cuts it to what soxr made.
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
  // Entries live on the heap, so a returned pointer survives growth of the vector; Drop ends it.
  if (!entries_[buffer.id - 1]) entries_[buffer.id - 1] = std::make_unique<Entry>();
  Entry& entry = *entries_[buffer.id - 1];
  // A released buffer keeps its last clip whatever its lock count says.
  if (entry.made && (entry.locks == buffer.locks || buffer.released)) return &entry.frames;
  // Whole frames only: 10 bytes at a block of 4 make 2 frames.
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

}  // namespace bench
