// The host's sound device takes only the formats it can play, and says why it refuses one.
#include <gtest/gtest.h>

#include <cstring>

#include "core/sound_device.h"

namespace {

// A 16-byte PCM format record.
struct Format {
  // The field order and sizes are the record's byte layout: 2 + 2 + 4 + 4 + 2 + 2 = 16 with no
  // padding, so the struct can be copied out as raw bytes.
  uint16_t tag, channels;
  uint32_t rate, average_rate;
  uint16_t block_align, bits;
};

// Derives the two dependent fields so that they agree with the rest: 16-bit stereo at 44100 gives
// 2 * 16 / 8 = 4 bytes a frame and 176400 bytes a second.
Format Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  const auto align = static_cast<uint16_t>(channels * bits / 8);
  return {core::kFormatPcm, channels, rate, rate * align, align, bits};
}

TEST(SoundDevice, CreatesBuffersOnlyForFormatsItPlays) {
  const struct {
    const char* name;
    Format format;
    bool plays;
  } cases[] = {
      {"8-bit mono at 11025", Pcm(1, 11025, 8), true},
      {"16-bit stereo at 44100", Pcm(2, 44100, 16), true},
      {"the lowest rate", Pcm(1, core::kLowestRate, 8), true},
      {"the highest rate", Pcm(1, core::kHighestRate, 16), true},
      {"below the lowest rate", Pcm(1, core::kLowestRate - 1, 8), false},
      {"above the highest rate", Pcm(1, core::kHighestRate + 1, 16), false},
      {"a rate of 4 GHz", Pcm(1, 4'000'000'000u, 8), false},
      {"three channels", Pcm(3, 22050, 16), false},
      {"24-bit samples", Pcm(1, 22050, 24), false},
      {"not PCM", {3, 1, 22050, 88200, 4, 32}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each case, so its list of violations holds nothing from earlier ones.
    core::SoundSystem sound;
    IDirectSound* device = nullptr;
    ASSERT_EQ(sound.CreateDevice(reinterpret_cast<void**>(&device)), kResultOk);
    // The description points at this array, so it must live until the buffer has been created.
    uint8_t record[sizeof(Format)];
    std::memcpy(record, &c.format, sizeof record);
    const DirectSoundBufferDescription description{.size = sizeof(DirectSoundBufferDescription),
                                                   .flags = kBufferStatic,
                                                   .buffer_bytes = 64,
                                                   .reserved = 0,
                                                   .format = record};
    IDirectSoundBuffer* buffer = nullptr;
    const int32_t result = device->methods->CreateSoundBuffer(device, &description, &buffer, nullptr);
    // The result, the buffer pointer and the violation list must tell the same story for each
    // format.
    EXPECT_EQ(result == kResultOk, c.plays);
    EXPECT_EQ(buffer != nullptr, c.plays);
    EXPECT_EQ(sound.violations().empty(), c.plays);
    // The checks above do not stop the test, so the list may be empty here even for a refused
    // format.
    if (!c.plays && !sound.violations().empty()) {
      EXPECT_EQ(sound.violations()[0].id(), core::CheckId(core::Check::kSoundFormat))
          << sound.violations()[0].what;
    }
    if (buffer != nullptr) buffer->methods->Release(buffer);
  }
}

}  // namespace
