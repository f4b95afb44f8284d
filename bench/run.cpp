#include "bench/run.h"
#include "bench/mix.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/sound_device.h"

namespace bench {
namespace {

constexpr int kSheetColumns = 3;
constexpr double kSheetScale = 0.5;
constexpr int kSheetLabel = 20;
constexpr int kSheetGap = 8;

uint64_t UpdateAt(double time, double rate) {
  return static_cast<uint64_t>(std::ceil(time * rate - 1e-9));
}

}  // namespace

PanelRun::PanelRun(Panel& panel, const Scenario& scenario, RunOptions options)
    : panel_(&panel), scenario_(&scenario), options_(std::move(options)) {
  rate_ = options_.rate > 0 ? options_.rate : scenario.rate;
  last_update_ = static_cast<uint64_t>(std::floor(scenario.EndTime() * rate_ + 1e-9));
  for (double time : options_.frame_times) frame_time_updates_.push_back(UpdateAt(time, rate_));
}

void PanelRun::Start() {
  PanelHost& host = panel_->host();
  host.StartAll();
  std::string header = "{\"trace\":\"panelbench\",\"version\":1,\"rate\":" + JsonNumber(rate_) +
                       ",\"seed\":" + std::to_string(scenario_->seed) + ",\"gauges\":[";
  std::string missing;
  for (const PanelSlot& slot : panel_->slots()) {
    if (slot.gauge) {
      header += (traced_.empty() ? "" : ",") + JsonString(slot.gauge->name());
      traced_.push_back(slot.gauge);
    } else {
      missing += (missing.empty() ? "" : ",") + JsonString(slot.placement.module);
    }
  }
  trace_.push_back(header + "],\"missing\":[" + missing + "]}");
  if (!options_.out.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options_.out, ignored);
    // Frames of an earlier run in the same folder would mix with this run's.
    for (const auto& entry : std::filesystem::directory_iterator(options_.out, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("frame_") && name.ends_with(".png")) {
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }
}

void PanelRun::ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels) {
  PanelHost& host = panel_->host();
  const double now = time();
  const auto& events = scenario_->events;
  while (next_event_ < events.size() && UpdateAt(events[next_event_].time, rate_) <= update_) {
    const ScenarioEvent& event = events[next_event_++];
    // A ramp or hold replaces whatever was running on its variable.
    const auto stop_running = [&](uint32_t token) {
      std::erase_if(running_, [&](const Running& r) { return r.token == token; });
    };
    switch (event.kind) {
      case EventKind::Set:
        stop_running(event.token);
        host.SetVariable(event.token, event.value);
        break;
      case EventKind::Ramp:
      case EventKind::Hold:
        stop_running(event.token);
        running_.push_back({event.token, event.time, event.duration, event.value,
                            event.kind == EventKind::Ramp ? event.to : event.value,
                            event.kind == EventKind::Hold});
        break;
      case EventKind::Click: {
        TraceClick click{.x = event.x, .y = event.y, .gauge = "", .area = 0};
        for (const PanelSlot& slot : panel_->slots()) {
          const GaugeInstance* gauge = slot.gauge;
          if (gauge && event.x >= gauge->panel_x() && event.y >= gauge->panel_y() &&
              event.x < gauge->panel_x() + gauge->width() &&
              event.y < gauge->panel_y() + gauge->height()) {
            click.gauge = gauge->name();
          }
        }
        const ClickResult result = host.ClickPanel(event.x, event.y);
        // An area outside its gauge's picture still names its gauge.
        if (result.gauge != nullptr) click.gauge = result.gauge->name();
        click.area = result.child;
        update.clicks.push_back(click);
        break;
      }
      case EventKind::Phase:
        phase_ = event.text;
        break;
      case EventKind::Frame:
        frame_labels.push_back(event.text);
        break;
    }
  }
  (void)now;
}

void PanelRun::StepOnce() {
  if (done()) return;
  PanelHost& host = panel_->host();
  const double now = time();
  TraceUpdate update;
  update.update = update_;
  update.time = now;
  const size_t keys_before = host.key_events().size();
  std::vector<std::string> frame_labels;
  ApplyDueEvents(update, frame_labels);

  if (scenario_->replay) {
    const Series& series = *scenario_->replay;
    const std::vector<double> values = series.At(now);
    for (size_t i = 0; i < series.tokens.size(); ++i) host.SetVariable(series.tokens[i], values[i]);
  }
  for (int pass = 0; pass < 2; ++pass) {  // ramps first, then holds
    for (const Running& running : running_) {
      if (running.hold != (pass == 1)) continue;
      const double fraction =
          running.duration > 0 ? std::clamp((now - running.start) / running.duration, 0.0, 1.0) : 1.0;
      host.SetVariable(running.token, running.from + fraction * (running.to - running.from));
    }
  }
  std::erase_if(running_, [&](const Running& r) { return now >= r.start + r.duration; });

  host.Step();
  // The device clock follows the simulated one: clips started in this update begin now,
  // and those that play out before the next update end within it.
  host.sound().Advance(1.0 / rate_);
  update.phase = phase_;
  update.keys.assign(host.key_events().begin() + static_cast<std::ptrdiff_t>(keys_before),
                     host.key_events().end());
  host.ClearKeyEvents();
  update.clips = TakeClipEvents();
  for (const TraceClip& clip : update.clips) {
    if (clip.started) heard_.push_back({now, phase_, clip, host.variables()});
  }
  trace_.push_back(TraceLine(update, traced_));

  if (options_.frame_every > 0 && update_ % static_cast<uint64_t>(options_.frame_every) == 0) {
    frame_labels.push_back("");
  }
  for (uint64_t due : frame_time_updates_) {
    if (due == update_) frame_labels.push_back("");
  }
  if (!frame_labels.empty()) Shoot(frame_labels.front());
  ++update_;
}

std::vector<TraceClip> PanelRun::TakeClipEvents() {
  std::vector<TraceClip> clips;
  const auto& events = panel_->host().sound().ClipEvents();
  for (; clip_events_seen_ < events.size(); ++clip_events_seen_) {
    const ClipEvent& event = events[clip_events_seen_];
    const BufferState* buffer = panel_->host().sound().Buffer(event.buffer);
    TraceClip clip;
    clip.gauge = buffer ? std::filesystem::path(buffer->module).stem().string() : "";
    clip.clip = event.clip;
    clip.started = event.kind == ClipEventKind::kStart;
    clip.cut_off = event.kind == ClipEventKind::kCutOff;
    clips.push_back(std::move(clip));
  }
  return clips;
}

void PanelRun::Shoot(const std::string& label) {
  FrameShot shot;
  shot.update = update_;
  shot.time = time();
  shot.phase = phase_;
  shot.label = label;
  char name[48];
  std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(update_));
  shot.file = name;
  shot.canvas = RenderPanel(*panel_, options_.render);
  frames_.push_back(std::move(shot));
}

Canvas PanelRun::ContactSheet() const {
  if (frames_.empty()) return Canvas(1, 1);
  const int cell_width = static_cast<int>(panel_->width() * kSheetScale);
  const int cell_height = static_cast<int>(panel_->height() * kSheetScale) + kSheetLabel;
  const int columns = std::min<int>(kSheetColumns, static_cast<int>(frames_.size()));
  const int rows = (static_cast<int>(frames_.size()) + columns - 1) / columns;
  Canvas sheet(kSheetGap + columns * (cell_width + kSheetGap),
               kSheetGap + rows * (cell_height + kSheetGap));
  cairo_t* context = cairo_create(sheet.surface());
  cairo_set_source_rgb(context, 0.1, 0.1, 0.11);
  cairo_paint(context);
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 12);
  for (size_t i = 0; i < frames_.size(); ++i) {
    const FrameShot& frame = frames_[i];
    const double x = kSheetGap + static_cast<int>(i) % columns * (cell_width + kSheetGap);
    const double y = kSheetGap + static_cast<int>(i) / columns * (cell_height + kSheetGap);
    char when[32];
    std::snprintf(when, sizeof when, "t = %.1f s", frame.time);
    std::string caption = when;
    if (!frame.phase.empty()) caption += "  |  " + frame.phase;
    if (!frame.label.empty()) caption += "  |  " + frame.label;
    cairo_set_source_rgb(context, 0.95, 0.9, 0.6);
    cairo_move_to(context, x + 2, y + 14);
    cairo_show_text(context, caption.c_str());
    cairo_save(context);
    cairo_translate(context, x, y + kSheetLabel);
    cairo_scale(context, kSheetScale, kSheetScale);
    cairo_set_source_surface(context, frame.canvas.surface(), 0, 0);
    cairo_paint(context);
    cairo_restore(context);
  }
  cairo_destroy(context);
  return sheet;
}

bool PanelRun::Finish(std::string* error) {
  const auto path = [&](const std::string& name) { return (options_.out / name).string(); };
  // The mix is taken before the gauges are killed, so clips still sounding at the end of
  // the run are heard to their end rather than cut off by the kill.
  if (!options_.out.empty() && options_.audio) {
    if (!WriteMixWav(panel_->host().sound(), path("audio.wav"), options_.audio_rate, error)) {
      panel_->host().KillAll();
      return false;
    }
    written_.push_back(path("audio.wav"));
  }
  panel_->host().KillAll();
  if (options_.out.empty()) return true;
  std::ofstream trace(path("trace.jsonl"), std::ios::binary);
  for (const std::string& line : trace_) trace << line << '\n';
  trace.close();
  if (!trace) {
    if (error) *error = path("trace.jsonl") + ": cannot write the trace";
    return false;
  }
  written_.push_back(path("trace.jsonl"));
  for (const FrameShot& frame : frames_) {
    if (!frame.canvas.WritePng(path(frame.file), error)) return false;
    written_.push_back(path(frame.file));
  }
  if (options_.contact_sheet && !frames_.empty()) {
    if (!ContactSheet().WritePng(path("contact_sheet.png"), error)) return false;
    written_.push_back(path("contact_sheet.png"));
  }
  return true;
}

bool PanelRun::RunAll(std::string* error) {
  Start();
  while (!done()) StepOnce();
  return Finish(error);
}

}  // namespace bench

namespace bench {

std::string FirstFrameDifference(const Canvas& reference, const Canvas& actual,
                                 const CheckTolerance& tolerance) {
  if (reference.width() != actual.width() || reference.height() != actual.height()) {
    return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
           ", reference " + std::to_string(reference.width()) + "x" +
           std::to_string(reference.height());
  }
  uint64_t beyond = 0;
  int first_x = -1, first_y = -1;
  uint32_t first_expected = 0, first_got = 0;
  for (int y = 0; y < reference.height(); ++y) {
    for (int x = 0; x < reference.width(); ++x) {
      const uint32_t a = reference.Pixel(x, y), b = actual.Pixel(x, y);
      int worst = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                         static_cast<int>((b >> shift) & 0xFF)));
      }
      if (worst <= tolerance.channel) continue;
      if (beyond++ == 0) {
        first_x = x;
        first_y = y;
        first_expected = a;
        first_got = b;
      }
    }
  }
  const double share = static_cast<double>(beyond) / (static_cast<double>(reference.width()) * reference.height());
  if (beyond == 0 || share <= tolerance.pixel_share) return {};
  char text[160];
  std::snprintf(text, sizeof text,
                "%llu pixels differ by more than %d (%.3f%%); the first at (%d,%d): reference "
                "#%06X, this run #%06X",
                static_cast<unsigned long long>(beyond), tolerance.channel, share * 100, first_x,
                first_y, first_expected, first_got);
  return text;
}

std::string CompareWithReference(const PanelRun& run, const std::filesystem::path& reference,
                                 const CheckTolerance& tolerance) {
  const auto trace_path = reference / "trace.jsonl";
  std::ifstream in(trace_path, std::ios::binary);
  if (!in) return trace_path.string() + ": cannot read the reference trace";
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  std::string difference = FirstTraceDifference(expected, run.trace());
  if (!difference.empty()) return difference;
  for (const FrameShot& frame : run.frames()) {
    const auto frame_path = reference / frame.file;
    std::error_code ignored;
    if (!std::filesystem::exists(frame_path, ignored)) continue;
    std::string error;
    const Canvas stored = Canvas::FromPng(frame_path.string(), &error);
    if (!stored.valid()) return error;
    difference = FirstFrameDifference(stored, frame.canvas, tolerance);
    if (!difference.empty()) return frame.file + ": " + difference;
  }
  return {};
}

}  // namespace bench
