/*
 * Plays a scenario on a panel update by update and records what happens. Start opens the outputs,
 * starts the gauges and emits the trace's header; each StepOnce applies the inputs due, steps the
 * panel, moves the sound and the mix on, and emits one trace line and perhaps a picture; Finish
 * completes the files, then commits or abandons them. update_ is the clock they share: simulated
 * time is update_ / rate_, so wall time plays no part. The first failure recorded in failure_ ends
 * the stepping through done() and makes Finish return false.
 */
#include "bench/run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "bench/crosscheck_scripts.h"
#include "bench/variables.h"
#include "core/sound_device.h"

namespace bench {
namespace {

// Warnings beyond this many are only counted, and Finish adds one line with their number, so a
// long run with a warning at every update keeps a short list.
constexpr size_t kMostWarnings = 100;
constexpr int64_t kCairoLargest = 32767;  // pixels along a side of a cairo surface

}  // namespace

PanelRun::PanelRun(Panel& panel, const Scenario& scenario, RunOptions options)
    : panel_(&panel), scenario_(&scenario), options_(std::move(options)) {
  // The parameter has been moved from by now, so the body reads the member.
  rate_ = options_.rate > 0 ? options_.rate : scenario.rate;
  // The small addend saves an update that rounding would lose: 0.29 s at 100 updates per second
  // multiplies to 28.999999999999996, which must still give 29. Update 0 counts too, so that run
  // makes 30 updates.
  last_update_ = static_cast<uint64_t>(std::floor(scenario.EndTime() * rate_ + 1e-9));
  for (double time : options_.frame_times) frame_time_updates_.push_back(UpdateAt(time, rate_));
  // StepOnce looks updates up by binary search, which needs them sorted. Two times that fall on
  // one update may both stay, as they still give one picture.
  std::sort(frame_time_updates_.begin(), frame_time_updates_.end());
}

PanelRun::~PanelRun() {
  // The mixer goes first: it was given the host's sound system, and its callback writes through a
  // plain pointer into audio_. The sound system belongs to the panel, not to the run, so the run's
  // log reader is taken off it here; 0 means none was added.
  mixer_.reset();
  if (log_reader_ != 0) panel_->host().sound().RemoveLogReader(log_reader_);
  if (trace_file_ != nullptr) std::fclose(trace_file_);
}

void PanelRun::Fail(std::string why) {
  // Only the first reason is kept, since later ones are often its consequences. Once it is set
  // done() is true, so no new update begins, though the current one runs to its end.
  if (failure_.empty()) failure_ = std::move(why);
}

void PanelRun::Warn(std::string warning) {
  if (warnings_.size() < kMostWarnings) {
    warnings_.push_back(std::move(warning));
  } else {
    ++warnings_dropped_;
  }
}

void PanelRun::Emit(const std::string& line) {
  if (trace_file_ != nullptr &&
      (std::fwrite(line.data(), 1, line.size(), trace_file_) != line.size() ||
       std::fputc('\n', trace_file_) == EOF)) {
    Fail((options_.out / "trace.jsonl").string() + ": cannot write the trace");
  }
  // The callback gets the line without its newline, whether or not a trace file is open.
  if (options_.on_trace_line) options_.on_trace_line(line);
}

// A picture wider or taller than cairo draws would fail at the first frame, after the
// run's work: refuse such a run before its first update.
void PanelRun::CheckFrameSize() {
  const bool shoots = options_.frame_every > 0 || !options_.frame_times.empty() ||
                      std::any_of(scenario_->events.begin(), scenario_->events.end(),
                                  [](const ScenarioEvent& e) { return e.kind == EventKind::kFrame; });
  if (!shoots) return;
  // A scale below 1 counts as 1. The 64-bit type keeps the products below from overflowing: a
  // panel 1200 wide at scale 30 would make 36000 pixels, over the limit, and is refused.
  const int64_t scale = std::max(options_.render.scale, 1);
  const int64_t width = panel_->width() * scale, height = panel_->height() * scale;
  if (width <= kCairoLargest && height <= kCairoLargest) return;
  Fail("frames would be " + std::to_string(width) + " x " + std::to_string(height) +
       " pixels (the panel's " + std::to_string(panel_->width()) + " x " +
       std::to_string(panel_->height()) + " at scale " + std::to_string(scale) +
       "), more than the " + std::to_string(kCairoLargest) + " a picture may have a side; "
       "lower --scale");
}

// A failure in here does not return early: the gauges are still started and the header is still
// emitted. done() is then already true, so RunAll goes straight on to Finish, which kills the
// gauges and reports the failure.
void PanelRun::Start() {
  PanelHost& host = panel_->host();
  if (!options_.out.empty()) {
    std::string why;
    if (!output_.Open(options_.out, &why)) {
      Fail(why);
    } else {
      trace_file_ = std::fopen(output_.Stage("trace.jsonl").c_str(), "wb");
      if (trace_file_ == nullptr) Fail((options_.out / "trace.jsonl").string() + ": cannot write the trace");
      if (options_.audio && options_.audio_rate > 0) {
        audio_ = std::make_unique<MixFiles>();
        // Stays an empty function when no stems are wanted.
        std::function<std::filesystem::path(const std::string&)> stem_path;
        if (options_.stems) {
          stem_path = [this](const std::string& gauge) { return output_.Stage("audio_" + gauge + ".wav"); };
        }
        if (!audio_->Open(output_.Stage("audio.wav"), static_cast<uint32_t>(options_.audio_rate),
                          std::move(stem_path), &why)) {
          Fail(why);
        } else {
          // Attached before the gauges start, so that it hears every buffer they release.
          MixFiles* files = audio_.get();
          // The callback holds a plain pointer to what audio_ owns, so mixer_ must be gone before
          // audio_ is; Finish and the destructor both reset mixer_ first.
          mixer_ = std::make_unique<MixStream>(
              host.sound(), static_cast<uint32_t>(options_.audio_rate),
              [files](const MixBlock& block) { return files->Write(block); }, options_.stems);
          // Stems follow the trace's names, which tell two builds of one gauge apart.
          mixer_->set_stem_namer([this](const core::BufferState& buffer) -> std::string {
            // The names are worked out over all loaded gauges together, because telling equal ones
            // apart takes the whole list. The buffer's gauge is then found by the address of its
            // module.
            std::vector<const GaugeInstance*> loaded;
            for (const PanelSlot& slot : panel_->slots()) {
              if (slot.gauge) loaded.push_back(slot.gauge);
            }
            const std::vector<std::string> names = TraceNames(loaded);
            for (size_t i = 0; i < loaded.size(); ++i) {
              if (&loaded[i]->module() == buffer.owner) return names[i];
            }
            // A buffer whose owner is no loaded gauge is named by its module's file name without
            // the extension: "sound/engine.dll" gives "engine".
            return std::filesystem::path(buffer.module).stem().string();
          });
        }
      }
    }
  }
  host.StartAll();
  // StepOnce clears the plays at the end of each update; clearing them here gives the first update
  // the same start.
  host.sound().ClearPlays();
  CheckFrameSize();
  for (const SourceError& warning : scenario_->warnings) Warn(warning.Text());
  // RunCheck::Open knows a trace by its opening characters, so "trace" has to stay the first key.
  // With two gauges loaded and one not, the line ends like
  // "gauges":["fuel","clock"],"missing":["radar.gau"]}.
  std::string header = "{\"trace\":\"panelbench\",\"version\":1,\"rate\":" + JsonNumber(rate_) +
                       ",\"seed\":" + std::to_string(scenario_->seed) + ",\"gauges\":[";
  std::string missing;
  for (const PanelSlot& slot : panel_->slots()) {
    if (slot.gauge) {
      traced_.push_back(slot.gauge);
    } else {
      missing += (missing.empty() ? "" : ",") + JsonString(slot.placement.module);
    }
  }
  // traced_names_ runs parallel to traced_, index by index, and both stay fixed for the rest of
  // the run because every trace line is made from the pair.
  traced_names_ = TraceNames(traced_);
  for (size_t i = 0; i < traced_names_.size(); ++i) header += (i ? "," : "") + JsonString(traced_names_[i]);
  Emit(header + "],\"missing\":[" + missing + "]}");
}

void PanelRun::ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels) {
  PanelHost& host = panel_->host();
  const auto& events = scenario_->events;
  // The loop stops at the first event not yet due, so the events must be in time order.
  // next_event_ only moves forward, so each event is applied once, and several that fall on one
  // update are applied in list order.
  while (next_event_ < events.size() && UpdateAt(events[next_event_].time, rate_) <= update_) {
    const ScenarioEvent& event = events[next_event_++];
    // A ramp or hold replaces whatever was running on its variable.
    const auto stop_running = [&](uint32_t token) {
      std::erase_if(running_, [&](const Running& r) { return r.token == token; });
    };
    switch (event.kind) {
      case EventKind::kSet:
        // Without this a ramp still running would overwrite the new value later in the same
        // update.
        stop_running(event.token);
        host.SetVariable(event.token, event.value);
        break;
      case EventKind::kRamp:
      case EventKind::kHold:
        stop_running(event.token);
        // A hold is stored as a ramp from its value to the same value, so one interpolation serves
        // both. The start is the event's own time, not the update's: a one-second ramp at 0.1 s,
        // at 18 updates per second, first applies at update 2 (0.111 s), already 0.011 of the way
        // along.
        running_.push_back({event.token, event.time, event.duration, event.value,
                            event.kind == EventKind::kRamp ? event.to : event.value,
                            event.kind == EventKind::kHold});
        break;
      case EventKind::kClick: {
        TraceClick click{.x = event.x, .y = event.y, .gauge = "", .area = 0};
        // The gauge whose area or picture took it; an area outside the picture names its gauge.
        const size_t keys_before = host.key_events().size();
        const ClickResult result = host.ClickPanel(event.x, event.y);
        // The host appends to its key log, so the entries past keys_before are the ones this click
        // sent. They also appear among the update's keys, whose own mark was taken before the
        // events.
        for (size_t i = keys_before; i < host.key_events().size(); ++i) {
          click.keys.push_back(host.key_events()[i].event);
        }
        click.handler = result.called_handler;
        if (options_.crosscheck_scripts != nullptr && result.gauge != nullptr) {
          options_.crosscheck_scripts->Click(*result.gauge, event.x, event.y, host.variables());
        }
        if (result.gauge != nullptr) click.gauge = result.gauge->name();
        // The click is warned about but still traced, with an empty gauge name.
        if (click.gauge.empty()) {
          Warn(scenario_->file + ":" + std::to_string(event.line) + ":" + std::to_string(event.column) +
               ": the click at (" + std::to_string(event.x) + "," + std::to_string(event.y) +
               ") hits no gauge");
        }
        click.area = result.child;
        update.clicks.push_back(click);
        break;
      }
      case EventKind::kPhase:
        phase_ = event.text;
        break;
      case EventKind::kFrame:
        frame_labels.push_back(event.text);
        break;
    }
  }
}

void PanelRun::StepOnce() {
  if (done()) return;
  PanelHost& host = panel_->host();
  const double now = time();
  TraceUpdate update;
  update.update = update_;
  update.time = now;
  const size_t keys_before = host.key_events().size();
  // What the gauges saw before this update's inputs, for what was heard.
  if (options_.on_heard) previous_variables_ = host.variables();
  std::vector<std::string> frame_labels;
  ApplyDueEvents(update, frame_labels);

  // Where several sources move one variable, the last to write wins. Replay comes after the events
  // and before ramps and holds, so a replayed column overrides a set at every update, and a
  // running ramp or hold overrides the column.
  if (scenario_->replay) {
    const Series& series = *scenario_->replay;
    const std::vector<double> values = series.At(now);
    for (size_t i = 0; i < series.tokens.size(); ++i) host.SetVariable(series.tokens[i], values[i]);
  }
  for (int pass = 0; pass < 2; ++pass) {  // ramps first, then holds
    for (const Running& running : running_) {
      if (running.hold != (pass == 1)) continue;
      // A ramp that starts at 2 s and lasts 4 s is at 0.25 when the time is 3 s. One without
      // duration is at its end at once, which also avoids a division by zero.
      const double fraction =
          running.duration > 0 ? std::clamp((now - running.start) / running.duration, 0.0, 1.0) : 1.0;
      host.SetVariable(running.token, Interpolate(running.from, running.to, fraction));
    }
  }
  // Removed only after being applied, so a ramp writes its end value once, at the first update at
  // or past its end, before it goes.
  std::erase_if(running_, [&](const Running& r) { return now >= r.start + r.duration; });

  if (options_.crosscheck_scripts != nullptr) options_.crosscheck_scripts->Update(host.variables());
  host.Step();
  // The device clock follows the simulated one: clips started in this update begin now,
  // and those that play out before the next update end within it.
  host.sound().Advance(1.0 / rate_);
  if (mixer_ && !mixer_->Advance()) Fail((options_.out / "audio.wav").string() + ": " + mixer_->error());
  update.phase = phase_;
  // The copy has to be made before the host's log is cleared just below.
  update.keys.assign(host.key_events().begin() + static_cast<std::ptrdiff_t>(keys_before),
                     host.key_events().end());
  host.ClearKeyEvents();
  update.clips = TakeClipEvents();
  if (options_.on_heard) {
    for (const TraceClip& clip : update.clips) {
      if (!clip.started) continue;
      HeardClip heard{now, phase_, clip, host.variables(), {}};
      if (const GaugeInstance* gauge = host.Find(clip.gauge)) {
        heard.inputs = InputsAsRead(gauge->description(), heard.variables, previous_variables_);
      }
      options_.on_heard(heard);
    }
  }
  Emit(TraceLine(update, traced_, traced_names_));
  // Moved only once the trace line and on_heard have read it; update must not be used after this.
  latest_ = std::move(update);
  host.sound().ClearPlays();

  if (options_.frame_every > 0 && update_ % static_cast<uint64_t>(options_.frame_every) == 0) {
    frame_labels.push_back("");
  }
  if (std::binary_search(frame_time_updates_.begin(), frame_time_updates_.end(), update_)) {
    frame_labels.push_back("");
  }
  // However many reasons an update has for a picture, one is taken. The scenario's frame events
  // filled the list first, so the first of their labels wins over the empty ones.
  if (!frame_labels.empty()) Shoot(frame_labels.front());
  // Last, because time() and the picture's number are both taken from update_.
  ++update_;
}

std::vector<TraceClip> PanelRun::TakeClipEvents() {
  std::vector<TraceClip> clips;
  SoundSystem& sound = panel_->host().sound();
  // The reader is added at the first call, and reading starts no earlier than the oldest event the
  // log still holds.
  if (log_reader_ == 0) {
    log_reader_ = sound.AddLogReader();
    clip_events_seen_ = std::max(clip_events_seen_, sound.first_event());
  }
  for (; clip_events_seen_ < sound.event_count(); ++clip_events_seen_) {
    const ClipEvent& event = sound.EventNumber(clip_events_seen_);
    const BufferState* buffer = panel_->host().sound().Buffer(event.buffer);
    TraceClip clip;
    clip.gauge = buffer ? GaugeOfBuffer(*buffer) : "";
    clip.clip = event.clip;
    // An event that is neither a start nor a cut-off leaves both flags false.
    clip.started = event.kind == ClipEventKind::kStart;
    clip.cut_off = event.kind == ClipEventKind::kCutOff;
    clips.push_back(std::move(clip));
  }
  // The run reads no segments, so it reports all of them as seen along with the events it took.
  sound.LogReaderAt(log_reader_, clip_events_seen_, sound.segment_count());
  return clips;
}

void PanelRun::Shoot(const std::string& label) {
  FrameShot shot;
  shot.update = update_;
  shot.time = time();
  shot.phase = phase_;
  shot.label = label;
  char name[48];
  // Five digits are a minimum, not a limit: update 7 gives frame_00007.png and update 123456 gives
  // frame_123456.png. RunFrameName in the check accepts any number of digits.
  std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(update_));
  shot.file = name;
  // One canvas serves every frame of the run.
  RenderPanelInto(canvas_, *panel_, options_.render);
  shot.canvas = canvas_.Share();
  ++frame_count_;
  if (output_.open()) {
    if (!pictures_) pictures_ = std::make_unique<PictureWriter>();
    pictures_->WriteFrame(shot.canvas, output_.StageNew(shot.file));
    if (options_.contact_sheet) {
      if (!sheets_) sheets_ = std::make_unique<ContactSheets>(panel_->width(), panel_->height());
      Canvas full = sheets_->Add(shot);
      // A valid canvas comes back only when a sheet is full; Finish takes the last, partly filled
      // one. Sheets are numbered from 1.
      if (full.valid()) {
        pictures_->WritePicture(std::move(full), output_.StageNew(ContactSheets::FileName(++sheets_written_)));
      }
    }
    // The writer's workers may still be busy with earlier pictures, so a failure seen here can
    // belong to one of those. Asking at each frame ends the run soon after it instead of at
    // Finish.
    if (std::string why = pictures_->failure(); !why.empty()) Fail(std::move(why));
  }
  if (options_.on_frame) options_.on_frame(shot);
}

std::filesystem::path PanelRun::StageFile(const std::string& name) {
  return output_.open() ? output_.Stage(name) : std::filesystem::path();
}

// A variable the scenario moves that no gauge read in the whole run: most likely a typo.
// Named once, at the first line that moves it.
void PanelRun::WarnOfUnreadVariables() {
  const std::vector<uint32_t> inputs = PanelInputs(panel_->host());
  std::map<uint32_t, int> first_line;
  for (const ScenarioEvent& event : scenario_->events) {
    if (event.kind != EventKind::kSet && event.kind != EventKind::kRamp && event.kind != EventKind::kHold) {
      continue;
    }
    const auto [at, added] = first_line.try_emplace(event.token, event.line);
    if (!added) at->second = std::min(at->second, event.line);
  }
  for (const auto& [token, line] : first_line) {
    if (std::string warning = UnreadWarning(token, inputs); !warning.empty()) {
      Warn(SourceError{scenario_->file, line, 0, warning}.Text());
    }
  }
  if (!scenario_->replay) return;
  for (uint32_t token : scenario_->replay->tokens) {
    if (std::string warning = UnreadWarning(token, inputs); !warning.empty()) {
      Warn(SourceError{scenario_->replay->file, 1, 0, "column " + DescribeVariable(token) + ": " + warning}.Text());
    }
  }
}

bool PanelRun::Finish(std::string* error) {
  // The last sheet first: it is compressed while the mix and the trace are completed.
  if (sheets_ && failure_.empty()) {
    Canvas last = sheets_->TakeLast();
    if (last.valid()) {
      pictures_->WritePicture(std::move(last), output_.StageNew(ContactSheets::FileName(++sheets_written_)));
    }
  }
  sheets_.reset();
  WarnOfUnreadVariables();
  // The mix is completed before the gauges are killed, so clips still sounding at the end
  // of the run are heard to their end rather than cut off by the kill.
  std::string why;
  if (mixer_ && !mixer_->Finish()) Fail((options_.out / "audio.wav").string() + ": " + mixer_->error());
  mixer_.reset();
  // The mixer writes its last blocks through audio_, so the files are closed after it. audio_
  // itself is kept, since mix_report() still reads from it.
  if (audio_ && !audio_->Close(&why)) Fail(why);
  panel_->host().KillAll();
  if (trace_file_ != nullptr) {
    if (std::ferror(trace_file_) || std::fclose(trace_file_) != 0) {
      Fail((options_.out / "trace.jsonl").string() + ": cannot write the trace");
    }
    trace_file_ = nullptr;
  }
  // The workers must be done before the commit below, which needs every staged picture complete.
  if (pictures_ && !pictures_->Finish(&why)) Fail(why);
  pictures_.reset();
  if (warnings_dropped_ > 0) {
    // Added past the limit on purpose, directly to the list. The count then goes back to zero so
    // that the line cannot be added twice.
    warnings_.push_back("... and " + std::to_string(warnings_dropped_) + " more warnings");
    warnings_dropped_ = 0;
  }
  if (output_.open()) {
    // All or nothing: a run with any failure commits none of its files. Commit can fail as well,
    // so failure_ is looked at again afterwards.
    if (failure_.empty()) {
      if (!output_.Commit(&written_, &why)) Fail(why);
    } else {
      output_.Abandon();
    }
  }
  if (!failure_.empty()) {
    if (error) *error = failure_;
    return false;
  }
  return true;
}

void PanelRun::WaitForPictures() {
  std::string why;
  // Unlike Finish, this keeps pictures_, so later frames go to the same writer.
  if (pictures_ && !pictures_->Finish(&why)) Fail(why);
}

bool PanelRun::RunAll(std::string* error) {
  Start();
  while (!done()) StepOnce();
  return Finish(error);
}

}  // namespace bench
