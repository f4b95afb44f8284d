#include "bench/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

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
  // The block's peak first: only a block that passes the ceiling is searched frame by frame.
  float block_peak = 0.0f;
  for (size_t i = 0; i < block.count; ++i) {
    const float magnitude = std::fabs(block.mix[i]);
    block_peak = magnitude > block_peak ? magnitude : block_peak;
  }
  report_.peak = std::max(report_.peak, static_cast<double>(block_peak));
  if (static_cast<double>(block_peak) > report_.ceiling) {
    for (size_t i = 0; i < block.count; ++i) {
      if (std::fabs(static_cast<double>(block.mix[i])) > report_.ceiling) overs_.push_back(first + i);
    }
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

// At full gain with no frame past the ceiling within the look-ahead of any frame emitted, the
// gain stays 1 throughout (a full gain means the hold has run out), so the frames go out as
// they are held, without the per-frame gain or a copy.
bool PeakLimiter::EmitUntouched(size_t count) {
  if (gain_ < 1.0 || count == 0) return false;
  while (over_first_ < overs_.size() && overs_[over_first_] < emitted_) ++over_first_;
  return over_first_ == overs_.size() || overs_[over_first_] >= emitted_ + count - 1 + lookahead_;
}

bool PeakLimiter::Emit(size_t count) {
  if (EmitUntouched(count)) {
    emitted_ += count;
    report_.frames += count;
    stem_pointers_.clear();
    for (const std::vector<float>& held : held_stems_) stem_pointers_.push_back(held.data());
    const bool written =
        output_({.mix = held_.data(), .count = count, .names = names_, .stems = stem_pointers_});
    overs_.erase(overs_.begin(), overs_.begin() + static_cast<std::ptrdiff_t>(over_first_));
    over_first_ = 0;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::vector<float>& held : held_stems_) {
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return written;
  }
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

}  // namespace bench
