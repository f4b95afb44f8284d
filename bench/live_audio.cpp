#include "bench/live_audio.h"

#include <cmath>
#include <limits>

namespace bench {

namespace {
// A loop still sounding is mixed this far ahead of the clock, and mixed again when the
// clock comes within the margin of that end.
constexpr double kLoopHorizon = 2.0;
constexpr double kLoopMargin = 0.5;
}  // namespace

std::vector<float> LiveMix::Take(const core::SoundSystem& sound, std::string* error) {
  const auto until = static_cast<size_t>(std::llround(sound.now() * rate_));
  if (until <= produced_) return {};
  std::vector<float> window(until - produced_, 0.0f);
  const auto& segments = sound.segments();
  if (parts_.size() < segments.size()) parts_.resize(segments.size());
  for (size_t i = first_live_; i < segments.size(); ++i) {
    const core::SoundSegment& segment = segments[i];
    Part& part = parts_[i];
    double end = sound.SegmentEnd(segment);
    const bool open_loop = segment.looping && std::isinf(segment.end);
    if (open_loop) {
      end = part.end >= sound.now() + kLoopMargin ? part.end : sound.now() + kLoopHorizon;
    }
    if (end != part.end) {
      if (!MixSegment(sound, segment, end, rate_, &part.mix, error)) return {};
      part.end = end;
    }
    AddInto(part.mix, produced_, window);
  }
  produced_ = until;
  // Segments that have ended and been heard in full need no more mixing.
  while (first_live_ < segments.size()) {
    const core::SoundSegment& segment = segments[first_live_];
    const Part& part = parts_[first_live_];
    const bool closed = !std::isinf(segment.end) || !segment.looping;
    if (!closed || sound.SegmentEnd(segment) > sound.now() ||
        part.mix.first + part.mix.samples.size() > produced_) {
      break;
    }
    parts_[first_live_] = Part{};
    ++first_live_;
  }
  return window;
}

}  // namespace bench
