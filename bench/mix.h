// The bench's mixer: what the gauges played, as one mono stream and as a WAVE file.
//
// The mix is made as the run goes: MixStream follows the sound system's timeline and hands on
// each stretch of output once nothing can change it any more, so a run of any length holds
// only the clips that can still sound. Each clip is resampled to the output rate once, when
// it first sounds (a buffer's samples do not change once filled), and a segment of the
// timeline is then a plain copy of part of it, added into the mix. The panel window hears
// the same stream (bench/live_audio.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/sound_device.h"

namespace bench {

// Every clip at the output rate: a buffer's samples, as mono values in [-1, 1], resampled
// once, the first time it sounds, and kept while it can still sound. A buffer locked again
// since is made again.
class ClipBank {
 public:
  explicit ClipBank(uint32_t output_rate) : rate_(output_rate) {}
  // The buffer's clip at the output rate; null with `error` set when resampling fails or the
  // buffer holds no samples (then `error` stays empty).
  const std::vector<float>* Get(const core::BufferState& buffer, std::string* error);
  // Lets a clip's memory go.
  void Drop(int buffer);

 private:
  struct Entry {
    bool made = false;
    int locks = 0;
    std::vector<float> frames;
  };
  uint32_t rate_;
  std::vector<std::unique_ptr<Entry>> entries_;  // by buffer id - 1; they stay put as more come
};

// Converts `count` mono frames by `ratio` (output rate over input rate) into `out`.
bool Resample(const float* frames, size_t count, double ratio, std::vector<float>* out,
              std::string* error);

class MixStream {
 public:
  // Receives finished output frames in order, scaled to [-1, 1] per clip sample (mixes may
  // exceed it where clips overlap). False stops the mix.
  using Sink = std::function<bool(const float* frames, size_t count)>;

  // Follows `sound` from now on; it must outlive this. Each clip is resampled to the output
  // rate once (ClipBank); mixing then only adds.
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
  // Resamples every clip loaded so far, so that none costs anything when it first sounds.
  void Prepare();
  const std::string& error() const { return error_; }
  uint64_t frames_written() const { return flushed_; }

 private:
  struct Voice;
  void Discover();
  // Adds `voice` up to output frame `until`.
  bool Render(Voice& voice, uint64_t until);
  bool MixUpTo(uint64_t until);
  uint64_t NowFrame() const;
  bool Flush(uint64_t until);
  void OnRelease(const core::BufferState& buffer);
  void Detach();

  core::SoundSystem* sound_;
  uint32_t rate_;
  Sink sink_;
  ClipBank bank_;
  int listener_ = 0;
  std::vector<Voice> voices_;   // segments not yet fully mixed
  size_t segments_seen_ = 0;
  std::vector<float> pending_;  // output frames from flushed_ on, still open to additions
  uint64_t flushed_ = 0;        // output frames handed to the sink
  bool finishing_ = false;      // everything sounding plays to its end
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

// Mix() written as a 16-bit mono WAVE file; false with `error` set on failure.
bool WriteMixWav(core::SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error = nullptr);

}  // namespace bench
