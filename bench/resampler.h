// Clips at the output rate: one resampler per clip rate, each clip resampled once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/sound_device.h"

struct soxr;  // libsoxr's resampler

namespace bench {

// Converts mono clips by one ratio (output rate over input rate), one clip after another.
// Its filter is designed once for all of them: designing it took most of a clip's time.
class Resampler {
 public:
  explicit Resampler(double ratio);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  // Converts `count` frames into `out`, as a fresh signal.
  bool Convert(const float* frames, size_t count, std::vector<float>* out, std::string* error);

 private:
  double ratio_;
  ::soxr* soxr_ = nullptr;
  std::string create_error_;
};

// Every clip at the output rate: a buffer's samples, as mono values in [-1, 1], resampled
// once, the first time it sounds, and kept while it can still sound. A buffer locked again
// since is made again.
class ClipBank {
 public:
  explicit ClipBank(uint32_t output_rate) : rate_(output_rate) {}
  // The buffer's clip at the output rate; null with `error` set when resampling fails or the
  // buffer holds no samples (then `error` stays empty).
  const std::vector<float>* Get(const core::BufferState& buffer, std::string* error);
  // Lets a clip's memory go.
  void Drop(int buffer);

 private:
  struct Entry {
    bool made = false;
    int locks = 0;
    std::vector<float> frames;
  };
  uint32_t rate_;
  std::vector<std::unique_ptr<Entry>> entries_;  // by buffer id - 1; they stay put as more come
  std::map<uint32_t, std::unique_ptr<Resampler>> resamplers_;  // by clip rate
};

}  // namespace bench
