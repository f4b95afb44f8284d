// Sound as it happens: the host's sound timeline mixed update by update while a panel runs,
// by the same stream that writes a run's audio.wav (bench/mix.h), so that what the window
// plays is what `run` writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/mix.h"

namespace bench {

class LiveMix {
 public:
  explicit LiveMix(uint32_t output_rate) : rate_(output_rate) {}

  uint32_t rate() const { return rate_; }
  // Output frames produced so far: the next Take starts here.
  size_t produced() const { return produced_; }
  // The mix from where the last call stopped up to the sound clock's now(). Concatenated,
  // the takes are Mix(sound) up to now. `sound` is the same system on every call.
  std::vector<float> Take(core::SoundSystem& sound, std::string* error = nullptr);
  // Resamples every clip the gauges have loaded ahead of time, so that a click's sound costs
  // no resampling when it plays.
  void Prepare(core::SoundSystem& sound);

 private:
  MixStream& Stream(core::SoundSystem& sound);
  uint32_t rate_;
  size_t produced_ = 0;
  std::vector<float> taken_;
  std::unique_ptr<MixStream> stream_;
};

}  // namespace bench
