// The mix on its way to the files: the limiter where clips overlap, the mix that passes
// untouched, and one stem per gauge heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <soxr.h>

#include "bench/mix.h"
#include "core/sound_device.h"

namespace bench::testing {
namespace {

constexpr uint32_t kRate = 8000;  // clips at the output rate: no resampling, exact frames
constexpr double kPi = 3.14159265358979323846;

// 16-bit clips of a few gauges on one sound system, loaded and played as modules do.
class Clips : public core::SoundHost {
 public:
  Clips() { EXPECT_EQ(sound.CreateDevice(reinterpret_cast<void**>(&device_)), 0); }

  // A sine of `level` (of full scale) at `hertz`, `seconds` long, from gauge `module`.
  IDirectSoundBuffer* Load(const std::string& module, double level, double hertz, double seconds) {
    auto& format = *formats_.emplace_back(std::make_unique<std::array<uint8_t, 16>>());
    const auto put = [&](size_t at, uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) format[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, core::kFormatPcm, 2);
    put(2, 1, 2);
    put(4, kRate, 4);
    put(8, kRate * 2, 4);
    put(12, 2, 2);
    put(14, 16, 2);
    modules_.push_back(module);
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    DirectSoundBufferDescription description{.size = sizeof(DirectSoundBufferDescription),
                                             .flags = kBufferStatic,
                                             .buffer_bytes = frames * 2,
                                             .reserved = 0,
                                             .format = format.data()};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(device_->methods->CreateSoundBuffer(device_, &description, &buffer, nullptr), 0);
    void *first = nullptr, *second = nullptr;
    uint32_t first_bytes = 0, second_bytes = 0;
    EXPECT_EQ(buffer->methods->Lock(buffer, 0, frames * 2, &first, &first_bytes, &second,
                                    &second_bytes, 0),
              0);
    auto* samples = static_cast<uint8_t*>(first);
    for (uint32_t i = 0; i < frames && 2 * i + 1 < first_bytes; ++i) {
      const auto value = static_cast<uint16_t>(static_cast<int16_t>(
          std::lround(level * 32767 * std::sin(2 * kPi * hertz * i / kRate))));
      samples[2 * i] = static_cast<uint8_t>(value);
      samples[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    buffer->methods->Unlock(buffer, first, first_bytes, second, second_bytes);
    return buffer;
  }
  static void Play(IDirectSoundBuffer* buffer) { buffer->methods->Play(buffer, 0, 0, 0); }

  Holder HolderOf(const void* address) const override {
    for (size_t i = 0; i < formats_.size(); ++i) {
      if (address == formats_[i]->data()) return {modules_[i], "CLIP" + std::to_string(i), 16};
    }
    return {};
  }
  size_t call_count() const override { return 0; }
  uint64_t update_count() const override { return 0; }
  void SoundViolation(core::Check check, std::string what) override {
    ADD_FAILURE() << "the device saw misuse: " << what << " (" << static_cast<int>(check) << ")";
  }

  core::SoundSystem sound{this};

 private:
  IDirectSound* device_ = nullptr;
  std::vector<std::unique_ptr<std::array<uint8_t, 16>>> formats_;
  std::vector<std::string> modules_;
};

std::vector<int16_t> ReadWave(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                           static_cast<uint8_t>(bytes[at + 1]) << 8));
  }
  return samples;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path FreshFolder(const std::string& name) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The limiter's output for `input`, fed in blocks of `block` frames.
std::vector<float> Limited(const std::vector<float>& input, size_t block, LimiterReport* report) {
  std::vector<float> output;
  PeakLimiter limiter(kRate, [&](const MixBlock& out) {
    output.insert(output.end(), out.mix, out.mix + out.count);
    return true;
  });
  for (size_t at = 0; at < input.size(); at += block) {
    const size_t count = std::min(block, input.size() - at);
    EXPECT_TRUE(limiter.Write({.mix = input.data() + at, .count = count, .names = {}, .stems = {}}));
  }
  EXPECT_TRUE(limiter.Finish());
  *report = limiter.report();
  return output;
}

// Two clips at 0.8 of full scale, in phase, overlap for half a second: 1.6 together.
TEST(BenchMixLimiter, OverlappingLoudClipsAreTurnedDownNotClipped) {
  Clips clips;
  IDirectSoundBuffer* first = clips.Load("A.so", 0.8, 200, 1.0);
  IDirectSoundBuffer* second = clips.Load("B.so", 0.8, 200, 1.0);
  Clips::Play(first);
  clips.sound.Advance(0.5);
  Clips::Play(second);
  clips.sound.Advance(1.5);
  std::string error;
  const std::vector<float> mix = Mix(clips.sound, kRate, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_GT(*std::max_element(mix.begin(), mix.end()), 1.5f);

  for (const size_t block : {size_t{1}, size_t{37}, size_t{1000}, mix.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    LimiterReport report;
    const std::vector<float> out = Limited(mix, block, &report);
    ASSERT_EQ(out.size(), mix.size());
    float loudest = 0;
    for (float value : out) loudest = std::max(loudest, std::fabs(value));
    EXPECT_LE(loudest, 1.0f);
    EXPECT_GT(loudest, 0.99f) << "turned down further than needed";
    EXPECT_TRUE(report.limited());
    EXPECT_EQ(report.stretches, 1u);
    EXPECT_NEAR(report.peak, 1.6, 0.01);
    EXPECT_NEAR(report.deepest, 1 / 1.6, 0.01);
    // Through the overlap one gain scales the whole wave, so its shape survives: a
    // clipped wave would be flat at full scale for a third of every cycle.
    const size_t middle = 6000;  // 0.75 s
    for (size_t i = middle; i < middle + kRate / 200; ++i) {
      if (std::fabs(mix[i]) > 0.1f) {
        EXPECT_NEAR(out[i] / mix[i], 1 / 1.6, 1e-3) << "frame " << i;
      }
    }
    // Before the look-ahead reaches the overlap and after the release, nothing changes.
    for (size_t i = 0; i < 3900; ++i) ASSERT_EQ(out[i], mix[i]) << "frame " << i;
    for (size_t i = 9000; i < mix.size(); ++i) ASSERT_EQ(out[i], mix[i]) << "frame " << i;
  }
  const LimiterReport report = [&] {
    LimiterReport made;
    Limited(mix, 1000, &made);
    return made;
  }();
  EXPECT_NE(report.Text(kRate).find("limited 1 time,"), std::string::npos) << report.Text(kRate);
}

// A mix that stays within full scale is written exactly as it would be with no limiter,
// up to samples of full scale itself.
TEST(BenchMixLimiter, AMixWithinFullScalePassesUnchanged) {
  for (const double level : {0.5, 0.9, 1.0}) {
    SCOPED_TRACE(level);
    Clips clips;
    Clips::Play(clips.Load("A.so", level, 440, 0.5));
    clips.sound.Advance(0.7);
    std::string error;
    const std::vector<float> mix = Mix(clips.sound, kRate, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto folder = FreshFolder("mix_unchanged");
    {
      WaveWriter plain;
      ASSERT_TRUE(plain.Open(folder / "plain.wav", kRate, &error)) << error;
      ASSERT_TRUE(plain.Write(mix.data(), mix.size()));
      ASSERT_TRUE(plain.Close(&error)) << error;
    }
    LimiterReport report;
    ASSERT_TRUE(WriteMixWav(clips.sound, folder / "limited.wav", kRate, &error, &report)) << error;
    EXPECT_FALSE(report.limited());
    EXPECT_NEAR(report.peak, level, 1e-3);
    EXPECT_TRUE(ReadBytes(folder / "plain.wav") == ReadBytes(folder / "limited.wav"));
    EXPECT_NE(report.Text(kRate).find("not limited"), std::string::npos) << report.Text(kRate);
  }
}

// Gauges A and B play, B from 0.6 s so that its file starts after frames were written, and
// together past full scale; C loads a clip and never plays it.
// Each frame becomes a 16-bit sample the same way wherever it falls in a write: NaN is
// silence, the rest is clamped to full scale and rounded half to even.
TEST(BenchWaveWriter, FramesBecomeSamplesClampedAndRoundedHalfToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float frame;
    int16_t sample;
  } cases[] = {
      {0.0f, 0},      {-0.0f, 0},          {nan, 0},           {-nan, 0},
      {1.0f, 32767},  {-1.0f, -32767},     {1.5f, 32767},      {-7.0f, -32767},
      {inf, 32767},   {-inf, -32767},      {0.5f, 16384},      {-0.5f, -16384},  // 16383.5
      {2.5f / 32767, 2}, {3.5f / 32767, 4}, {1e-9f, 0},        {0.25f, 8192},
  };
  // The cases, then a sweep past full scale both ways; an odd length, in one write and in
  // pieces of every size up to 17, so that each case falls at every place in a group.
  std::vector<float> frames;
  std::vector<int16_t> expected;
  for (const auto& c : cases) {
    frames.push_back(c.frame);
    expected.push_back(c.sample);
  }
  for (int i = -12001; i <= 12001; ++i) {
    const float frame = static_cast<float>(i) / 10000.0f;
    frames.push_back(frame);
    expected.push_back(static_cast<int16_t>(std::lrint(std::clamp(frame, -1.0f, 1.0f) * 32767.0f)));
  }
  const auto folder = FreshFolder("wave_samples");
  std::string error;
  for (size_t piece : {frames.size(), size_t{1}, size_t{3}, size_t{8}, size_t{17}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const auto path = folder / ("pieces_" + std::to_string(piece) + ".wav");
    WaveWriter writer;
    ASSERT_TRUE(writer.Open(path, kRate, &error)) << error;
    for (size_t at = 0; at < frames.size(); at += piece) {
      ASSERT_TRUE(writer.Write(frames.data() + at, std::min(piece, frames.size() - at)));
    }
    ASSERT_TRUE(writer.Close(&error)) << error;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 44 + 2 * frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto sample = static_cast<int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
      ASSERT_EQ(sample, expected[i]) << "frame " << i << " = " << frames[i];
    }
  }
}

TEST(BenchMixStems, StemsAddUpToTheMixAndOnlyGaugesHeardHaveOne) {
  Clips clips;
  const auto folder = FreshFolder("mix_stems");
  MixFiles files;
  std::string error;
  ASSERT_TRUE(files.Open(folder / "audio.wav", kRate,
                         [&](const std::string& gauge) { return folder / ("audio_" + gauge + ".wav"); },
                         &error))
      << error;
  MixStream stream(clips.sound, kRate, [&](const MixBlock& block) { return files.Write(block); }, true);
  IDirectSoundBuffer* a = clips.Load("dist/A.so", 0.7, 300, 1.0);
  IDirectSoundBuffer* b = clips.Load("dist/B.so", 0.7, 300, 1.0);
  clips.Load("dist/C.so", 0.7, 300, 1.0);
  Clips::Play(a);
  for (int step = 1; step <= 30; ++step) {
    if (step == 13) Clips::Play(b);
    clips.sound.Advance(0.05);
    ASSERT_TRUE(stream.Advance()) << stream.error();
  }
  ASSERT_TRUE(stream.Finish()) << stream.error();
  ASSERT_TRUE(files.Close(&error)) << error;

  EXPECT_EQ(files.stems(), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "audio_C.wav"));
  EXPECT_TRUE(files.report().limited());
  const std::vector<int16_t> mix = ReadWave(folder / "audio.wav");
  const std::vector<int16_t> first = ReadWave(folder / "audio_A.wav");
  const std::vector<int16_t> second = ReadWave(folder / "audio_B.wav");
  ASSERT_EQ(mix.size(), size_t{kRate} * 16 / 10);  // B ends at 1.6 s
  ASSERT_EQ(first.size(), mix.size());
  ASSERT_EQ(second.size(), mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    ASSERT_LE(std::abs(first[i] + second[i] - mix[i]), 1) << "frame " << i;
  }
  // B is silent until it plays, and A alone is written as it sounds.
  const size_t b_starts = kRate * 12 / 20;
  for (size_t i = 0; i < b_starts; ++i) ASSERT_EQ(second[i], 0) << "frame " << i;
  EXPECT_NE(second[b_starts + 5], 0);
  EXPECT_EQ(first[5], mix[5]);
}

// One resampler serves clip after clip: each comes out as soxr's one-shot call makes it,
// nothing of the clip before carried over, whatever the lengths.
TEST(BenchResampler, EachClipIsConvertedAsAFreshSignal) {
  const auto clip = [](size_t count, double hertz) {
    std::vector<float> frames(count);
    for (size_t i = 0; i < count; ++i) frames[i] = static_cast<float>(0.6 * std::sin(2 * kPi * hertz * i / 11025));
    return frames;
  };
  const std::vector<float> clips[] = {clip(7000, 440), clip(3, 1000), clip(20000, 97), clip(1, 0), clip(7000, 440)};
  for (const double ratio : {2.0, 22050.0 / 22260.0}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    Resampler resampler(ratio);
    for (const std::vector<float>& frames : clips) {
      SCOPED_TRACE("clip of " + std::to_string(frames.size()) + " frames");
      std::vector<float> expected(static_cast<size_t>(std::ceil(frames.size() * ratio)) + 16);
      size_t made = 0;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      ASSERT_EQ(soxr_oneshot(1.0, ratio, 1, frames.data(), frames.size(), nullptr, expected.data(),
                             expected.size(), &made, &io, &quality, &runtime),
                nullptr);
      expected.resize(made);
      std::vector<float> converted;
      std::string error;
      ASSERT_TRUE(resampler.Convert(frames.data(), frames.size(), &converted, &error)) << error;
      EXPECT_EQ(converted, expected);
    }
  }
}

}  // namespace
}  // namespace bench::testing
