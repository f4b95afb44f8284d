/*
 * Runs a panel one update at a time and merges live input into the scenario being played. Clicks
 * and variable changes only wait in queues until Step stamps them with the coming update's time,
 * inserts them into live_.events and runs that update. RecordingText later writes out that same
 * event list, which is why a recording matches what was played. Restarting, switching windows,
 * changing the layout and reloading modules all go through Build, which replaces the host and
 * everything that depends on it and begins at update 0.
 */
#include "bench/view_session.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "bench/report.h"
#include "bench/variables.h"

namespace bench {

namespace {

// Written so that reading it back gives the same double.
std::string Exact(double value) {
  // Seventeen significant digits identify a double uniquely, so 0.1 is written as
  // 0.10000000000000001. The longest result has 24 characters and fits the buffer.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A double quote inside the text becomes a single one, since it would otherwise end the quoted
// word early.
std::string Quote(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? '\'' : c;
  return "\"" + out + "\"";
}

}  // namespace

ViewSession::ViewSession(ViewSessionOptions options) : options_(std::move(options)) {
  Build(options_.scenario ? *options_.scenario : Scenario{});
  playing_ = options_.scenario.has_value();
}

// Takes things down in the reverse order of their making: the run was built on the panel and the
// panel on the host, so the host goes last.
ViewSession::~ViewSession() {
  mix_.reset();  // it follows the host's sound system
  run_.reset();
  if (host_) host_->KillAll();
  panel_.reset();
  host_.reset();
}

// Tears down in the destructor's order before making anything new; on the first call there is
// nothing to tear down. The scenario is copied into live_, so inputs added while running never
// reach options_.scenario and Restart can begin from the unchanged one.
void ViewSession::Build(const Scenario& scenario) {
  mix_.reset();  // it follows the host's sound system
  run_.reset();
  if (host_) host_->KillAll();
  panel_.reset();
  host_.reset();

  live_ = scenario;
  live_.end = kLongestRun;  // the window runs until closed
  host_ = std::make_unique<PanelHost>();
  // The side panel lists the variables the gauges ask for, from the host's call log.
  host_->LogCalls(true);
  panel_ = std::make_unique<Panel>(*host_, options_.layout, options_.modules);
  RunOptions run_options;
  run_options.out = options_.record;
  run_options.contact_sheet = false;
  run_options.render.scale = options_.record_scale;
  run_options.audio_rate = static_cast<int>(options_.audio_rate);
  // Step inserts into live_.events after this, so the run has to read live_ itself and not a copy
  // of it.
  run_ = std::make_unique<PanelRun>(*panel_, live_, run_options);
  run_->Start();
  mix_ = std::make_unique<LiveMix>(options_.audio_rate);
  pending_clicks_.clear();
  pending_sets_.clear();
  frames_.clear();
  clip_starts_.clear();
  playing_clips_.clear();
  // A new host brings a new sound log, so the reader is registered again and the count of events
  // seen goes back to 0.
  log_reader_ = host_->sound().AddLogReader();
  clip_events_seen_ = 0;
  inputs_ = PanelInputs(*host_);
  described_inputs_ = 0;
  for (const auto& gauge : host_->gauges()) described_inputs_ += gauge->description().inputs.size();
  loaded_.clear();
  seen_.clear();
  // Notes which build of each module is now running, for ReloadChanged to compare with. A file
  // whose stamp cannot be read gets no entry and later counts as changed once it can be read and
  // holds still.
  for (const PanelSlot& slot : panel_->slots()) {
    if (auto stamp = StampOf(slot.module_path)) loaded_[slot.module_path] = *stamp;
  }
}

// Gives nothing when either the time or the size cannot be read, instead of throwing. The size
// helps to tell apart two writes that got the same time.
std::optional<ViewSession::Stamp> ViewSession::StampOf(const std::filesystem::path& path) const {
  std::error_code error;
  Stamp stamp;
  stamp.time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  stamp.size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return stamp;
}

// The event has no time yet; Step fills it in. Clicks are all kept, in order, while repeated
// changes to one variable collapse into the last.
void ViewSession::Click(int x, int y) {
  ScenarioEvent event;
  event.kind = EventKind::kClick;
  event.x = x;
  event.y = y;
  pending_clicks_.push_back(event);
}

void ViewSession::Set(uint32_t token, double value) {
  // Only the last change to a variable before an update matters.
  for (auto& [pending, pending_value] : pending_sets_) {
    if (pending == token) {
      pending_value = value;
      return;
    }
  }
  pending_sets_.emplace_back(token, value);
}

double ViewSession::Value(uint32_t token) const {
  for (const auto& [pending, value] : pending_sets_) {
    if (pending == token) return value;
  }
  return host_->Variable(token);
}

// The count of updates done is also the number of the one about to run: after 36 updates at a rate
// of 18 the next is number 36, at 2 seconds.
void ViewSession::Step() {
  const uint64_t update = run_->updates();
  const double now = static_cast<double>(update) / run_->rate();
  // Inputs go after the scenario's events due at this update, as the recording lists them.
  std::vector<ScenarioEvent> inputs;
  for (const auto& [token, value] : pending_sets_) {
    ScenarioEvent event;
    event.kind = EventKind::kSet;
    event.token = token;
    event.value = value;
    inputs.push_back(event);
  }
  inputs.insert(inputs.end(), pending_clicks_.begin(), pending_clicks_.end());
  pending_sets_.clear();
  pending_clicks_.clear();
  if (!inputs.empty()) {
    // Finds the first event due after this update. With events due at updates 5, 10 and 12, an
    // input at update 10 goes in just before the last. Events already played keep their places,
    // and the list stays in time order. The insertion must come before StepOnce, or the input
    // would miss its update.
    auto at = std::find_if(live_.events.begin(), live_.events.end(), [&](const ScenarioEvent& e) {
      return UpdateAt(e.time, run_->rate()) > update;
    });
    for (ScenarioEvent& event : inputs) event.time = now;
    live_.events.insert(at, inputs.begin(), inputs.end());
  }
  run_->StepOnce();
  clip_starts_.clear();
  SoundSystem& sound = host_->sound();
  // Goes on from where the previous step stopped reading, so each clip start is reported for one
  // update.
  for (; clip_events_seen_ < sound.event_count(); ++clip_events_seen_) {
    const ClipEvent& event = sound.EventNumber(clip_events_seen_);
    if (event.kind == ClipEventKind::kStart) clip_starts_.push_back(event.time);
  }
  // Comes after the loop, when the events counted have been read. Segments are not read here, so
  // their present count is passed as it is.
  sound.LogReaderAt(log_reader_, clip_events_seen_, sound.segment_count());
  for (const TraceClip& clip : run_->latest().clips) {
    if (clip.started) {
      playing_clips_.push_back(clip);
      continue;
    }
    // An entry that is not a start ends a clip. If the same gauge plays the same clip twice, the
    // older one is removed, as the list is in order of starting.
    const auto same = std::find_if(playing_clips_.begin(), playing_clips_.end(), [&](const TraceClip& p) {
      return p.gauge == clip.gauge && p.clip == clip.clip;
    });
    if (same != playing_clips_.end()) playing_clips_.erase(same);
  }
  // A gauge may read a variable first long after start; its description grows then.
  size_t described = 0;
  for (const auto& gauge : host_->gauges()) described += gauge->description().inputs.size();
  // Comparing totals avoids rebuilding the list at each update; it is made again only when the sum
  // has moved, say from 12 to 13.
  if (described != described_inputs_) {
    described_inputs_ = described;
    inputs_ = PanelInputs(*host_);
  }
}

std::vector<float> ViewSession::TakeAudio(size_t* first_frame, std::string* error) {
  // Read before Take, while the count still marks the start of the piece about to be returned.
  if (first_frame) *first_frame = mix_->produced();
  return mix_->Take(host_->sound(), error);
}

// Plays the scenario given at the start again, even if a rebuild had stopped it. The window and
// layout chosen since then stay, because they live in options_.
void ViewSession::Restart() {
  Build(options_.scenario ? *options_.scenario : Scenario{});
  playing_ = options_.scenario.has_value();
}

// A changed file has to show the same new stamp in two calls in a row. The first call that sees it
// just stores the stamp in seen_; the second finds it there and reloads. A module used by two
// slots is listed twice.
std::vector<std::string> ViewSession::ReloadChanged() {
  std::vector<std::string> changed;
  std::map<std::filesystem::path, Stamp> now;
  for (const PanelSlot& slot : panel_->slots()) {
    const auto stamp = StampOf(slot.module_path);
    // A file that is absent for a moment drops out of seen_, so after it returns it must again be
    // seen twice.
    if (!stamp) continue;
    now[slot.module_path] = *stamp;
    const auto loaded = loaded_.find(slot.module_path);
    if (loaded != loaded_.end() && loaded->second == *stamp) continue;
    // A module being written changes between two looks; wait until it holds still.
    const auto seen = seen_.find(slot.module_path);
    if (seen != seen_.end() && seen->second == *stamp) {
      changed.push_back(slot.module_path.stem().string());
    }
  }
  // Stored even when nothing is reloaded, since the next call compares with it. A rebuild then
  // clears it, and loaded_ takes over with the new stamps.
  seen_ = std::move(now);
  if (changed.empty()) return changed;
  RebuildKeepingVariables();
  return changed;
}

// With no windows each index is out of range, so a panel text always gets false and keeps running
// undisturbed.
bool ViewSession::ShowWindow(size_t index) {
  if (index >= options_.windows.size()) return false;
  options_.window = index;
  options_.layout = options_.windows[index].layout;
  RebuildKeepingVariables();
  return true;
}

void ViewSession::ReplaceLayout(PanelLayout layout) {
  // The list's entry is changed too, so that leaving this window and coming back shows the new
  // layout and not the old one.
  if (!options_.windows.empty()) options_.windows[options_.window].layout = layout;
  options_.layout = std::move(layout);
  RebuildKeepingVariables();
}

void ViewSession::RebuildKeepingVariables() {
  // The variables carry over as inputs to the new run's first update.
  std::vector<std::pair<uint32_t, double>> carried;
  // Must run before Build, which destroys the host and empties the queues. Value prefers a pending
  // change to the host's value; the second loop adds pending variables the host does not hold yet.
  for (const auto& [token, value] : host_->variables()) carried.emplace_back(token, Value(token));
  for (const auto& [token, value] : pending_sets_) {
    if (!host_->variables().contains(token)) carried.emplace_back(token, value);
  }
  // Takes over rate, seed and names but no events and no replay, so the new run is driven by the
  // carried values and later input alone.
  Scenario fresh;
  fresh.rate = live_.rate;
  fresh.seed = live_.seed;
  fresh.names = live_.names;
  Build(fresh);
  // Assigned after Build because Build clears pending_sets_. The next Step then records these
  // values as set events at time 0.
  pending_sets_ = std::move(carried);
  playing_ = false;
}

std::filesystem::path ViewSession::NoteFrame(const std::string& label) {
  ScenarioEvent event;
  event.kind = EventKind::kFrame;
  // Updates are numbered from 0, so after ten of them the picture shows update 9 and is named
  // frame_00009.png. Before the first update it stays at 0 instead of wrapping round.
  const uint64_t shown = run_->updates() == 0 ? 0 : run_->updates() - 1;
  event.time = static_cast<double>(shown) / run_->rate();
  event.text = label;
  frames_.push_back(event);
  char name[48];
  std::snprintf(name, sizeof name, "frame_%05" PRIu64 ".png", shown);
  if (options_.record.empty()) return name;
  // Staged with the run's other files, so that its commit keeps it.
  const std::filesystem::path staged = run_->StageFile(name);
  return staged.empty() ? options_.record / name : staged;
}

std::string ViewSession::RecordingText() const {
  std::string text = "# Recorded in the panel window; replay with panelbench run or check.\n";
  text += "rate " + Exact(run_->rate()) + "\n";
  text += "seed " + std::to_string(live_.seed) + "\n";
  text += "scale " + std::to_string(options_.record_scale) + "\n";
  const uint64_t updates = run_->updates();
  // The end is the time of the last update done: 100 updates at a rate of 20 end at 99 / 20 = 4.95
  // seconds.
  text += "end " + Exact(updates == 0 ? 0 : static_cast<double>(updates - 1) / run_->rate()) +
          "\n";
  // Names the recording uses: the scenario's own and the bench's known ones.
  std::map<uint32_t, std::string> names;
  // emplace keeps the name already there, so the scenario's own names win over the bench's. A
  // token that neither one names is written in hex.
  for (const auto& [name, token] : live_.names) names.emplace(token, name);
  std::set<uint32_t> used;
  for (const ScenarioEvent& event : live_.events) {
    if (event.kind == EventKind::kSet || event.kind == EventKind::kRamp || event.kind == EventKind::kHold) {
      used.insert(event.token);
    }
  }
  for (uint32_t token : used) {
    if (names.contains(token)) continue;
    if (const KnownVariable* known = FindVariable(token)) names.emplace(token, known->name);
  }
  for (const auto& [token, name] : names) text += "define " + name + " " + Hex(token) + "\n";
  if (live_.replay) {
    // Made absolute so that the recording still finds the file when it is replayed from another
    // folder.
    text += "replay " + Quote(std::filesystem::absolute(live_.replay->file).string()) + "\n";
  }
  const auto variable = [&](uint32_t token) {
    const auto named = names.find(token);
    return named != names.end() ? named->second : Hex(token);
  };
  // The events applied so far, and the frames, in time order.
  std::vector<ScenarioEvent> events;
  for (const ScenarioEvent& event : live_.events) {
    // Uses the same rounding to updates as Step. After 100 updates, an event due at update 100 has
    // not been played and is left out.
    if (UpdateAt(event.time, run_->rate()) < updates) events.push_back(event);
  }
  for (const ScenarioEvent& frame : frames_) events.push_back(frame);
  // The sort has to be stable: at equal times, inputs keep the order in which they were applied
  // and a frame follows them, as it shows their result.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
  for (const ScenarioEvent& event : events) {
    text += "at " + Exact(event.time) + " ";
    switch (event.kind) {
      case EventKind::kSet:
        text += "set " + variable(event.token) + " " + Exact(event.value);
        break;
      case EventKind::kRamp:
        text += "ramp " + variable(event.token) + " " + Exact(event.value) + " " +
                Exact(event.to) + " over " + Exact(event.duration);
        break;
      case EventKind::kHold:
        text += "hold " + variable(event.token) + " " + Exact(event.value) + " for " +
                Exact(event.duration);
        break;
      case EventKind::kClick:
        text += "click " + std::to_string(event.x) + " " + std::to_string(event.y);
        break;
      case EventKind::kPhase:
        text += "phase " + Quote(event.text);
        break;
      case EventKind::kFrame:
        text += "frame " + Quote(event.text);
        break;
    }
    text += "\n";
  }
  return text;
}

// Works once; a later call changes nothing and returns true. Without a recording folder it just
// silences the host.
bool ViewSession::Finish(std::string* error) {
  if (finished_) return true;
  finished_ = true;
  if (options_.record.empty()) {
    host_->KillAll();
    return true;
  }
  // The recording goes in with the run's files, in the one commit.
  const std::filesystem::path staged = run_->StageFile("recording.scn");
  if (!staged.empty()) {
    std::ofstream out(staged, std::ios::binary);
    out << RecordingText();
    // Closed before the test because buffered text may fail to be written only at this point.
    out.close();
    if (!out) {
      if (error) *error = (options_.record / "recording.scn").string() + ": cannot write the recording";
      // Passes no error, so that the message set above is the one the caller sees.
      run_->Finish(nullptr);
      return false;
    }
  }
  return run_->Finish(error);
}

}  // namespace bench
