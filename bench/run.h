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
#include <set>
#include <string>
#include <vector>

#include "bench/mix.h"
#include "bench/panel.h"
#include "bench/picture_writer.h"
#include "bench/render.h"
#include "bench/scenario.h"
#include "bench/trace.h"

namespace bench {

class CrossCheckScripts;

// The folder a command writes into, shared safely with whatever else is there.
//
// While a command runs, its files go to a staging folder inside (.panelbench-staging), under
// a lock (.panelbench.lock) that a second command on the same folder fails to take. Commit
// then deletes the files the previous command listed in .panelbench-files and moves the new
// ones in, so the folder holds one whole run; an interrupted command leaves the previous run
// as it was. Files the bench did not list are never touched.
class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Creates `folder` if needed, locks it and makes an empty staging folder.
  bool Open(const std::filesystem::path& folder, std::string* error);
  bool open() const { return lock_ >= 0; }
  const std::filesystem::path& folder() const { return folder_; }
  // Where to write the file `name`; it is listed as this command's.
  std::filesystem::path Stage(const std::string& name);
  // Replaces the previous command's files with this one's; returns the files' final paths.
  bool Commit(std::vector<std::string>* written, std::string* error);
  // Drops the staged files and leaves the folder as it was.
  void Abandon();

 private:
  std::filesystem::path folder_;
  std::filesystem::path staging_;
  std::vector<std::string> names_;
  std::set<std::string> leftover_;  // listed by an interrupted commit
  int lock_ = -1;
};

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

// Contact sheets: frames reduced and labelled with time, phase and label, in rows of three.
// A sheet holds as many rows as fit a fixed pixel budget (well inside cairo's 32767-pixel
// limit); more frames start the next sheet: contact_sheet.png, contact_sheet_2.png, ...
class ContactSheets {
 public:
  ContactSheets(int panel_width, int panel_height);
  int frames_per_sheet() const { return columns_ * rows_; }
  // Draws the frame into the current sheet; returns a full sheet to write, else invalid.
  Canvas Add(const FrameShot& frame);
  // The sheet in progress, cut to the frames on it; invalid when it has none.
  Canvas TakeLast();
  static std::string FileName(int sheet);  // 1-based

 private:
  Canvas Cut();
  double scale_;
  int cell_width_, cell_height_;
  int columns_, rows_;
  Canvas sheet_;
  int on_sheet_ = 0;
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

  double rate() const { return rate_; }
  uint64_t updates() const { return update_; }
  uint64_t last_update() const { return last_update_; }
  double time() const { return static_cast<double>(update_) / rate_; }
  const std::string& phase() const { return phase_; }
  uint64_t frame_count() const { return frame_count_; }
  // Scenario steps that did nothing, e.g. a click where no gauge stands.
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<std::string>& written() const { return written_; }
  // What the limiter did to audio.wav; null when no audio was written.
  const LimiterReport* mix_report() const { return audio_ ? &audio_->report() : nullptr; }

 private:
  struct Running {
    uint32_t token;
    double start, duration, from, to;
    bool hold;
  };
  void ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels);
  void Shoot(const std::string& label);
  void Emit(const std::string& line);
  void Warn(std::string warning);
  void Fail(std::string why);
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

namespace bench {

struct CheckTolerance {
  int channel = 8;          // per colour channel, 0..255
  double pixel_share = 0.001;  // share of pixels allowed beyond `channel`
};

// Compares a run, as it goes, with a stored one: a folder written by `panelbench run` (its
// trace.jsonl and frame PNGs), or a trace file alone. Every difference is summed up; each
// frame that differs gets a difference image in the output folder.
class RunCheck {
 public:
  RunCheck(std::filesystem::path reference, CheckTolerance tolerance);
  // Reads what the reference holds and hooks into `options`. False with `error` when it
  // cannot be compared with.
  bool Open(RunOptions& options, OutputFolder* diffs, std::string* error);
  // After the run: the reference's remaining lines and frames. False with `error` when the
  // comparison could not be completed.
  bool Finish(std::string* error);
  bool differs() const;
  // What differs, kind by kind; says so when all matches.
  std::string Report() const;

 private:
  struct Reference;
  void Line(const std::string& line);
  void Frame(const FrameShot& frame);

  std::filesystem::path reference_;
  CheckTolerance tolerance_;
  std::shared_ptr<Reference> state_;
};

// The first pixel difference between two pictures beyond the tolerance, or empty.
std::string FirstFrameDifference(const Canvas& reference, const Canvas& actual,
                                 const CheckTolerance& tolerance);
// The reference dimmed with the pixels beyond the tolerance in red; same size only.
Canvas DifferenceImage(const Canvas& reference, const Canvas& actual, const CheckTolerance& tolerance);

}  // namespace bench
