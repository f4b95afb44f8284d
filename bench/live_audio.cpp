/*
 * Draws on one MixStream, made on first use, whose sink gathers frames in taken_ for Take to hand
 * over.
 */
#include "bench/live_audio.h"

namespace bench {

MixStream& LiveMix::Stream(core::SoundSystem& sound) {
  if (!stream_) {
    stream_ = std::make_unique<MixStream>(sound, rate_, [this](const float* frames, size_t count) {
      taken_.insert(taken_.end(), frames, frames + count);
      return true;
    });
  }
  return *stream_;
}

void LiveMix::Prepare(core::SoundSystem& sound) { Stream(sound).Prepare(); }

std::vector<float> LiveMix::Take(core::SoundSystem& sound, std::string* error) {
  MixStream& stream = Stream(sound);
  taken_.clear();
  if (!stream.Advance()) {
    if (error) *error = stream.error();
    return {};
  }
  // Counted before the move, which leaves taken_ unspecified until the next call clears it.
  produced_ += taken_.size();
  return std::move(taken_);
}

}  // namespace bench
