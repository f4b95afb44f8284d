// The bench's mixer: what the gauges played, as one mono stream and as a WAVE file.
//
// The mix is made as the run goes: MixStream follows the sound system's timeline and hands on
// each stretch of output once nothing can change it any more, so a run of any length holds
// only the clips sounding now. It reads a buffer's samples before the sound system lets
// them go at the buffer's last Release.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/sound_device.h"

namespace bench {

class MixStream {
 public:
  // Receives finished output frames in order, scaled to [-1, 1] per clip sample (mixes may
  // exceed it where clips overlap). False stops the mix.
  using Sink = std::function<bool(const float* frames, size_t count)>;

  // Follows `sound` from now on; it must outlive this. A clip at the output rate is copied
  // sample for sample; any other rate goes through libsamplerate.
  MixStream(core::SoundSystem& sound, uint32_t output_rate, Sink sink);
  ~MixStream();
  MixStream(const MixStream&) = delete;
  MixStream& operator=(const MixStream&) = delete;

  // Mixes what sounded up to the sound system's now(). False with `error()` once anything
  // failed; nothing more is mixed then.
  bool Advance();
  // Mixes to the end: looping clips still sounding run to now(), clips played once to their
  // end. Call before the buffers are released to hear them out; then detaches.
  bool Finish();
  const std::string& error() const { return error_; }
  uint64_t frames_written() const { return flushed_; }

 private:
  struct Voice;
  void Discover();
  // Feeds voice `v` its clip up to time `until` (or to its end when `final`).
  bool Render(Voice& voice, double until, bool final);
  bool Add(uint64_t at, const float* frames, size_t count);
  bool Flush(uint64_t until);
  void OnRelease(const core::BufferState& buffer);

  core::SoundSystem* sound_;
  uint32_t rate_;
  Sink sink_;
  std::vector<std::unique_ptr<Voice>> voices_;  // segments not yet fully mixed
  size_t segments_seen_ = 0;
  std::vector<float> pending_;  // output frames from flushed_ on, still open to additions
  uint64_t flushed_ = 0;        // output frames handed to the sink
  bool finished_ = false;
  std::string error_;
};

// Writes a 16-bit mono WAVE file as frames arrive; the sizes are filled in at Close.
class WaveWriter {
 public:
  ~WaveWriter();
  bool Open(const std::filesystem::path& path, uint32_t rate, std::string* error);
  bool Write(const float* frames, size_t count);
  bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
  std::string why_;
};

// Everything `sound` still holds, mixed at once at `output_rate` (buffers released before
// this are not heard: use a MixStream for a whole run). Empty with `error` set on failure.
std::vector<float> Mix(core::SoundSystem& sound, uint32_t output_rate,
                       std::string* error = nullptr);

// What one segment adds to the mix: output frames from frame `first` on. `end` is where the
// segment stops sounding (SegmentEnd for the whole run). Mix() is the sum of these; a live
// player sums the same parts window by window. False with `error` set when resampling fails.
struct SegmentMix {
  size_t first = 0;
  std::vector<float> samples;
};
bool MixSegment(const core::SoundSystem& sound, const core::SoundSegment& segment, double end,
                uint32_t output_rate, SegmentMix* mix, std::string* error = nullptr);
// Adds the part of `part` that falls in output frames [from, from + window.size()).
void AddInto(const SegmentMix& part, size_t from, std::span<float> window);

// Mix() written as a 16-bit mono WAVE file; false with `error` set on failure.
bool WriteMixWav(core::SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error = nullptr);

}  // namespace bench
