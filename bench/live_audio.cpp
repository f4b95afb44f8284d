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

const std::vector<float>* LiveMix::Whole(const core::SoundSystem& sound, int buffer,
                                        uint32_t offset, std::string* error) {
  const auto key = std::make_pair(buffer, offset);
  if (auto found = whole_.find(key); found != whole_.end()) return &found->second;
  core::SoundSegment segment;
  segment.buffer = buffer;
  segment.offset = offset;
  SegmentMix mix;
  const core::BufferState* state = sound.Buffer(buffer);
  if (state == nullptr || state->format.block_align == 0 || state->format.rate == 0) return nullptr;
  const double seconds = static_cast<double>(state->samples.size() / state->format.block_align -
                                             offset / state->format.block_align) /
                         state->format.rate;
  if (!MixSegment(sound, segment, seconds, rate_, &mix, error)) return nullptr;
  return &(whole_[key] = std::move(mix.samples));
}

void LiveMix::Prepare(const core::SoundSystem& sound) {
  for (int id = 1; id <= sound.buffers_created(); ++id) Whole(sound, id, 0, nullptr);
}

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
      const bool cut = part.end >= 0 && !open_loop && end < part.end;
      if (cut) {
        // Already mixed whole and partly heard: what follows the cut goes.
        const auto keep = static_cast<size_t>(std::llround(std::max(0.0, end - segment.start) * rate_));
        if (part.mix.samples.size() > keep) part.mix.samples.resize(keep);
      } else if (const std::vector<float>* whole =
                     !segment.looping && part.end < 0 && std::isinf(segment.end)
                         ? Whole(sound, segment.buffer, segment.offset, error)
                         : nullptr) {
        part.mix.first = static_cast<size_t>(std::llround(segment.start * rate_));
        part.mix.samples = *whole;
      } else if (!MixSegment(sound, segment, end, rate_, &part.mix, error)) {
        return {};
      }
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
