// Sound as it happens: the host's sound timeline mixed window by window while a panel runs,
// with the same per-segment mixing as the headless mix (bench/mix.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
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
  // the takes equal Mix(sound) except just before a clip is cut off, where the resampler's
  // last samples come out differently (a clip is mixed whole when it starts, then cut).
  std::vector<float> Take(const core::SoundSystem& sound, std::string* error = nullptr);
  // Mixes every clip the gauges have loaded ahead of time, so that a click's sound costs no
  // resampling when it plays.
  void Prepare(const core::SoundSystem& sound);

 private:
  struct Part {
    double end = -1;  // the end it was mixed to
    SegmentMix mix;
  };
  uint32_t rate_;
  size_t produced_ = 0;
  size_t first_live_ = 0;  // segments before this one are done with
  std::vector<Part> parts_;
  // A clip played through once from a byte offset, mixed as from frame 0.
  std::map<std::pair<int, uint32_t>, std::vector<float>> whole_;
  const std::vector<float>* Whole(const core::SoundSystem& sound, int buffer, uint32_t offset,
                                  std::string* error);
};

}  // namespace bench
