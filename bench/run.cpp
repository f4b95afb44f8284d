#include "bench/run.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/sound_device.h"

namespace bench {
namespace {

constexpr int kSheetColumns = 3;
constexpr double kSheetScale = 0.5;
constexpr int kSheetLargestCell = 1024;        // pixels a reduced frame takes at most
constexpr int kSheetLabel = 20;
constexpr int kSheetGap = 8;
constexpr int kCairoLargest = 32767;           // pixels along a side of a cairo surface
constexpr double kSheetPixels = 12e6;          // pixels of one sheet (48 MB)
constexpr size_t kMostWarnings = 100;

const char* const kListName = ".panelbench-files";
const char* const kStagingName = ".panelbench-staging";
const char* const kLockName = ".panelbench.lock";

// A name the bench may have written: a plain file name of this folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && !name.starts_with(".panelbench");
}

std::vector<std::string> ReadList(const std::filesystem::path& path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string name; std::getline(in, name);) {
    if (PlainName(name)) names.push_back(name);
  }
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The output folder

OutputFolder::~OutputFolder() {
  if (lock_ < 0) return;
  Abandon();
  ::close(lock_);  // the lock file stays: removing it would race with a waiting command
}

bool OutputFolder::Open(const std::filesystem::path& folder, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (folder.empty()) return fail("the output folder name is empty");
  folder_ = folder;
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (!std::filesystem::is_directory(folder, code)) {
    return fail(folder.string() + ": cannot make the output folder" +
                (code ? ": " + code.message() : std::string()));
  }
  const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail((folder / kLockName).string() + ": cannot open the lock file");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(folder.string() + ": another panelbench command is writing into this folder");
  }
  lock_ = fd;
  staging_ = folder / kStagingName;
  // A commit cut short left its list here; those files may be in the folder already.
  for (const std::string& name : ReadList(staging_ / kListName)) leftover_.insert(name);
  std::filesystem::remove_all(staging_, code);
  if (!std::filesystem::create_directory(staging_, code)) {
    ::close(lock_);
    lock_ = -1;
    return fail(staging_.string() + ": cannot make the staging folder" +
                (code ? ": " + code.message() : std::string()));
  }
  return true;
}

std::filesystem::path OutputFolder::Stage(const std::string& name) {
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  return staging_ / name;
}

bool OutputFolder::Commit(std::vector<std::string>* written, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Abandon();
    return false;
  };
  if (lock_ < 0) return fail("the output folder is not open");
  {
    std::ofstream list(staging_ / kListName, std::ios::binary);
    for (const std::string& name : names_) list << name << '\n';
    list.close();
    if (!list) return fail((staging_ / kListName).string() + ": cannot write the file list");
  }
  std::set<std::string> old(leftover_.begin(), leftover_.end());
  for (const std::string& name : ReadList(folder_ / kListName)) old.insert(name);
  const std::set<std::string> fresh(names_.begin(), names_.end());
  std::error_code code;
  for (const std::string& name : old) {
    if (!fresh.contains(name)) std::filesystem::remove(folder_ / name, code);
  }
  for (const std::string& name : names_) {
    std::filesystem::rename(staging_ / name, folder_ / name, code);
    if (code) return fail((folder_ / name).string() + ": cannot move into place: " + code.message());
    if (written) written->push_back((folder_ / name).string());
  }
  std::filesystem::rename(staging_ / kListName, folder_ / kListName, code);
  if (code) return fail((folder_ / kListName).string() + ": " + code.message());
  std::filesystem::remove_all(staging_, code);
  names_.clear();
  leftover_.clear();
  return true;
}

void OutputFolder::Abandon() {
  if (lock_ < 0) return;
  std::error_code ignored;
  // Keep an interrupted commit's list for the next command; drop everything else.
  if (!std::filesystem::exists(staging_ / kListName, ignored)) {
    std::filesystem::remove_all(staging_, ignored);
  }
  names_.clear();
}

// ---------------------------------------------------------------------------------------
// Contact sheets

ContactSheets::ContactSheets(int panel_width, int panel_height) {
  scale_ = std::min({kSheetScale, static_cast<double>(kSheetLargestCell) / std::max(panel_width, 1),
                     static_cast<double>(kSheetLargestCell) / std::max(panel_height, 1)});
  cell_width_ = std::max(1, static_cast<int>(panel_width * scale_));
  cell_height_ = static_cast<int>(panel_height * scale_) + kSheetLabel;
  columns_ = kSheetColumns;
  const int width = kSheetGap + columns_ * (cell_width_ + kSheetGap);
  const int row = cell_height_ + kSheetGap;
  rows_ = std::clamp(static_cast<int>(kSheetPixels / (static_cast<double>(width) * row)), 1,
                     (kCairoLargest - kSheetGap) / row);
}

std::string ContactSheets::FileName(int sheet) {
  return sheet <= 1 ? "contact_sheet.png" : "contact_sheet_" + std::to_string(sheet) + ".png";
}

Canvas ContactSheets::Add(const FrameShot& frame) {
  if (!sheet_.valid()) {
    sheet_ = Canvas(kSheetGap + columns_ * (cell_width_ + kSheetGap),
                    kSheetGap + rows_ * (cell_height_ + kSheetGap));
    cairo_t* context = cairo_create(sheet_.surface());
    cairo_set_source_rgb(context, 0.1, 0.1, 0.11);
    cairo_paint(context);
    cairo_destroy(context);
  }
  cairo_t* context = cairo_create(sheet_.surface());
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 12);
  const double x = kSheetGap + on_sheet_ % columns_ * (cell_width_ + kSheetGap);
  const double y = kSheetGap + on_sheet_ / columns_ * (cell_height_ + kSheetGap);
  char when[32];
  std::snprintf(when, sizeof when, "t = %.1f s", frame.time);
  std::string caption = when;
  if (!frame.phase.empty()) caption += "  |  " + frame.phase;
  if (!frame.label.empty()) caption += "  |  " + frame.label;
  cairo_set_source_rgb(context, 0.95, 0.9, 0.6);
  cairo_move_to(context, x + 2, y + 14);
  cairo_show_text(context, caption.c_str());
  cairo_translate(context, x, y + kSheetLabel);
  cairo_scale(context, scale_, scale_);
  cairo_set_source_surface(context, frame.canvas.surface(), 0, 0);
  // At half size, bilinear sampling lands halfway between pixels both ways: each cell pixel
  // is the mean of its four frame pixels, the very pixels cairo's default filter gives
  // there, at a fraction of its cost (which was most of what adding a frame cost).
  if (scale_ == kSheetScale) cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_BILINEAR);
  cairo_paint(context);
  cairo_destroy(context);
  return ++on_sheet_ == frames_per_sheet() ? Cut() : Canvas();
}

Canvas ContactSheets::TakeLast() { return on_sheet_ == 0 ? Canvas() : Cut(); }

Canvas ContactSheets::Cut() {
  const int columns = std::min(columns_, on_sheet_);
  const int rows = (on_sheet_ + columns_ - 1) / columns_;
  const int width = kSheetGap + columns * (cell_width_ + kSheetGap);
  const int height = kSheetGap + rows * (cell_height_ + kSheetGap);
  on_sheet_ = 0;
  Canvas sheet = std::move(sheet_);
  sheet_ = Canvas();
  if (width == sheet.width() && height == sheet.height()) return sheet;
  Canvas cut(width, height);
  cairo_t* context = cairo_create(cut.surface());
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context, sheet.surface(), 0, 0);
  cairo_paint(context);
  cairo_destroy(context);
  return cut;
}

// ---------------------------------------------------------------------------------------
// The run

PanelRun::PanelRun(Panel& panel, const Scenario& scenario, RunOptions options)
    : panel_(&panel), scenario_(&scenario), options_(std::move(options)) {
  rate_ = options_.rate > 0 ? options_.rate : scenario.rate;
  last_update_ = static_cast<uint64_t>(std::floor(scenario.EndTime() * rate_ + 1e-9));
  for (double time : options_.frame_times) frame_time_updates_.push_back(UpdateAt(time, rate_));
  std::sort(frame_time_updates_.begin(), frame_time_updates_.end());
}

PanelRun::~PanelRun() {
  mixer_.reset();
  if (trace_file_ != nullptr) std::fclose(trace_file_);
}

void PanelRun::Fail(std::string why) {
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
  if (options_.on_trace_line) options_.on_trace_line(line);
}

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
          mixer_ = std::make_unique<MixStream>(
              host.sound(), static_cast<uint32_t>(options_.audio_rate),
              [files](const MixBlock& block) { return files->Write(block); }, options_.stems);
        }
      }
    }
  }
  host.StartAll();
  host.ClearCalls();
  host.sound().ClearCalls();
  host.sound().ClearPlays();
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
  traced_names_ = TraceNames(traced_);
  for (size_t i = 0; i < traced_names_.size(); ++i) header += (i ? "," : "") + JsonString(traced_names_[i]);
  Emit(header + "],\"missing\":[" + missing + "]}");
}

void PanelRun::ApplyDueEvents(TraceUpdate& update, std::vector<std::string>& frame_labels) {
  PanelHost& host = panel_->host();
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
        // The gauge whose area or picture took it; an area outside the picture names its gauge.
        const ClickResult result = host.ClickPanel(event.x, event.y);
        if (result.gauge != nullptr) click.gauge = result.gauge->name();
        if (click.gauge.empty()) {
          Warn(scenario_->file + ":" + std::to_string(event.line) + ":" + std::to_string(event.column) +
               ": the click at (" + std::to_string(event.x) + "," + std::to_string(event.y) +
               ") hits no gauge");
        }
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
  if (mixer_ && !mixer_->Advance()) Fail((options_.out / "audio.wav").string() + ": " + mixer_->error());
  update.phase = phase_;
  update.keys.assign(host.key_events().begin() + static_cast<std::ptrdiff_t>(keys_before),
                     host.key_events().end());
  host.ClearKeyEvents();
  update.clips = TakeClipEvents();
  if (options_.on_heard) {
    for (const TraceClip& clip : update.clips) {
      if (clip.started) options_.on_heard({now, phase_, clip, host.variables()});
    }
  }
  Emit(TraceLine(update, traced_, traced_names_));
  // Nothing here reads the call logs; kept, they would grow with every update.
  host.ClearCalls();
  host.sound().ClearCalls();
  host.sound().ClearPlays();

  if (options_.frame_every > 0 && update_ % static_cast<uint64_t>(options_.frame_every) == 0) {
    frame_labels.push_back("");
  }
  if (std::binary_search(frame_time_updates_.begin(), frame_time_updates_.end(), update_)) {
    frame_labels.push_back("");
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
    clip.gauge = buffer ? GaugeOfBuffer(*buffer) : "";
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
  // One canvas serves every frame of the run.
  RenderPanelInto(canvas_, *panel_, options_.render);
  shot.canvas = canvas_.Share();
  ++frame_count_;
  if (output_.open()) {
    if (!pictures_) pictures_ = std::make_unique<PictureWriter>();
    pictures_->WriteFrame(shot.canvas, output_.Stage(shot.file));
    if (options_.contact_sheet) {
      if (!sheets_) sheets_ = std::make_unique<ContactSheets>(panel_->width(), panel_->height());
      Canvas full = sheets_->Add(shot);
      if (full.valid()) {
        pictures_->WritePicture(std::move(full), output_.Stage(ContactSheets::FileName(++sheets_written_)));
      }
    }
    if (std::string why = pictures_->failure(); !why.empty()) Fail(std::move(why));
  }
  if (options_.on_frame) options_.on_frame(shot);
}

bool PanelRun::Finish(std::string* error) {
  // The last sheet first: it is compressed while the mix and the trace are completed.
  if (sheets_ && failure_.empty()) {
    Canvas last = sheets_->TakeLast();
    if (last.valid()) {
      pictures_->WritePicture(std::move(last), output_.Stage(ContactSheets::FileName(++sheets_written_)));
    }
  }
  sheets_.reset();
  // The mix is completed before the gauges are killed, so clips still sounding at the end
  // of the run are heard to their end rather than cut off by the kill.
  std::string why;
  if (mixer_ && !mixer_->Finish()) Fail((options_.out / "audio.wav").string() + ": " + mixer_->error());
  mixer_.reset();
  if (audio_ && !audio_->Close(&why)) Fail(why);
  panel_->host().KillAll();
  panel_->host().ClearCalls();
  panel_->host().sound().ClearCalls();
  if (trace_file_ != nullptr) {
    if (std::ferror(trace_file_) || std::fclose(trace_file_) != 0) {
      Fail((options_.out / "trace.jsonl").string() + ": cannot write the trace");
    }
    trace_file_ = nullptr;
  }
  if (pictures_ && !pictures_->Finish(&why)) Fail(why);
  pictures_.reset();
  if (warnings_dropped_ > 0) {
    warnings_.push_back("... and " + std::to_string(warnings_dropped_) + " more warnings");
    warnings_dropped_ = 0;
  }
  if (output_.open()) {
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

bool PanelRun::RunAll(std::string* error) {
  Start();
  while (!done()) StepOnce();
  return Finish(error);
}

}  // namespace bench

namespace bench {

// The largest difference of one colour channel between two 0x00RRGGBB pixels.
static int ChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  }
  return worst;
}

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
      const int worst = ChannelDifference(a, b);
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

Canvas DifferenceImage(const Canvas& reference, const Canvas& actual, const CheckTolerance& tolerance) {
  Canvas image(reference.width(), reference.height());
  if (reference.width() != actual.width() || reference.height() != actual.height()) return image;
  cairo_surface_flush(image.surface());
  unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  for (int y = 0; y < reference.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < reference.width(); ++x) {
      const uint32_t a = reference.Pixel(x, y), b = actual.Pixel(x, y);
      const int worst = ChannelDifference(a, b);
      // Differences in red over a dim grey copy of the reference.
      const uint32_t grey = (((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF)) / 9;
      row[x] = worst > tolerance.channel ? 0xFF0000u : grey << 16 | grey << 8 | grey;
    }
  }
  cairo_surface_mark_dirty(image.surface());
  return image;
}

namespace {

constexpr size_t kLongestReferenceLine = size_t{1} << 20;
constexpr size_t kFramesNamed = 10;

// frame_NNNNN.png, as runs name their frames.
bool RunFrameName(const std::string& name) {
  if (!name.starts_with("frame_") || !name.ends_with(".png") || name.size() <= 10) return false;
  return std::all_of(name.begin() + 6, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string NameList(const std::vector<std::string>& names, uint64_t count) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  if (count > names.size()) text += ", and " + std::to_string(count - names.size()) + " more";
  return text;
}

}  // namespace

struct RunCheck::Reference {
  bool folder = false;
  std::filesystem::path trace_path;
  std::ifstream trace;
  uint64_t line = 0;
  std::string error;  // the comparison cannot go on
  TraceComparison lines;
  std::set<std::string> frames;  // reference frames this run has not made yet
  uint64_t compared = 0;
  std::vector<std::string> changed;
  uint64_t changed_count = 0;
  std::vector<std::string> missing;  // made by this run, not in the reference
  uint64_t missing_count = 0;
  std::vector<std::string> extra;    // in the reference only
  uint64_t extra_count = 0;
  OutputFolder* diffs = nullptr;
  bool finished = false;

  // The reference's next line; false at its end or on error.
  bool Next(std::string* text) {
    text->clear();
    if (!error.empty() || !trace.is_open()) return false;
    std::streambuf* buffer = trace.rdbuf();
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    ++line;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer->sbumpc()) {
      if (text->size() >= kLongestReferenceLine) {
        error = trace_path.string() + ":" + std::to_string(line) + ": longer than " +
                std::to_string(kLongestReferenceLine >> 20) + " MiB; not a trace";
        return false;
      }
      text->push_back(static_cast<char>(c));
    }
    return true;
  }
};

RunCheck::RunCheck(std::filesystem::path reference, CheckTolerance tolerance)
    : reference_(std::move(reference)), tolerance_(tolerance), state_(std::make_shared<Reference>()) {}

bool RunCheck::Open(RunOptions& options, OutputFolder* diffs, std::string* error) {
  Reference& state = *state_;
  std::error_code code;
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (std::filesystem::is_directory(reference_, code)) {
    state.folder = true;
    state.trace_path = reference_ / "trace.jsonl";
    for (const auto& entry : std::filesystem::directory_iterator(reference_, code)) {
      const std::string name = entry.path().filename().string();
      if (RunFrameName(name)) state.frames.insert(name);
    }
    if (code) return fail(reference_.string() + ": cannot list the folder: " + code.message());
  } else if (std::filesystem::exists(reference_, code)) {
    state.trace_path = reference_;
  } else {
    return fail(reference_.string() + ": no such reference folder or trace file");
  }
  if (!std::filesystem::is_regular_file(state.trace_path, code)) {
    return fail(state.trace_path.string() + ": no reference trace (not a plain file)");
  }
  state.trace.open(state.trace_path, std::ios::binary);
  if (!state.trace) return fail(state.trace_path.string() + ": cannot read the reference trace");
  state.diffs = diffs;
  auto shared = state_;
  const CheckTolerance tolerance = tolerance_;
  options.on_trace_line = [shared](const std::string& line) {
    std::string expected;
    if (shared->Next(&expected)) {
      shared->lines.Add(expected, line);
    } else if (shared->error.empty()) {
      shared->lines.AddActualOnly(line);
    }
  };
  options.on_frame = [shared, tolerance](const FrameShot& frame) {
    Reference& state = *shared;
    if (!state.folder || !state.error.empty()) return;
    if (state.frames.erase(frame.file) == 0) {
      if (state.missing.size() < kFramesNamed) state.missing.push_back(frame.file);
      ++state.missing_count;
      return;
    }
    const std::filesystem::path path = std::filesystem::path(state.trace_path).parent_path() / frame.file;
    std::string why;
    const Canvas stored = Canvas::FromPng(path.string(), &why);
    if (!stored.valid()) {
      state.error = why;
      return;
    }
    ++state.compared;
    const std::string difference = FirstFrameDifference(stored, frame.canvas, tolerance);
    if (difference.empty()) return;
    if (state.changed.size() < kFramesNamed) {
      char when[48];
      std::snprintf(when, sizeof when, " (t = %.9g s): ", frame.time);
      state.changed.push_back(frame.file + when + difference);
    }
    ++state.changed_count;
    if (state.diffs != nullptr && state.diffs->open() && stored.width() == frame.canvas.width() &&
        stored.height() == frame.canvas.height()) {
      const std::string name = "diff_" + frame.file;
      if (!DifferenceImage(stored, frame.canvas, tolerance).WritePng(state.diffs->Stage(name).string(), &why)) {
        state.error = why;
      }
    }
  };
  return true;
}

bool RunCheck::Finish(std::string* error) {
  Reference& state = *state_;
  if (!state.finished) {
    state.finished = true;
    for (std::string expected; state.Next(&expected);) state.lines.AddReferenceOnly(expected);
    for (const std::string& name : state.frames) {
      if (state.extra.size() < kFramesNamed) state.extra.push_back(name);
      ++state.extra_count;
    }
  }
  if (!state.error.empty()) {
    if (error) *error = state.error;
    return false;
  }
  return true;
}

bool RunCheck::differs() const {
  const Reference& state = *state_;
  return state.lines.differs() || state.changed_count > 0 || state.missing_count > 0 ||
         state.extra_count > 0;
}

std::string RunCheck::Report() const {
  const Reference& state = *state_;
  std::string text = state.lines.differs() ? state.lines.Summary()
                                           : "trace: all " + std::to_string(state.line) + " lines match";
  if (!state.folder) {
    text += "\nframes: not compared (the reference is a trace file)";
    return text;
  }
  text += "\nframes: " + std::to_string(state.compared) + " compared, " +
          std::to_string(state.changed_count) + " differ";
  for (const std::string& changed : state.changed) text += "\n  " + changed;
  if (state.changed_count > state.changed.size()) {
    text += "\n  and " + std::to_string(state.changed_count - state.changed.size()) + " more";
  }
  if (state.changed_count > 0 && state.diffs != nullptr && state.diffs->open()) {
    text += "\n  difference images (diff_frame_*.png) in " + state.diffs->folder().string();
  }
  if (state.missing_count > 0) {
    text += "\n  not in the reference: " + NameList(state.missing, state.missing_count);
  }
  if (state.extra_count > 0) {
    text += "\n  in the reference only: " + NameList(state.extra, state.extra_count);
  }
  return text;
}

}  // namespace bench
