// A run: a scenario played on a panel on a simulated clock, with its trace, frames,
// contact sheet and sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/panel.h"
#include "bench/render.h"
#include "bench/scenario.h"
#include "bench/trace.h"

namespace bench {

struct RunOptions {
  double rate = 0;                  // updates per second; 0 takes the scenario's
  std::filesystem::path out;        // where files go; empty writes nothing
  std::vector<double> frame_times;  // frames after the first update at or after each time
  int frame_every = 0;              // a frame every N updates as well; 0 for none
  RenderOptions render;
  bool contact_sheet = true;
  bool audio = true;
  int audio_rate = 22050;           // sample rate of audio.wav
};

struct FrameShot {
  uint64_t update = 0;
  double time = 0;
  std::string phase;
  std::string label;
  std::string file;  // name inside the output folder
  Canvas canvas;
};

// One clip start, with the variables at that moment, for summaries.
struct HeardClip {
  double time = 0;
  std::string phase;
  TraceClip clip;
  std::map<uint32_t, double> variables;
};

class PanelRun {
 public:
  PanelRun(Panel& panel, const Scenario& scenario, RunOptions options);

  // Installs and initializes every gauge and writes the trace's first line.
  void Start();
  bool done() const { return update_ > last_update_; }
  // One update: due events, replay, ramps and holds, the panel step, sound, trace, frames.
  void StepOnce();
  // Kills the gauges and writes the files. False with `error` when a file cannot be written.
  bool Finish(std::string* error);
  // Start, every update, Finish.
  bool RunAll(std::string* error);

  double rate() const { return rate_; }
  uint64_t updates() const { return update_; }
  double time() const { return static_cast<double>(update_) / rate_; }
  const std::string& phase() const { return phase_; }
  const std::vector<std::string>& trace() const { return trace_; }
  const std::vector<FrameShot>& frames() const { return frames_; }
  const std::vector<HeardClip>& heard() const { return heard_; }
  std::vector<std::string> written() const { return written_; }

  // The contact sheet of the frames so far: each frame reduced, labelled with its time,
  // phase and label.
  Canvas ContactSheet() const;

 private:
  struct Running {
    uint32_t token;
    double start, duration, from, to;
    bool hold;
  };
  void ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels);
  void Shoot(const std::string& label);
  std::vector<TraceClip> TakeClipEvents();

  Panel* panel_;
  const Scenario* scenario_;
  RunOptions options_;
  double rate_;
  uint64_t update_ = 0;
  uint64_t last_update_ = 0;
  size_t next_event_ = 0;
  size_t clip_events_seen_ = 0;
  std::string phase_;
  std::vector<Running> running_;
  std::vector<size_t> frame_time_updates_;
  std::vector<const GaugeInstance*> traced_;
  std::vector<std::string> trace_;
  std::vector<FrameShot> frames_;
  std::vector<HeardClip> heard_;
  std::vector<std::string> written_;
};

}  // namespace bench

namespace bench {

struct CheckTolerance {
  int channel = 8;          // per colour channel, 0..255
  double pixel_share = 0.001;  // share of pixels allowed beyond `channel`
};

// Compares a finished run with a reference folder written by an earlier run: its
// trace.jsonl line by line, and every frame PNG the reference holds within the tolerance.
// Returns the first difference, or an empty string when the run matches.
std::string CompareWithReference(const PanelRun& run, const std::filesystem::path& reference,
                                 const CheckTolerance& tolerance);

// The first pixel difference between two pictures beyond the tolerance, or empty.
std::string FirstFrameDifference(const Canvas& reference, const Canvas& actual,
                                 const CheckTolerance& tolerance);

}  // namespace bench
