// What the panel window runs, without the window: a panel on the simulated clock driven by
// clicks and variable changes as they come, optionally playing a scenario, recording all
// of it as a scenario that `check` replays, and reloading modules rebuilt on disk.
//
// Inputs take effect at the next update, as a scenario's events do, and are recorded at
// that update's time, so the recording replays update for update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/live_audio.h"
#include "bench/panel.h"
#include "bench/run.h"
#include "bench/scenario.h"

namespace bench {

// A window of a panel configuration the view can show.
struct ViewPanelWindow {
  std::string label;  // "Window01 (CHECKLIST)"
  PanelLayout layout;
  int number = -1;    // NN of its [WindowNN]
};

struct ViewSessionOptions {
  PanelLayout layout;
  // The configuration's windows the view switches among, as the simulator's window keys
  // do, and the one `layout` shows; empty for a panel text.
  std::vector<ViewPanelWindow> windows;
  size_t window = 0;
  std::filesystem::path modules;
  std::optional<Scenario> scenario;  // played from update 0 when given
  std::filesystem::path record;      // recording folder; empty records nothing
  uint32_t audio_rate = 22050;
  int record_scale = 1;  // the zoom of the recording's frames: screenshots and the scenario's
};

class ViewSession {
 public:
  explicit ViewSession(ViewSessionOptions options);
  ~ViewSession();

  PanelHost& host() { return *host_; }
  const PanelHost& host() const { return *host_; }
  const Panel& panel() const { return *panel_; }
  double rate() const { return run_->rate(); }
  uint64_t updates() const { return run_->updates(); }
  double time() const { return run_->time(); }
  bool playing_scenario() const { return playing_; }
  // Every frame of the recording is taken at one zoom, which recording.scn names, so that
  // check replays it whatever the window's zoom was at each screenshot.
  int record_scale() const { return options_.record_scale; }
  void SetRecordScale(int scale) {
    options_.record_scale = scale;
    run_->SetFrameScale(scale);
  }
  // Why the session cannot record (its folder is held by another command); empty when it can.
  const std::string& failure() const { return run_->failure(); }

  // ---- inputs for the next update
  void Click(int x, int y);
  void Set(uint32_t token, double value);
  // A variable's value as the next update will see it (a pending change counts).
  double Value(uint32_t token) const;

  // One update; then its sound is in audio().
  void Step();
  // The sound since the last take, mixed; starts where the previous take stopped.
  std::vector<float> TakeAudio(size_t* first_frame, std::string* error = nullptr);
  // Mixes the clips the gauges loaded ahead of time (LiveMix::Prepare).
  void PrepareAudio() { mix_->Prepare(host_->sound()); }
  // Sound clock times of the clips that started in the latest update.
  const std::vector<double>& clip_starts() const { return clip_starts_; }
  // What the latest update did: its clicks with what each one reached and sent, its key
  // events and clips, its phase.
  const TraceUpdate& latest() const { return run_->latest(); }
  // The scenario's phase now; empty before its first phase line, or without a scenario.
  const std::string& phase() const { return run_->phase(); }
  // The clips playing on the host's sound clock, oldest first: started and neither run to
  // their end nor cut off. They play whether or not a sound device is there to hear them.
  const std::vector<TraceClip>& playing() const { return playing_clips_; }

  // Every variable the loaded gauges read, ascending, from their descriptions: all of them
  // from the first update, and any a gauge reads first later from the update it does.
  const std::vector<uint32_t>& inputs() const { return inputs_; }

  // Back to update 0: a new host, the scenario from its start. The recording starts over.
  void Restart();
  // Shows another window of the configuration, from update 0 with every variable as it was;
  // false when there is no such window.
  bool ShowWindow(size_t index);
  // The window shown laid out anew (its gauges moved by hand), from update 0 with every
  // variable as it was.
  void ReplaceLayout(PanelLayout layout);
  // The window shown, empty for a panel text.
  std::string window_label() const {
    return options_.windows.empty() ? std::string() : options_.windows[options_.window].label;
  }
  size_t window_count() const { return options_.windows.size(); }
  size_t window_index() const { return options_.window; }
  // Modules whose file changed on disk and has stayed the same since the previous call are
  // reloaded; the panel starts again from update 0 with every variable as it was. Returns
  // the gauges reloaded.
  std::vector<std::string> ReloadChanged();

  // Notes a picture of the state after the latest update for the recording; returns the
  // file it should be written to, in the recording folder.
  std::filesystem::path NoteFrame(const std::string& label);
  // The recording so far as scenario text.
  std::string RecordingText() const;
  // Writes recording.scn, trace.jsonl and audio.wav into the recording folder, if any.
  bool Finish(std::string* error);

 private:
  struct Stamp {
    std::filesystem::file_time_type time;
    uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  void Build(const Scenario& scenario);
  // Builds the panel again from update 0, every variable carried over as an input to the
  // first update; the scenario stops.
  void RebuildKeepingVariables();
  std::optional<Stamp> StampOf(const std::filesystem::path& path) const;

  ViewSessionOptions options_;
  Scenario live_;  // what the run plays: the scenario's events and the inputs so far
  std::unique_ptr<PanelHost> host_;
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<PanelRun> run_;
  std::unique_ptr<LiveMix> mix_;
  bool playing_ = false;
  std::vector<ScenarioEvent> pending_clicks_;
  std::vector<std::pair<uint32_t, double>> pending_sets_;
  std::vector<ScenarioEvent> frames_;  // screenshot notes; the run itself shoots none
  std::vector<uint32_t> inputs_;
  size_t described_inputs_ = 0;  // the inputs of all descriptions when inputs_ was made
  std::vector<double> clip_starts_;
  std::vector<TraceClip> playing_clips_;
  uint64_t clip_events_seen_ = 0;
  int log_reader_ = 0;
  std::map<std::filesystem::path, Stamp> loaded_, seen_;
  bool finished_ = false;
};

}  // namespace bench
