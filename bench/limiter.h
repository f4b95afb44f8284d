// The look-ahead peak limiter that keeps a mix and its stems within full scale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/mix_block.h"

namespace bench {

// What the limiter did to a mix.
struct LimiterReport {
  double ceiling = 1.0;        // the largest magnitude let through (full scale)
  double peak = 0;             // the mix's largest magnitude before the limiter
  uint64_t frames = 0;         // frames that went through
  uint64_t limited_frames = 0; // frames turned down
  uint64_t stretches = 0;      // separate stretches of limiting
  double deepest = 1.0;        // the smallest gain applied
  bool limited() const { return limited_frames > 0; }
  // One line for people: the peak, and how often and how much the mix was turned down.
  std::string Text(uint32_t rate) const;
};

// A look-ahead peak limiter. Where a frame of the mix would pass the ceiling, the gain falls
// in a straight line over the look-ahead before it, so that the frame leaves exactly at the
// ceiling; it holds while more such frames come, then rises again at a fixed rate. The same
// gain turns down every stem. Frames
// come out delayed by the look-ahead (Finish hands on the rest) and, where the gain is 1,
// bit for bit as they went in. No state but the frames it holds: the same input gives the
// same output.
class PeakLimiter {
 public:
  using Output = std::function<bool(const MixBlock& block)>;
  static constexpr double kLookAheadSeconds = 0.005;
  // Held this long after the last frame that needed it, so that the gain does not ride
  // each cycle of a low voice.
  static constexpr double kHoldSeconds = 0.02;
  static constexpr double kReleaseSeconds = 0.1;  // from silence back to full gain

  PeakLimiter(uint32_t rate, Output output, double ceiling = 1.0);
  // Takes a block; `block.names` may grow from one block to the next. False when the output
  // failed.
  bool Write(const MixBlock& block);
  bool Finish();
  const LimiterReport& report() const { return report_; }

 private:
  bool Emit(size_t count);
  bool EmitUntouched(size_t count);

  Output output_;
  size_t lookahead_;
  size_t hold_;
  double release_step_;
  double gain_ = 1.0;
  size_t hold_left_ = 0;
  std::vector<float> held_;                    // mix frames from emitted_ on
  std::vector<std::vector<float>> held_stems_;
  std::vector<const float*> stem_pointers_;    // Emit's scratch
  std::vector<std::string> names_;
  std::vector<uint64_t> overs_;  // frames held that pass the ceiling, ascending; from over_first_
  size_t over_first_ = 0;
  uint64_t emitted_ = 0;
  LimiterReport report_;
};

}  // namespace bench
