// The limiter gives the same frames however the mix reaches it: blocks that need no gain go
// straight through, and must come out exactly as the frame-by-frame gain would leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/limiter.h"

namespace bench::testing {
namespace {

constexpr uint32_t kRate = 8000;

// The gain law frame by frame over the whole signal: each frame past the ceiling within the
// look-ahead pulls the gain down in a straight line to reach the ceiling on that frame; the
// gain holds after the last such frame, then rises at a fixed rate.
std::vector<float> LimitFrameByFrame(const std::vector<float>& mix) {
  const auto lookahead = static_cast<size_t>(std::lround(kRate * PeakLimiter::kLookAheadSeconds));
  const auto hold = static_cast<size_t>(std::lround(kRate * PeakLimiter::kHoldSeconds));
  const double release = 1.0 / (kRate * PeakLimiter::kReleaseSeconds);
  std::vector<float> out(mix);
  double gain = 1.0;
  size_t hold_left = 0;
  for (size_t frame = 0; frame < mix.size(); ++frame) {
    double target = 1.0;
    for (size_t over = frame; over < std::min(mix.size(), frame + lookahead); ++over) {
      const double magnitude = std::fabs(static_cast<double>(mix[over]));
      if (magnitude <= 1.0) continue;
      const double need = 1.0 / magnitude;
      target = std::min(target, need + (1.0 - need) * static_cast<double>(over - frame) / lookahead);
    }
    if (target < 1.0) {
      hold_left = hold;
    } else if (hold_left > 0) {
      --hold_left;
    }
    gain = std::min({target, hold_left > 0 ? gain : gain + release, 1.0});
    if (gain < 1.0) out[frame] = static_cast<float>(mix[frame] * gain);
  }
  return out;
}

// A quiet tone with single frames past full scale where the given frames are.
std::vector<float> ToneWithOvers(size_t frames, const std::vector<size_t>& overs) {
  std::vector<float> mix(frames);
  for (size_t i = 0; i < frames; ++i) mix[i] = static_cast<float>(0.3 * std::sin(0.05 * i));
  for (size_t at : overs) mix[at] = (at % 2 == 0) ? 1.6f : -1.25f;
  return mix;
}

TEST(PeakLimiter, BlocksGiveTheFramesOfTheFrameByFrameGain) {
  const struct {
    const char* name;
    std::vector<float> mix;
  } signals[] = {
      {"within full scale", ToneWithOvers(5000, {})},
      // Overs at block edges of every size below, and two within each other's hold.
      {"overs at block edges", ToneWithOvers(5000, {39, 40, 41, 256, 1023, 1024, 1100, 4095})},
      // Each over far enough from the last for the gain to rise back to 1 between them.
      {"overs after full recovery", ToneWithOvers(9000, {500, 2000, 3500, 8999})},
      {"an over in the last frame", ToneWithOvers(3000, {2999})},
  };
  for (const auto& signal : signals) {
    const std::vector<float> expected = LimitFrameByFrame(signal.mix);
    for (const size_t block : {size_t{1}, size_t{7}, size_t{40}, size_t{1024}, size_t{4096}}) {
      SCOPED_TRACE(std::string(signal.name) + ", blocks of " + std::to_string(block));
      std::vector<float> mix, stem;
      const std::vector<std::string> names = {"gauge"};
      PeakLimiter limiter(kRate, [&](const MixBlock& out) {
        mix.insert(mix.end(), out.mix, out.mix + out.count);
        stem.insert(stem.end(), out.stems[0], out.stems[0] + out.count);
        return true;
      });
      for (size_t at = 0; at < signal.mix.size(); at += block) {
        const size_t count = std::min(block, signal.mix.size() - at);
        const float* stems[] = {signal.mix.data() + at};  // one stem that is the whole mix
        ASSERT_TRUE(limiter.Write({.mix = signal.mix.data() + at, .count = count, .names = names, .stems = stems}));
      }
      ASSERT_TRUE(limiter.Finish());
      ASSERT_EQ(mix.size(), expected.size());
      const auto differ = std::mismatch(mix.begin(), mix.end(), expected.begin());
      EXPECT_EQ(differ.first, mix.end()) << "first difference at frame " << (differ.first - mix.begin());
      EXPECT_EQ(stem, mix);
    }
  }
}

}  // namespace
}  // namespace bench::testing
