// Voice clips through the host: both loader forms load, fill, play and release buffers on
// the host's software sound device, and every failure leaves what it should behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "bench/mix.h"
#include "sound/wave.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

// The fixture gauge's commands and clips (tests/fixtures/voice_gauge.cpp).
constexpr uint32_t kResultEvent = 0x5000;
// The answer to a command comes back as the event kResultEvent + command, so these values serve
// both as the click's first argument and as the offset that identifies the reply: kPlayOnce is
// answered by 0x5002.
enum Command { kLoad = 1, kPlayOnce = 2, kPlayLooping = 3, kRelease = 4, kAlloc = 5, kLoadCount = 6 };
// The values count up from 0 to kMissing, which is 6, and go to the fixture as the argument of
// kLoad. A clip inserted in the middle would shift every later one.
enum Clip { kTone8 = 0, kTone16, kEmpty, kShortFormat, kNotWave, kTruncated, kMissing };

constexpr uint32_t kClipBufferFlags = 0x100E2;
// At 8 bits and 8000 samples a second this is 801 / 8000 = 0.100125 s of sound, the length that
// the restart and mixer tests build their times on.
constexpr uint32_t kTone8Bytes = 801;

// One host with one voice fixture gauge started in it.
class Voice {
 public:
  // A constructor cannot use the fatal ASSERT macros, so a fixture that fails to load is only left
  // unstarted here. Each test or SetUp has to check loaded() before it sends a command.
  explicit Voice(const std::string& fixture) : harness_(FixturePath(fixture)) {
    if (harness_.loaded()) harness_.Start();
  }
  bool loaded() const { return harness_.loaded(); }
  // Sends one command as a click and reads the answer from the host's key events. Exactly one new
  // event is accepted, and it must carry this command's own number. Otherwise the test is marked
  // as failed and gets -1, which no expectation here takes for a valid handle, count or play
  // result.
  int32_t Do(Command command, int argument = 0) {
    const size_t before = host().key_events().size();
    harness_.Click(command, argument);
    const auto& events = host().key_events();
    // The size is compared first, so back() is reached only when the click has added an event and
    // the list cannot be empty.
    if (events.size() != before + 1 || events.back().event != kResultEvent + command) {
      ADD_FAILURE() << "the fixture answered no command " << command;
      return -1;
    }
    return static_cast<int32_t>(events.back().value);
  }
  int32_t Load(Clip clip) { return Do(kLoad, clip); }
  int32_t Play(int handle) { return Do(kPlayOnce, handle); }
  int32_t PlayLooping(int handle) { return Do(kPlayLooping, handle); }
  // The answer's value is dropped, but Do still fails the test when the fixture sends no answer.
  void Release(int handle) { Do(kRelease, handle); }
  PanelHost& host() { return harness_.host(); }
  SoundSystem& sound() { return harness_.host().sound(); }
  GaugeHarness& harness() { return harness_; }
  // Operation names of the sound calls made since `from`.
  std::vector<std::string> CallsSince(size_t from) {
    // `from` is an earlier calls().size(), so this relies on the names and the calls having the
    // same order and length. Clearing the calls in between would make the index stale and could
    // put the start past the end.
    const auto names = sound().CallNames();
    return {names.begin() + static_cast<long>(from), names.end()};
  }

 private:
  GaugeHarness harness_;
};

using Names = std::vector<std::string>;

// Runs each of its tests once per loader form, with the form's fixture name as the parameter.
// Every test gets a new Voice, so handles start at 1 and the sound log starts empty.
class BothForms : public ::testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no command goes to a gauge
  // that was not started.
  void SetUp() override { ASSERT_TRUE(voice.loaded()); }
  // GoogleTest sets the parameter before it constructs the fixture object, which is why GetParam()
  // can be used in a member initializer.
  Voice voice{GetParam()};
};

TEST_P(BothForms, LoadCopiesTheSamplesIntoABufferOfTheClipsFormat) {
  EXPECT_EQ(voice.Load(kTone8), 1);
  const BufferState* buffer = voice.sound().BufferOfClip("TONE8");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->module, GetParam() + ".so");
  EXPECT_EQ(buffer->flags, kClipBufferFlags);
  EXPECT_EQ(buffer->format.rate, 8000u);
  EXPECT_EQ(buffer->format.bits, 8u);
  ASSERT_EQ(buffer->samples.size(), kTone8Bytes);
  for (uint32_t i = 0; i < kTone8Bytes; ++i) {
    // The pattern steps by 7 and wraps at 256, so sample 36 is 252 and sample 37 is 3.
    // Neighbouring bytes always differ, and a copy shifted by one byte fails at once.
    ASSERT_EQ(buffer->samples[i], static_cast<uint8_t>(i * 7)) << "sample " << i;
  }
  // The format record is used in place: 20 bytes into the module's own resource.
  const auto resource = voice.harness().gauge().module().NamedResource("WAV", "TONE8");
  // A RIFF header of 12 bytes and a chunk header of 8 come before the format record. Comparing
  // addresses rather than contents is what shows that the record was not copied first.
  EXPECT_EQ(buffer->format_address, resource.data() + 20);
  EXPECT_EQ(buffer->locks, 1);
  EXPECT_EQ(buffer->unlocks, 1);
  // The whole sequence is pinned, and the checks below index into it: 1 is SetCooperativeLevel, 3
  // is Lock and 5 is SetSpeakerConfig. An added or moved call means those indexes must change too.
  EXPECT_EQ(voice.sound().CallNames(),
            (Names{"DirectSoundCreate", "SetCooperativeLevel", "CreateSoundBuffer", "Lock",
                   "Unlock", "SetSpeakerConfig"}));
  const SoundCall& cooperative = voice.sound().calls()[1];
  EXPECT_EQ(cooperative.pointer, voice.host().window());
  EXPECT_EQ(cooperative.first, 1u);
  EXPECT_EQ(voice.sound().calls()[3].first, 0u);            // Lock offset
  EXPECT_EQ(voice.sound().calls()[3].second, kTone8Bytes);  // Lock bytes
  EXPECT_EQ(voice.sound().calls()[5].first, 4u);            // stereo
  EXPECT_TRUE(voice.sound().violations().empty());
}

// With the fault set, the locked range comes back in two pieces. The loader has to continue in the
// second piece with the sample after the last one of the first, and the pattern shows a gap or a
// repeat at the seam.
TEST_P(BothForms, SamplesSplitOverTwoLockedRegionsArriveWhole) {
  voice.sound().faults.split_lock = true;
  EXPECT_EQ(voice.Load(kTone8), 1);
  const BufferState* buffer = voice.sound().BufferOfClip("TONE8");
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->samples.size(), kTone8Bytes);
  for (uint32_t i = 0; i < kTone8Bytes; ++i) {
    ASSERT_EQ(buffer->samples[i], static_cast<uint8_t>(i * 7)) << "sample " << i;
  }
  EXPECT_EQ(buffer->unlocks, 1);
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(voice.sound().violations().empty()) << voice.sound().violations().front().what;
}

TEST_P(BothForms, EveryLoadOfTheModuleUsesItsOneDeviceObject) {
  EXPECT_NE(voice.Load(kTone8), 0);
  // The failing load sits between two good ones, so the device must survive a failure and still
  // serve the third load.
  EXPECT_EQ(voice.Load(kMissing), 0);
  EXPECT_NE(voice.Load(kTone16), 0);
  EXPECT_EQ(voice.sound().devices_created(), 1);
  const Names names = voice.sound().CallNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "DirectSoundCreate"), 1);
  // Each load still sets the cooperative level; only successful loads set the speakers.
  EXPECT_EQ(std::count(names.begin(), names.end(), "SetCooperativeLevel"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "SetSpeakerConfig"), 2);
  for (const BufferState* buffer :
       {voice.sound().BufferOfClip("TONE8"), voice.sound().BufferOfClip("TONE16")}) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->device, 1);
  }
}

// One row of the failure table: what breaks, and what the failed load leaves behind.
struct FailureRow {
  std::string name;
  Clip clip;
  SoundFaults faults;
  bool buffer_created;  // a buffer existed and was released again
};

// GoogleTest finds this overload by argument type and uses it to show the parameter. Without it
// the row would be printed as raw bytes.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

// The first five rows break the clip and leave the device working; the last three load the good
// TONE8 and break one device call. Only the zero-length and lock rows get as far as having a
// buffer, so only they expect one created and released. A refused creation does not count as a
// buffer.
const FailureRow kFailureRows[] = {
    {"ResourceMissing", kMissing, {}, false},
    {"NotWave", kNotWave, {}, false},
    {"FormatShorterThan14", kShortFormat, {}, false},
    {"DataRunsPastTheResource", kTruncated, {}, false},
    {"DataLengthZero", kEmpty, {}, true},
    {"DeviceCannotBeOpened", kTone8, {.create_device = true}, false},
    {"BufferCreationFails", kTone8, {.create_buffer = true}, false},
    {"LockFails", kTone8, {.lock = true}, true},
};

// Two forms combined with eight rows give sixteen tests, each with its own host and gauge.
class FailedLoad : public ::testing::TestWithParam<std::tuple<std::string, FailureRow>> {};

TEST_P(FailedLoad, GivesNoClipAndLeavesOnlyTheDevice) {
  Voice voice(std::get<0>(GetParam()));
  ASSERT_TRUE(voice.loaded());
  const FailureRow& row = std::get<1>(GetParam());
  // The faults must be in place before the load, because the device is opened by the first load
  // and not when the gauge starts.
  voice.sound().faults = row.faults;
  EXPECT_EQ(voice.Load(row.clip), 0);
  EXPECT_EQ(voice.sound().buffers_created(), row.buffer_created ? 1 : 0);
  EXPECT_EQ(voice.sound().buffers_alive(), 0) << "a failed load kept its buffer";
  // Even a missing or malformed clip leaves one device behind, since the device is opened before
  // the clip is examined. Only the row that refuses the device leaves none.
  EXPECT_EQ(voice.sound().devices_created(), row.faults.create_device ? 0 : 1);
  const Names names = voice.sound().CallNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "SetSpeakerConfig"), 0);
  if (row.faults.create_device) {
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetCooperativeLevel"), 0)
        << "the load went on without a device";
  }

  // Nothing was counted or kept: the next good load is the first clip, on one device.
  voice.sound().faults = {};
  EXPECT_EQ(voice.Load(kTone8), 1);
  // The count is 1 on both paths: most rows reuse the device from the failed load, while the
  // device row opens its first one here.
  EXPECT_EQ(voice.sound().devices_created(), 1);
  EXPECT_EQ(voice.Play(1), 1);
  EXPECT_TRUE(voice.sound().violations().empty());
  EXPECT_EQ(voice.host().violations().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedLoad,
    ::testing::Combine(::testing::Values("voice_direct", "voice_slot"),
                       ::testing::ValuesIn(kFailureRows)),
    [](const auto& info) {
      // substr(6) cuts off "voice_", giving names such as slot_LockFails. Test names must be
      // unique and may hold only letters, digits and underscores, so new row names have to keep to
      // that.
      return std::get<0>(info.param).substr(6) + "_" + std::get<1>(info.param).name;
    });

TEST_P(BothForms, PlayThatFailsKeepsTheClipForLater) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  voice.sound().faults.play = true;
  EXPECT_EQ(voice.Play(1), 0);
  EXPECT_EQ(voice.sound().buffers_alive(), 1);
  voice.sound().faults.play = false;
  EXPECT_EQ(voice.Play(1), 1);
  // The refused attempt is recorded as well, with a negative result, so two plays are listed
  // although only the second one sounded.
  ASSERT_EQ(voice.sound().plays().size(), 2u);
  EXPECT_LT(voice.sound().plays()[0].result, 0);
  EXPECT_EQ(voice.sound().plays()[1].result, 0);
}

TEST_P(BothForms, PlayRewindsAndRestartsAClipStillSounding) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  const size_t before = voice.sound().calls().size();
  EXPECT_EQ(voice.Play(1), 1);
  EXPECT_EQ(voice.CallsSince(before), (Names{"SetCurrentPosition", "Play"}));
  EXPECT_EQ(voice.sound().calls()[before].first, 0u);  // position 0
  voice.sound().Advance(0.05);
  EXPECT_EQ(voice.Play(1), 1);
  // The reference is taken once and read again after the next Advance, where the same list has
  // grown from three entries to four.
  const auto& events = voice.sound().ClipEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, ClipEventKind::kStart);
  EXPECT_EQ(events[1].kind, ClipEventKind::kCutOff);
  EXPECT_DOUBLE_EQ(events[1].time, 0.05);
  EXPECT_EQ(events[2].kind, ClipEventKind::kStart);
  EXPECT_DOUBLE_EQ(events[2].time, 0.05);
  // Played out 801 / 8000 s after the restart.
  voice.sound().Advance(0.2);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, ClipEventKind::kEnd);
  // The end falls at 0.05 + 0.100125 = 0.150125 s. A clip that had kept its old position would
  // have ended at 0.100125 s instead.
  EXPECT_DOUBLE_EQ(events[3].time, 0.05 + kTone8Bytes / 8000.0);
}

TEST_P(BothForms, ClipsOverlapAndLoopOnRequest) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  ASSERT_EQ(voice.Load(kTone16), 2);
  EXPECT_EQ(voice.PlayLooping(1), 1);
  EXPECT_EQ(voice.Play(2), 1);
  const BufferState* tone8 = voice.sound().BufferOfClip("TONE8");
  const BufferState* tone16 = voice.sound().BufferOfClip("TONE16");
  EXPECT_TRUE(tone8->playing && tone8->looping);
  EXPECT_TRUE(tone16->playing && !tone16->looping);
  ASSERT_EQ(voice.sound().plays().size(), 2u);
  EXPECT_EQ(voice.sound().plays()[0].flags, 1u);
  EXPECT_EQ(voice.sound().plays()[0].clip, "TONE8");
  EXPECT_EQ(voice.sound().plays()[1].flags, 0u);
  // One second is about ten times the length of either clip, so only the looping one can still be
  // playing.
  voice.sound().Advance(1.0);
  EXPECT_TRUE(tone8->playing) << "a looping clip stopped by itself";
  EXPECT_FALSE(tone16->playing);
}

TEST_P(BothForms, NoneClipsAndBadHandlesDoNothing) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  const size_t before = voice.sound().calls().size();
  // With one clip loaded, 0 is the handle a failed load gives, 2 has not been handed out yet, and
  // 33 lies one past the 32 slots of the slot form.
  for (int handle : {0, 2, 33}) {
    EXPECT_EQ(voice.Play(handle), 0) << "handle " << handle;
    EXPECT_EQ(voice.PlayLooping(handle), 0) << "handle " << handle;
    voice.Release(handle);
  }
  // An unchanged call count shows that the refusals, Release included, happen before the device is
  // reached.
  EXPECT_EQ(voice.sound().calls().size(), before);
  EXPECT_EQ(voice.sound().buffers_alive(), 1);
}

TEST_P(BothForms, KillReleasesEveryClipBeforeTheMouseListGoes) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  ASSERT_EQ(voice.Load(kTone16), 2);
  ASSERT_EQ(voice.Play(1), 1);
  // Both logs are emptied so that the indexes and the host_call position checked below count from
  // the kill alone.
  voice.host().ClearCalls();
  voice.sound().ClearCalls();
  voice.harness().Kill();
  EXPECT_EQ(voice.sound().CallNames(), (Names{"Release", "Release"}));
  EXPECT_EQ(voice.sound().calls()[0].object, 1);
  EXPECT_EQ(voice.sound().calls()[1].object, 2);
  EXPECT_EQ(voice.sound().buffers_alive(), 0);
  EXPECT_EQ(voice.host().CallNames(), (Names{"UnregisterMouseRects", "KillElements"}));
  // Position 0 in the cleared host log means that no host call had been made yet. Checking the
  // last release is enough, because the first one comes before it.
  EXPECT_EQ(voice.sound().calls()[1].host_call, 0u) << "released after UnregisterMouseRects";
  ASSERT_FALSE(voice.sound().ClipEvents().empty());
  // Clip 1 was still sounding, so its release has to end it with a cut-off and not a normal end.
  EXPECT_EQ(voice.sound().ClipEvents().back().kind, ClipEventKind::kCutOff);
  EXPECT_TRUE(voice.sound().violations().empty());
}

TEST_P(BothForms, PlayingCopiesAndAllocatesNothing) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  ASSERT_EQ(voice.Load(kTone16), 2);
  const BufferState* tone8 = voice.sound().BufferOfClip("TONE8");
  const core::SampleBytes loaded = tone8->samples;
  const int allocations = voice.sound().sample_allocations();
  EXPECT_EQ(allocations, 2) << "one sample allocation per load";
  const size_t before = voice.sound().calls().size();
  for (int round = 0; round < 50; ++round) {
    // The handle alternates between 1 and 2, so each clip is started again after 0.02 s, well
    // inside its 0.1 s. Apart from the first two rounds, every play therefore restarts a clip that
    // is still sounding.
    EXPECT_EQ(voice.Play(1 + round % 2), 1);
    voice.sound().Advance(0.01);
  }
  EXPECT_EQ(voice.sound().sample_allocations(), allocations);
  EXPECT_EQ(voice.sound().buffers_created(), 2);
  EXPECT_EQ(tone8->locks, 1) << "samples copied again after the load";
  EXPECT_EQ(tone8->samples, loaded);
  // A play is a rewind and a start, nothing else.
  for (const std::string& name : voice.CallsSince(before)) {
    EXPECT_TRUE(name == "SetCurrentPosition" || name == "Play") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, BothForms, ::testing::Values("voice_direct", "voice_slot"));

// ---- slot form only

class SlotForm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(voice.loaded()); }
  Voice voice{"voice_slot"};
};

TEST_F(SlotForm, HandlesFollowLoadOrderAndAFreedSlotIsReused) {
  for (int expected = 1; expected <= 5; ++expected) EXPECT_EQ(voice.Load(kTone8), expected);
  voice.Release(3);
  EXPECT_EQ(voice.sound().buffers_alive(), 4);
  EXPECT_EQ(voice.Play(3), 0) << "an emptied slot still played";
  // This failed load comes while slot 3 is empty. It must leave the slot empty, or the next load
  // would not get handle 3.
  EXPECT_EQ(voice.Load(kMissing), 0);
  EXPECT_EQ(voice.Load(kTone16), 3);
  EXPECT_EQ(voice.Load(kTone16), 6);
  // The count is of successful loads, five and then two. The release does not lower it and the
  // missing clip does not raise it, so it can exceed the six slots in use.
  EXPECT_EQ(voice.Do(kLoadCount), 7);
}

TEST_F(SlotForm, WithAllSlotsTakenALoadGivesZeroAndTouchesNoDevice) {
  for (int expected = 1; expected <= 32; ++expected) ASSERT_EQ(voice.Load(kTone8), expected);
  // With all 32 slots taken, the search for an empty one answers 0, the same value that a failed
  // load gives.
  EXPECT_EQ(voice.Do(kAlloc), 0);
  const size_t sound_calls = voice.sound().calls().size();
  const size_t host_calls = voice.host().calls().size();
  EXPECT_EQ(voice.Load(kTone16), 0);
  EXPECT_EQ(voice.sound().calls().size(), sound_calls) << "the load reached the device";
  // The click itself adds only the fixture's result event.
  EXPECT_EQ(voice.host().calls().size(), host_calls + 1);
  EXPECT_EQ(voice.sound().buffers_alive(), 32);
  // Emptying a single slot is enough to make loading work again, and the new clip gets that slot's
  // handle.
  voice.Release(32);
  EXPECT_EQ(voice.Load(kTone16), 32);
}

TEST_F(SlotForm, TheTableIsClearedOnlyWhileNoLoadHasSucceeded) {
  EXPECT_EQ(voice.Do(kLoadCount), 0);
  EXPECT_EQ(voice.Do(kAlloc), 1);
  // Failed loads take slot 1 and give it back; nothing is counted.
  voice.sound().faults.lock = true;
  EXPECT_EQ(voice.Load(kTone8), 0);
  voice.sound().faults = {};
  EXPECT_EQ(voice.Load(kEmpty), 0);
  EXPECT_EQ(voice.Do(kLoadCount), 0);
  EXPECT_EQ(voice.Do(kAlloc), 1);
  EXPECT_EQ(voice.Load(kTone8), 1);
  EXPECT_EQ(voice.Do(kLoadCount), 1);
  // Asking for a slot does not reserve it: the answer is 2 here, and the load that succeeds
  // further down still gets 2.
  EXPECT_EQ(voice.Do(kAlloc), 2);
  // With a load counted, a failure after taking slot 2 leaves it to the next load.
  voice.sound().faults.create_buffer = true;
  EXPECT_EQ(voice.Load(kTone16), 0);
  voice.sound().faults = {};
  EXPECT_EQ(voice.Load(kTone16), 2);
  // Releasing never uncounts: slot 1 is now the lowest empty one, not a cleared table.
  voice.Release(1);
  EXPECT_EQ(voice.Do(kLoadCount), 2);
  EXPECT_EQ(voice.Do(kAlloc), 1);
  // Slot 1 would be the answer above for a cleared table too. Only playing clip 2 tells the two
  // cases apart, because clearing would have lost it.
  EXPECT_EQ(voice.Play(2), 1) << "slot 2 lost its clip";
}

TEST_F(SlotForm, AnyNonZeroLoopValueLoops) {
  ASSERT_EQ(voice.Load(kTone8), 1);
  EXPECT_EQ(voice.PlayLooping(1), 1);  // the fixture passes loop value 7
  EXPECT_EQ(voice.Play(1), 1);
  ASSERT_EQ(voice.sound().plays().size(), 2u);
  // The recorded flag is exactly 1, so the loop value 7 is turned into the flag and not passed
  // through as it is.
  EXPECT_EQ(voice.sound().plays()[0].flags, 1u);
  EXPECT_EQ(voice.sound().plays()[1].flags, 0u);
}

// ---- the mixer

class Mixer : public ::testing::Test {
 protected:
  // Handle 1 is TONE8, while 2 and 3 are separate buffers of TONE16. A clip played again on one
  // buffer restarts, so overlapping it with itself takes two.
  void SetUp() override {
    ASSERT_TRUE(voice.loaded());
    ASSERT_EQ(voice.Load(kTone8), 1);
    ASSERT_EQ(voice.Load(kTone16), 2);
    ASSERT_EQ(voice.Load(kTone16), 3);
  }
  Voice voice{"voice_slot"};
};

constexpr float kTone16Level = 0.25f;  // 8192 of 32768

TEST_F(Mixer, AClipsSamplesAppearAtItsStartTimeAndRate) {
  voice.sound().Advance(0.01);
  ASSERT_EQ(voice.Play(1), 1);
  voice.sound().Advance(0.2);
  const std::vector<float> mix = Mix(voice.sound(), 8000);
  // The run lasts 0.01 + 0.2 s, which is 1680 frames. Integer arithmetic keeps the expected size
  // free of floating-point rounding.
  ASSERT_EQ(mix.size(), 8000u * 21 / 100);
  const size_t start = 80;  // 0.01 s at 8000 frames per second
  for (size_t i = 0; i < mix.size(); ++i) {
    float expected = 0;
    if (i >= start && i < start + kTone8Bytes) {
      // Eight-bit samples are unsigned with silence at 128, so byte 0 becomes -1 and byte 7
      // becomes -121 / 128. The clip fills frames 80 to 880, and the frames around it must be
      // exactly 0.
      expected = (static_cast<uint8_t>((i - start) * 7) - 128.0f) / 128.0f;
    }
    ASSERT_FLOAT_EQ(mix[i], expected) << "frame " << i;
  }
}

// At 16000 frames per second each clip lasts 1600 frames. The first covers 0 to 1599 and the
// second, started at 0.05 s, covers 800 to 2399, so the probes fall before, inside and after the
// overlap.
TEST_F(Mixer, OverlappingClipsAddUp) {
  ASSERT_EQ(voice.Play(2), 1);
  voice.sound().Advance(0.05);
  ASSERT_EQ(voice.Play(3), 1);
  voice.sound().Advance(0.2);
  const std::vector<float> mix = Mix(voice.sound(), 16000);
  ASSERT_GE(mix.size(), 2400u);
  EXPECT_FLOAT_EQ(mix[400], kTone16Level);        // the first alone
  EXPECT_FLOAT_EQ(mix[1200], 2 * kTone16Level);   // both
  EXPECT_FLOAT_EQ(mix[2000], kTone16Level);       // the second alone
  EXPECT_FLOAT_EQ(mix[2399], kTone16Level);
  EXPECT_FLOAT_EQ(mix[2400], 0.0f);
}

// Halving the rate turns the clip's 1600 frames into 800. The probes at 400 and 700 lie inside it
// and 1000 lies after it; the tolerance leaves room for the resampling, and the edge near 800 is
// not probed.
TEST_F(Mixer, ResamplesToTheOutputRate) {
  ASSERT_EQ(voice.Play(2), 1);  // 0.1 s at 16000 frames per second
  voice.sound().Advance(0.3);
  std::string error;
  const std::vector<float> mix = Mix(voice.sound(), 8000, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(mix.size(), 2400u);
  EXPECT_NEAR(mix[400], kTone16Level, 0.01);
  EXPECT_NEAR(mix[700], kTone16Level, 0.01);
  EXPECT_NEAR(mix[1000], 0.0f, 0.01) << "the clip lasted longer than 0.1 s";
}

TEST_F(Mixer, ALoopSoundsUntilItIsReleased) {
  // A released buffer's samples are gone: a mixer following the run reads them at release.
  std::vector<float> mix;
  MixStream stream(voice.sound(), 16000, [&](const float* frames, size_t count) {
    mix.insert(mix.end(), frames, frames + count);
    return true;
  });
  ASSERT_EQ(voice.PlayLooping(2), 1);
  voice.sound().Advance(0.35);
  // The stream has to be brought up to 0.35 s before the release, since the samples it mixes from
  // are empty afterwards.
  ASSERT_TRUE(stream.Advance()) << stream.error();
  voice.Release(2);
  EXPECT_TRUE(voice.sound().Buffer(2)->samples.empty());
  voice.sound().Advance(0.1);
  ASSERT_TRUE(stream.Finish()) << stream.error();
  // The full run of 0.45 s makes 7200 frames. Finish therefore has to add the 0.1 s of silence
  // that follows the release.
  ASSERT_EQ(mix.size(), 7200u);
  EXPECT_FLOAT_EQ(mix[0], kTone16Level);
  // The release at 0.35 s falls on frame 5600, and 5600 / 1600 is 3.5, so the loop is cut in the
  // middle of its fourth round.
  EXPECT_FLOAT_EQ(mix[5599], kTone16Level);  // three and a half rounds
  EXPECT_FLOAT_EQ(mix[5600], 0.0f);
  const auto& events = voice.sound().ClipEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, ClipEventKind::kCutOff);
  EXPECT_EQ(events[1].clip, "TONE16");
  EXPECT_DOUBLE_EQ(events[1].time, 0.35);
}

TEST_F(Mixer, WritesTheMixAsAWaveFile) {
  ASSERT_EQ(voice.Play(2), 1);
  voice.sound().Advance(0.1);
  const auto path = std::filesystem::path(::testing::TempDir()) / "voice_mix.wav";
  std::string error;
  ASSERT_TRUE(WriteMixWav(voice.sound(), path, 16000, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  sound::WaveParts parts{};
  ASSERT_EQ(sound::ParseWave(file.data(), static_cast<uint32_t>(file.size()), &parts),
            sound::WaveResult::kFound);
  // The 0.1 s run gives 1600 frames of two bytes each, which holds only for one channel of 16-bit
  // samples.
  EXPECT_EQ(parts.sample_length, 1600u * 2);
  // Bytes 4 and 5 are the low half of the little-endian rate field, which is enough because 16000
  // fits in 16 bits.
  EXPECT_EQ(parts.format[4] | parts.format[5] << 8, 16000);  // frames per second
  const int16_t first = static_cast<int16_t>(parts.samples[0] | parts.samples[1] << 8);
  // The scaled level is 0.25 * 32767 = 8191.75, so the tolerance of 1 accepts both 8191 and 8192.
  EXPECT_NEAR(first, kTone16Level * 32767, 1);
  EXPECT_FALSE(WriteMixWav(voice.sound(), "/nonexistent/folder/mix.wav", 16000, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace bench::testing
