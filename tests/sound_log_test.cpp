// The sound system's clip events and segments in a long run: what every reader has read is
// dropped, what a reader still needs or what still sounds is kept, and the numbering runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <string>

#include "core/sound_device.h"

namespace core::testing {
namespace {

// Plays a short clip thousands of times while simulated time advances, and checks how many log
// entries remain. Readers report how far they have read, and entries are dropped up to the reader
// furthest behind. Counts and numbers include the dropped entries, so the last entry can still be
// fetched by its number.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 80;  // 10 ms

// A device with a 16-bit mono format, from which each case makes its buffers.
struct System {
  SoundSystem sound;
  IDirectSound* device = nullptr;
  std::array<uint8_t, 16> format{};

  System() {
    EXPECT_EQ(sound.CreateDevice(reinterpret_cast<void**>(&device)), 0);
    // Fields are little-endian: 8000 is 0x1F40, stored as 0x40, 0x1F. The two upper bytes can be
    // written as zeros because both the rate and the 16000 bytes a second fit in 16 bits.
    const uint8_t pcm[16] = {1, 0, 1, 0, kRate & 0xFF, kRate >> 8, 0, 0,
                             (2 * kRate) & 0xFF, (2 * kRate) >> 8, 0, 0, 2, 0, 16, 0};
    std::copy(std::begin(pcm), std::end(pcm), format.begin());
  }
  IDirectSoundBuffer* Buffer() {
    DirectSoundBufferDescription description{.size = sizeof(DirectSoundBufferDescription),
                                             .flags = kBufferStatic,
                                             .buffer_bytes = kFrames * 2,
                                             .reserved = 0,
                                             .format = format.data()};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(device->methods->CreateSoundBuffer(device, &description, &buffer, nullptr), 0);
    void *first = nullptr, *second = nullptr;
    uint32_t first_bytes = 0, second_bytes = 0;
    // Locks the whole buffer, 80 frames of 2 bytes, and hands both parts back to Unlock with the
    // sizes Lock gave.
    buffer->methods->Lock(buffer, 0, kFrames * 2, &first, &first_bytes, &second, &second_bytes, 0);
    buffer->methods->Unlock(buffer, first, first_bytes, second, second_bytes);
    return buffer;
  }
};

TEST(SoundLog, ReadEntriesAreDroppedAndTheRestKept) {
  constexpr int kPlays = 5000;  // each play: a start, an end and a segment
  const struct {
    const char* name;
    bool reader_keeps_up;
    bool second_reader_stays_behind;
    bool loop_sounds_throughout;
    bool bounded_events, bounded_segments;
  } cases[] = {
      {"no reader: everything is kept", false, false, false, false, false},
      {"a reader that keeps up", true, false, false, true, true},
      {"a second reader left behind holds them", true, true, false, false, false},
      {"a loop still sounding holds the segments after it", true, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    System system;
    SoundSystem& sound = system.sound;
    // Here 0 means no reader, so this relies on AddLogReader giving another number.
    const int reader = c.reader_keeps_up ? sound.AddLogReader() : 0;
    // The number is not kept, so this reader does not report any progress and holds every entry
    // from its start.
    if (c.second_reader_stays_behind) sound.AddLogReader();
    // Started before the clip, so that the loop's segment is number 0 and the clip's segments come
    // after it.
    if (c.loop_sounds_throughout) {
      IDirectSoundBuffer* loop = system.Buffer();
      loop->methods->Play(loop, 0, 0, kPlayLoopingFlag);
    }
    IDirectSoundBuffer* clip = system.Buffer();
    // Keeps what the loop logged out of the count of the clip's events.
    const uint64_t events_before = sound.event_count();
    for (int i = 0; i < kPlays; ++i) {
      clip->methods->Play(clip, 0, 0, 0);
      sound.Advance(0.02);  // plays out
      if (reader != 0) sound.LogReaderAt(reader, sound.event_count(), sound.segment_count());
    }
    EXPECT_EQ(sound.event_count() - events_before, 2u * kPlays);
    // The limit of 1000 leaves room for entries not dropped at once, yet lies far below the 10000
    // events and 5000 segments logged.
    EXPECT_EQ(sound.ClipEvents().size() < 1000, c.bounded_events) << sound.ClipEvents().size();
    EXPECT_EQ(sound.segments().size() < 1000, c.bounded_segments) << sound.segments().size();
    // Numbers still lead to the entries they always did.
    const ClipEvent& last = sound.EventNumber(sound.event_count() - 1);
    EXPECT_EQ(last.kind, ClipEventKind::kEnd);
    // The last play starts at 0.02 * 4999 = 99.98 s and ends 10 ms later, at 99.99 s.
    EXPECT_NEAR(last.time, 0.02 * (kPlays - 1) + 0.01, 1e-6);
    const SoundSegment& segment = sound.SegmentNumber(sound.segment_count() - 1);
    EXPECT_NEAR(segment.start, 0.02 * (kPlays - 1), 1e-6);
    if (c.loop_sounds_throughout) {
      EXPECT_EQ(sound.first_segment(), 0u);
      EXPECT_TRUE(sound.SegmentNumber(0).looping);
    }
  }
}

}  // namespace
}  // namespace core::testing
