// The sound system's clock: which buffer sounds from when to when, and the clip events.
#include <algorithm>
#include <cmath>

#include "core/sound_device.h"

namespace core {

double SoundSystem::ByteRate(const BufferState& buffer) const {
  return static_cast<double>(buffer.format.rate) * buffer.format.block_align;
}

double SoundSystem::NaturalEnd(const Segment& segment) const {
  const BufferState& buffer = *Buffer(segment.buffer);
  if (segment.looping) return std::numeric_limits<double>::infinity();
  const double left = static_cast<double>(buffer.samples.size()) - segment.offset;
  return segment.start + std::max(0.0, left) / ByteRate(buffer);
}

double SoundSystem::SegmentEnd(const SoundSegment& segment) const {
  if (!std::isinf(segment.end)) return segment.end;
  return segment.looping ? now_ : NaturalEnd(segment);
}

// The segments still sounding are listed apart, so that the clock's work follows what sounds
// now, not everything that ever sounded.
SoundSystem::Segment* SoundSystem::OpenSegment(int buffer) {
  for (auto it = open_segments_.rbegin(); it != open_segments_.rend(); ++it) {
    if (segments_[*it].buffer == buffer) return &segments_[*it];
  }
  return nullptr;
}

void SoundSystem::StartSegment(const Segment& segment) {
  open_segments_.push_back(segments_.size());
  segments_.push_back(segment);
}

void SoundSystem::CloseSegment(Segment& segment, double end) {
  segment.end = end;
  const size_t index = static_cast<size_t>(&segment - segments_.data());
  std::erase(open_segments_, index);
}

void SoundSystem::Event(ClipEventKind kind, const BufferState& buffer, double time) {
  events_.push_back({.kind = kind, .buffer = buffer.id, .clip = buffer.clip, .time = time});
}

uint32_t SoundSystem::PositionNow(const BufferState& buffer) const {
  if (!buffer.playing) return buffer.position;
  for (auto index = open_segments_.rbegin(); index != open_segments_.rend(); ++index) {
    const Segment* it = &segments_[*index];
    if (it->buffer != buffer.id) continue;
    const double size = static_cast<double>(buffer.samples.size());
    if (size == 0) return 0;
    double bytes = it->offset + (now_ - it->start) * ByteRate(buffer);
    if (it->looping) bytes = std::fmod(bytes, size);
    bytes = std::min(bytes, size - 1);
    // Whole frames only.
    const uint32_t frame = buffer.format.block_align;
    return static_cast<uint32_t>(bytes) / frame * frame;
  }
  return buffer.position;
}

void SoundSystem::StopBuffer(BufferState& buffer, bool cut) {
  if (!buffer.playing) return;
  buffer.position = PositionNow(buffer);
  if (Segment* segment = OpenSegment(buffer.id)) CloseSegment(*segment, now_);
  buffer.playing = false;
  if (cut) Event(ClipEventKind::kCutOff, buffer, now_);
}

void SoundSystem::SetPosition(BufferState& buffer, uint32_t position) {
  const uint32_t frame = std::max<uint32_t>(1, buffer.format.block_align);
  position = position / frame * frame;
  if (!buffer.playing) {
    buffer.position = position;
    return;
  }
  // A sounding buffer jumps: what played so far is cut off and it sounds on from there.
  const bool looping = buffer.looping;
  StopBuffer(buffer, true);
  buffer.position = position;
  buffer.looping = looping;
  buffer.playing = true;
  StartSegment({.buffer = buffer.id, .start = now_, .offset = position, .looping = looping});
  Event(ClipEventKind::kStart, buffer, now_);
}

int32_t SoundSystem::PlayBuffer(BufferState& buffer, uint32_t flags) {
  PlayRecord record{.buffer = buffer.id, .clip = buffer.clip, .flags = flags,
                    .update = host_ != nullptr ? host_->update_count() : 0, .time = now_,
                    .result = kResultOk};
  if (plays_.size() == kLogLimit) {
    plays_.erase(plays_.begin(), plays_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
  }
  if (faults.play) {
    record.result = kResultGenericFailure;
    plays_.push_back(record);
    return record.result;
  }
  plays_.push_back(record);
  Settle(buffer);
  ++buffer.plays;
  const bool looping = (flags & kPlayLoopingFlag) != 0;
  if (buffer.playing) {
    // Already sounding: it carries on from where it is, with the new looping choice.
    buffer.looping = looping;
    if (Segment* segment = OpenSegment(buffer.id)) segment->looping = looping;
    return kResultOk;
  }
  if (buffer.samples.empty()) return kResultOk;
  if (buffer.position >= buffer.samples.size()) buffer.position = 0;
  buffer.playing = true;
  buffer.looping = looping;
  StartSegment({.buffer = buffer.id, .start = now_, .offset = buffer.position, .looping = looping});
  Event(ClipEventKind::kStart, buffer, now_);
  return kResultOk;
}

void SoundSystem::Advance(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  const double until = now_ + seconds;
  // Clips played once end at their own time, in time order.
  std::vector<Ending>& endings = endings_;
  endings.clear();
  for (size_t index : open_segments_) {
    const Segment& segment = segments_[index];
    if (segment.looping) continue;
    const double end = NaturalEnd(segment);
    if (end <= until) endings.push_back({end, segment.buffer, endings.size()});
  }
  // A sort that is stable by its order field: std::stable_sort would take a buffer from the
  // heap on every update in which clips end.
  std::sort(endings.begin(), endings.end(), [](const Ending& a, const Ending& b) {
    return a.time < b.time || (a.time == b.time && a.order < b.order);
  });
  for (const Ending& ending : endings) {
    BufferState& buffer = State(ending.buffer);
    if (Segment* segment = OpenSegment(ending.buffer)) CloseSegment(*segment, ending.time);
    buffer.playing = false;
    buffer.position = 0;
    Event(ClipEventKind::kEnd, buffer, ending.time);
  }
  now_ = until;
}

}  // namespace core
