// The sound system's clock: which buffer sounds from when to when, and the clip events.
#include <algorithm>
#include <cmath>

#include "core/sound_device.h"

namespace core {

// Uses rate and block_align, not the format's own average_rate, so that field has no say in
// timing. For example, 22050 frames a second at 2 bytes a frame give 44100 bytes a second.
double SoundSystem::ByteRate(const BufferState& buffer) const {
  return static_cast<double>(buffer.format.rate) * buffer.format.block_align;
}

// The time a segment runs out if nothing stops it. With 44100 bytes at 44100 bytes a second, a
// start of 2.0 and an offset of 11025, 33075 bytes are left, so it ends at 2.75. It reads the size
// of the samples, so it only means something while the buffer still holds them.
double SoundSystem::NaturalEnd(const Segment& segment) const {
  const BufferState& buffer = *Buffer(segment.buffer);
  if (segment.looping) return std::numeric_limits<double>::infinity();
  // Subtracted as doubles: an offset beyond the end goes negative and is clamped to zero below,
  // where an unsigned difference would wrap to a huge length.
  const double left = static_cast<double>(buffer.samples.size()) - segment.offset;
  return segment.start + std::max(0.0, left) / ByteRate(buffer);
}

// An infinite end marks a segment that is still open; CloseSegment is what makes it finite.
double SoundSystem::SegmentEnd(const SoundSegment& segment) const {
  if (!std::isinf(segment.end)) return segment.end;
  return segment.looping ? now_ : NaturalEnd(segment);
}

// The segments still sounding are listed apart, so that the clock's work follows what sounds
// now, not everything that ever sounded.
SoundSystem::Segment* SoundSystem::OpenSegment(int buffer) {
  // The pointer returned points into segments_, so it goes stale as soon as StartSegment adds an
  // entry or DropReadEntries erases some.
  for (auto it = open_segments_.rbegin(); it != open_segments_.rend(); ++it) {
    // Open segments are listed by number, not index. DropReadEntries never drops past an open one,
    // so the difference cannot go below zero.
    Segment& segment = segments_[*it - segments_dropped_];
    if (segment.buffer == buffer) return &segment;
  }
  return nullptr;
}

void SoundSystem::StartSegment(const Segment& segment) {
  // The count must be read before the push: it is the number the new segment is about to get. With
  // 300 dropped and 20 held, that is 320, found at index 20.
  open_segments_.push_back(segment_count());
  segments_.push_back(segment);
}

void SoundSystem::CloseSegment(Segment& segment, double end) {
  segment.end = end;
  // The number is worked out from the address, so the argument must be the element inside
  // segments_, never a copy.
  const uint64_t number = static_cast<uint64_t>(&segment - segments_.data()) + segments_dropped_;
  std::erase(open_segments_, number);
}

void SoundSystem::Event(ClipEventKind kind, const BufferState& buffer, double time) {
  events_.push_back({.kind = kind, .buffer = buffer.id, .clip = buffer.clip, .time = time});
}

// While a buffer plays, its stored position is out of date and the open segment gives the true
// one. At 88200 bytes a second and 4 bytes a frame, 0.50003 seconds from offset 0 make 44102
// bytes, rounded down to 44100.
uint32_t SoundSystem::PositionNow(const BufferState& buffer) const {
  if (!buffer.playing) return buffer.position;
  for (auto index = open_segments_.rbegin(); index != open_segments_.rend(); ++index) {
    const Segment* it = &segments_[*index - segments_dropped_];
    if (it->buffer != buffer.id) continue;
    const double size = static_cast<double>(buffer.samples.size());
    if (size == 0) return 0;
    double bytes = it->offset + (now_ - it->start) * ByteRate(buffer);
    if (it->looping) bytes = std::fmod(bytes, size);
    // Keeps a clip played once inside its buffer: with 1000 bytes and 4-byte frames, the furthest
    // position is 999, rounded down to 996.
    bytes = std::min(bytes, size - 1);
    // Whole frames only.
    const uint32_t frame = buffer.format.block_align;
    return static_cast<uint32_t>(bytes) / frame * frame;
  }
  return buffer.position;
}

void SoundSystem::StopBuffer(BufferState& buffer, bool cut) {
  if (!buffer.playing) return;
  // Must come before the segment closes and playing is cleared, since PositionNow needs both to
  // work out where the sound stands.
  buffer.position = PositionNow(buffer);
  if (Segment* segment = OpenSegment(buffer.id)) CloseSegment(*segment, now_);
  buffer.playing = false;
  if (cut) Event(ClipEventKind::kCutOff, buffer, now_);
}

void SoundSystem::SetPosition(BufferState& buffer, uint32_t position) {
  const uint32_t frame = std::max<uint32_t>(1, buffer.format.block_align);
  // Rounds down to a whole frame: 1003 with 4-byte frames becomes 1000. The position is not held
  // against the buffer's size here; PlayBuffer starts again from 0 when it lies at or past the
  // end.
  position = position / frame * frame;
  if (!buffer.playing) {
    buffer.position = position;
    return;
  }
  // A sounding buffer jumps: what played so far is cut off and it sounds on from there.
  const bool looping = buffer.looping;
  StopBuffer(buffer, true);
  // Set after StopBuffer, which has just stored the place where the sound stopped in the same
  // field.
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
  // Trimmed before the new record goes in, so a full log of 4096 falls to 2048 and then holds
  // 2049.
  if (plays_.size() == kLogLimit) {
    plays_.erase(plays_.begin(), plays_.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
  }
  // An injected failure is still recorded, but leaves the buffer's state and its count of plays
  // alone.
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
    // The open segment is changed in place, so no event is logged and the stretch stays one entry.
    if (Segment* segment = OpenSegment(buffer.id)) segment->looping = looping;
    return kResultOk;
  }
  // An empty buffer counts the play and answers success, but starts no segment and logs no event.
  if (buffer.samples.empty()) return kResultOk;
  if (buffer.position >= buffer.samples.size()) buffer.position = 0;
  buffer.playing = true;
  buffer.looping = looping;
  StartSegment({.buffer = buffer.id, .start = now_, .offset = buffer.position, .looping = looping});
  Event(ClipEventKind::kStart, buffer, now_);
  return kResultOk;
}

void SoundSystem::Advance(double seconds) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative steps.
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  const double until = now_ + seconds;
  // Clips played once end at their own time, in time order.
  std::vector<Ending>& endings = endings_;
  endings.clear();
  // Endings are gathered first and closed afterwards, because CloseSegment erases from the very
  // list walked here.
  for (uint64_t number : open_segments_) {
    const Segment& segment = segments_[number - segments_dropped_];
    if (segment.looping) continue;
    const double end = NaturalEnd(segment);
    if (end <= until) endings.push_back({end, segment.buffer, endings.size()});
  }
  // A sort that is stable by its order field: std::stable_sort would take a buffer from the
  // heap on every update in which clips end.
  std::sort(endings.begin(), endings.end(), [](const Ending& a, const Ending& b) {
    return a.time < b.time || (a.time == b.time && a.order < b.order);
  });
  // Each clip ends at its own moment, not at the end of the step: from 10.0, Advance(1) may log
  // ends at 10.3 and 10.7 before the clock reads 11.0.
  for (const Ending& ending : endings) {
    BufferState& buffer = State(ending.buffer);
    if (Segment* segment = OpenSegment(ending.buffer)) CloseSegment(*segment, ending.time);
    buffer.playing = false;
    // The next Play then starts from the beginning.
    buffer.position = 0;
    Event(ClipEventKind::kEnd, buffer, ending.time);
  }
  now_ = until;
}

int SoundSystem::AddLogReader() {
  // A new reader starts at the oldest entries still held, so nothing it could yet read is dropped
  // before it reports.
  log_readers_.push_back({next_log_reader_, events_dropped_, segments_dropped_});
  return next_log_reader_++;
}

void SoundSystem::RemoveLogReader(int id) {
  std::erase_if(log_readers_, [id](const LogReader& reader) { return reader.id == id; });
}

void SoundSystem::LogReaderAt(int id, uint64_t events_from, uint64_t segments_from) {
  for (LogReader& reader : log_readers_) {
    if (reader.id == id) {
      // A reader never moves back, because what it has passed may already be gone.
      reader.events_from = std::max(reader.events_from, events_from);
      reader.segments_from = std::max(reader.segments_from, segments_from);
    }
  }
  DropReadEntries();
}

// Entries go in batches, once they are at least half of what is held, so that dropping costs
// a constant share of the work that logged them.
void SoundSystem::DropReadEntries() {
  if (log_readers_.empty()) return;
  uint64_t events_from = event_count(), segments_from = segment_count();
  for (const LogReader& reader : log_readers_) {
    events_from = std::min(events_from, reader.events_from);
    segments_from = std::min(segments_from, reader.segments_from);
  }
  // A segment still sounding holds back itself and all later ones, since OpenSegment and
  // PositionNow look it up by number.
  for (uint64_t number : open_segments_) segments_from = std::min(segments_from, number);
  constexpr size_t kBatch = 256;
  const auto drop_events = static_cast<size_t>(events_from - events_dropped_);
  // Both conditions must hold: 300 read of 500 are dropped, 300 of 700 wait for more, and 200 of
  // 200 wait for a full batch.
  if (drop_events >= kBatch && drop_events * 2 >= events_.size()) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(drop_events));
    // Moves together with the erase, so that a number minus the dropped count still finds the same
    // entry.
    events_dropped_ = events_from;
  }
  const auto drop_segments = static_cast<size_t>(segments_from - segments_dropped_);
  if (drop_segments >= kBatch && drop_segments * 2 >= segments_.size()) {
    segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(drop_segments));
    segments_dropped_ = segments_from;
  }
}

}  // namespace core
