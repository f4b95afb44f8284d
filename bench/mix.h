// The bench's mixer: what the gauges played, as one mono stream and as a WAVE file.
//
// The mix is made as the run goes: MixStream follows the sound system's timeline and hands on
// each stretch of output once nothing can change it any more, so a run of any length holds
// only the clips that can still sound. Each clip is resampled to the output rate once, when
// it first sounds (a buffer's samples do not change once filled), and a segment of the
// timeline is then a plain copy of part of it, added into the mix. The panel window hears
// the same stream (bench/live_audio.h).
//
// Before the mix is written, a look-ahead peak limiter keeps it within full scale where
// clips overlap; a mix that stays within full scale passes through it untouched. Each
// gauge's share of the mix (its stem) can be written too, limited by the same gain, so the
// stems add up to the mix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/limiter.h"
#include "bench/mix_block.h"
#include "bench/resampler.h"
#include "bench/wave_writer.h"
#include "core/sound_device.h"

namespace bench {

// The gauge a buffer belongs to, as the trace names it: its module's file name without
// the extension, or "" when no module holds its format record.
std::string GaugeOfBuffer(const core::BufferState& buffer);

class MixStream {
 public:
  // Receives finished output frames in order, scaled to [-1, 1] per clip sample (mixes may
  // exceed it where clips overlap). False stops the mix.
  using Sink = std::function<bool(const float* frames, size_t count)>;
  using BlockSink = std::function<bool(const MixBlock& block)>;

  // Follows `sound` from now on; it must outlive this. Each clip is resampled to the output
  // rate once (ClipBank); mixing then only adds.
  MixStream(core::SoundSystem& sound, uint32_t output_rate, Sink sink);
  // The same, handing on each gauge's stem with the mix when `stems` is set.
  MixStream(core::SoundSystem& sound, uint32_t output_rate, BlockSink sink, bool stems);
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
  // Names the stem a buffer's clips go to; by default the file name of the module holding
  // its format, without extension. Two modules of one gauge (a native and a 32-bit build)
  // need names of their own.
  using StemNamer = std::function<std::string(const core::BufferState& buffer)>;
  void set_stem_namer(StemNamer namer) { stem_namer_ = std::move(namer); }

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
  size_t StemOf(const core::SoundSegment& segment);

  core::SoundSystem* sound_;
  uint32_t rate_;
  BlockSink sink_;
  ClipBank bank_;
  int listener_ = 0;
  std::vector<Voice> voices_;   // segments not yet fully mixed
  int log_reader_ = 0;
  uint64_t segments_seen_ = 0;
  std::vector<float> pending_;  // output frames from flushed_ on, still open to additions
  bool keep_stems_ = false;
  StemNamer stem_namer_;
  std::vector<std::string> stem_names_;
  std::vector<std::vector<float>> stem_pending_;  // each stem's share of pending_
  uint64_t flushed_ = 0;        // output frames handed to the sink
  bool finishing_ = false;      // everything sounding plays to its end
  bool finished_ = false;
  std::string error_;
};

// The output stage of a run: the mix through the limiter into one WAVE file and, when a
// name is given for them, each gauge's stem into its own, all written as frames arrive. A
// stem's file starts at the start of the run, silent until its gauge is first heard.
class MixFiles {
 public:
  // `stem_path` gives the file of a gauge's stem; empty for no stems.
  bool Open(const std::filesystem::path& mix_path, uint32_t rate,
            std::function<std::filesystem::path(const std::string& gauge)> stem_path,
            std::string* error);
  bool keeps_stems() const { return static_cast<bool>(stem_path_); }
  // The MixStream's sink.
  bool Write(const MixBlock& block);
  // Drains the limiter and completes every file.
  bool Close(std::string* error);
  const LimiterReport& report() const;
  // The gauges with a stem file, in the order they were first heard.
  const std::vector<std::string>& stems() const { return stem_names_; }

 private:
  bool Put(const MixBlock& block);

  uint32_t rate_ = 0;
  WaveWriter mix_;
  std::function<std::filesystem::path(const std::string&)> stem_path_;
  std::vector<std::string> stem_names_;
  std::vector<std::unique_ptr<WaveWriter>> stem_files_;
  std::unique_ptr<PeakLimiter> limiter_;
  uint64_t written_ = 0;
  std::string error_;
};

// Everything `sound` still holds, mixed at once at `output_rate` (buffers released before
// this are not heard: use a MixStream for a whole run). Empty with `error` set on failure.
std::vector<float> Mix(core::SoundSystem& sound, uint32_t output_rate,
                       std::string* error = nullptr);

// Mix() through the limiter, written as a 16-bit mono WAVE file; false with `error` set on
// failure. `report`, when given, says what the limiter did.
bool WriteMixWav(core::SoundSystem& sound, const std::filesystem::path& path,
                 uint32_t output_rate, std::string* error = nullptr,
                 LimiterReport* report = nullptr);

}  // namespace bench
