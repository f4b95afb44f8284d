// Sound as it happens: the host's sound timeline mixed window by window while a panel runs,
// with the same per-segment mixing as the headless mix (bench/mix.h).
#pragma once

#include <cstdint>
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
  // the takes equal Mix(sound) except near a clip cut off after its sound was taken.
  std::vector<float> Take(const core::SoundSystem& sound, std::string* error = nullptr);

 private:
  struct Part {
    double end = -1;  // the end it was mixed to
    SegmentMix mix;
  };
  uint32_t rate_;
  size_t produced_ = 0;
  size_t first_live_ = 0;  // segments before this one are done with
  std::vector<Part> parts_;
};

}  // namespace bench
