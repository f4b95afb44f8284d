// A run: a scenario played on a panel on a simulated clock, with its trace, frames,
// contact sheets and sound.
//
// Nothing grows with the length of a run: trace lines, frames and sound go to their files
// (or to the caller's callbacks) as they are made, and the host's call logs are cleared
// after each update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/contact_sheets.h"
#include "bench/mix.h"
#include "bench/output_folder.h"
#include "bench/panel.h"
#include "bench/picture_writer.h"
#include "bench/render.h"
#include "bench/scenario.h"
#include "bench/trace.h"

namespace bench {

class CrossCheckScripts;

struct FrameShot {
  uint64_t update = 0;
  double time = 0;
  std::string phase;
  std::string label;
  std::string file;  // name inside the output folder
  Canvas canvas;     // a run's frames share one canvas: valid until the next frame
};

// One clip start, with the variables at that moment, for summaries.
struct HeardClip {
  double time = 0;
  std::string phase;
  TraceClip clip;
  std::map<uint32_t, double> variables;
  // The inputs of the gauge that played it, in token order, with the values it read: a
  // variable it looks up only after its elements' update holds the update before's value
  // when the elements' callbacks run. Empty when the gauge is not known.
  std::vector<std::pair<uint32_t, double>> inputs;
};

struct RunOptions {
  double rate = 0;                  // updates per second; 0 takes the scenario's
  std::filesystem::path out;        // where files go; empty writes nothing
  std::vector<double> frame_times;  // frames after the first update at or after each time
  int frame_every = 0;              // a frame every N updates as well; 0 for none
  RenderOptions render;
  bool contact_sheet = true;
  bool audio = true;
  int audio_rate = 22050;           // sample rate of audio.wav
  bool stems = false;               // also audio_GAUGE.wav for each gauge heard
  // Each trace line, frame and clip start as it happens; the run keeps none of them.
  std::function<void(const std::string& line)> on_trace_line;
  std::function<void(const FrameShot& frame)> on_frame;
  std::function<void(const HeardClip& clip)> on_heard;
  // Each gauge's cross-check script, written as the run goes; null for none.
  CrossCheckScripts* crosscheck_scripts = nullptr;
};

class PanelRun {
 public:
  PanelRun(Panel& panel, const Scenario& scenario, RunOptions options);
  ~PanelRun();

  // Opens the output folder, installs and initializes every gauge and writes the trace's
  // first line.
  void Start();
  bool done() const { return update_ > last_update_ || !failure_.empty(); }
  // One update: due events, replay, ramps and holds, the panel step, sound, trace, frames.
  void StepOnce();
  // Kills the gauges and completes the files. False with `error` when anything could not
  // be written; the output folder then keeps its previous run.
  bool Finish(std::string* error);
  // Start, every update, Finish.
  bool RunAll(std::string* error);
  // Waits until every frame and sheet handed over so far is written and the picture
  // writer has given back its spare frame copies but one, for a caller that measures the
  // memory a run keeps between frames.
  void WaitForPictures();

  double rate() const { return rate_; }
  uint64_t updates() const { return update_; }
  uint64_t last_update() const { return last_update_; }
  double time() const { return static_cast<double>(update_) / rate_; }
  const std::string& phase() const { return phase_; }
  // What the latest update did, as its trace line tells it.
  const TraceUpdate& latest() const { return latest_; }
  uint64_t frame_count() const { return frame_count_; }
  // Scenario steps that did nothing, e.g. a click where no gauge stands.
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<std::string>& written() const { return written_; }
  // Why the run cannot complete (the output folder is held by another command, a file
  // cannot be written); empty while all is well.
  const std::string& failure() const { return failure_; }
  // The zoom of the frames still to come, as a window that opened at it records them.
  void SetFrameScale(int scale) { options_.render.scale = scale; }
  // Where to write a file of the caller's own into this run's output, staged and committed
  // with the rest (screenshots, a recording); empty when the run writes no files.
  std::filesystem::path StageFile(const std::string& name);
  // What the limiter did to audio.wav; null when no audio was written.
  const LimiterReport* mix_report() const { return audio_ ? &audio_->report() : nullptr; }

 private:
  struct Running {
    uint32_t token;
    double start, duration, from, to;
    bool hold;
  };
  void CheckFrameSize();
  void ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels);
  void Shoot(const std::string& label);
  void Emit(const std::string& line);
  void Warn(std::string warning);
  void WarnOfUnreadVariables();
  void Fail(std::string why);
  std::vector<TraceClip> TakeClipEvents();

  Panel* panel_;
  const Scenario* scenario_;
  RunOptions options_;
  double rate_;
  uint64_t update_ = 0;
  uint64_t last_update_ = 0;
  size_t next_event_ = 0;
  uint64_t clip_events_seen_ = 0;
  int log_reader_ = 0;  // of the sound system's clip events
  std::string phase_;
  TraceUpdate latest_;
  std::map<uint32_t, double> previous_variables_;  // before this update's inputs; for on_heard
  std::vector<Running> running_;
  std::vector<uint64_t> frame_time_updates_;
  std::vector<const GaugeInstance*> traced_;
  std::vector<std::string> traced_names_;  // their keys in the trace
  uint64_t frame_count_ = 0;
  int sheets_written_ = 0;
  std::vector<std::string> warnings_;
  uint64_t warnings_dropped_ = 0;
  std::vector<std::string> written_;
  std::string failure_;

  OutputFolder output_;
  std::FILE* trace_file_ = nullptr;
  std::unique_ptr<MixFiles> audio_;
  std::unique_ptr<MixStream> mixer_;
  std::unique_ptr<ContactSheets> sheets_;
  Canvas canvas_;  // every frame is drawn here in turn
  // After output_: destroyed first, so its workers are done before staged files go.
  std::unique_ptr<PictureWriter> pictures_;
};

}  // namespace bench
