#include "bench/view.h"

#include <SDL.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bench/areas.h"
#include "bench/audio_ring.h"
#include "bench/gauge_box.h"
#include "bench/panel_check.h"
#include "bench/panel_edit.h"
#include "bench/panel_file.h"
#include "bench/source_text.h"
#include "bench/variables.h"
#include "bench/view_script.h"
#include "bench/view_side_panel.h"
#include "bench/view_stats.h"

namespace bench {
namespace {

constexpr int kMaxScale = 8;
constexpr int kDeviceFrames = 256;      // ~12 ms at 22050: small, for a short click-to-sound
constexpr double kAudioMargin = 0.015;  // queued ahead of the device after an underrun
constexpr double kReloadPoll = 0.5;     // seconds between looks at the module files
const double kSpeeds[] = {0.5, 1.0, 4.0};

SDL_SystemCursor CursorFor(int code) {
  switch (code) {
    case 1:
    case 2: return SDL_SYSTEM_CURSOR_SIZENS;
    case 3:
    case 4: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 5: return SDL_SYSTEM_CURSOR_HAND;
    case 6: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 7: return SDL_SYSTEM_CURSOR_SIZEALL;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class Window {
 public:
  Window(const ViewOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), session_(options.session),
        render_(options.render) {
    scale_ = std::clamp(options.render.scale, 1, kMaxScale);
    render_.scale = scale_;
  }
  ~Window() {
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    for (auto& [code, cursor] : cursors_) SDL_FreeCursor(cursor);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  int Run();

 private:
  int PanelWidth() const { return session_.panel().width() * scale_; }
  int PanelHeight() const { return session_.panel().height() * scale_; }
  ViewWindowSize Wanted() const {
    return WindowSizeAt(session_.panel().width(), session_.panel().height(),
                        static_cast<int>(session_.inputs().size()), scale_);
  }
  int WantedWidth() const { return Wanted().width; }
  int WantedHeight() const { return Wanted().height; }
  // With no zoom asked for, the largest that fits the screen the window opens on; a zoom
  // asked for, at most that.
  void FitScreen();
  void SetScale(int scale);
  void FollowWindowSize();
  bool OpenAudio();
  // One update; `early` when it runs ahead of the schedule for a click.
  void Update(bool early = false);
  void Draw();
  std::vector<SDL_Rect> RedrawPanel(int window_width, int window_height);
  void DrawSide(cairo_t* context, int width, int height);
  void Handle(const SDL_Event& event);
  void HandleKey(const SDL_KeyboardEvent& key);
  void HandleMouse(int x, int y, bool press, uint32_t tick);
  void Hover(int x, int y);
  int RowAt(int x, int y, bool* on_slider) const;
  void SetFromSlider(int row, int x);
  void StepSelected(double steps);
  void Screenshot();
  // Shows the configuration's window at `index` of its list, as the simulator's window keys
  // open one, hidden or not.
  void ShowWindow(size_t index);
  void RunScript(double elapsed);
  // Synthetic mouse input, as the pointer gives it.
  void PushMotion(int x, int y);
  void PushButton(bool press, int x, int y);
  void PushClick(int x, int y);
  // A message shows on the status line until the pointer moves onto something else.
  void Message(std::string text) {
    message_ = std::move(text);
    message_fresh_ = true;
    dirty_ = true;
  }
  // Tells on the status line and the terminal what the latest update's clicks did and
  // which clips it started.
  void TellLatest();
  std::pair<double, double> Range(uint32_t token) const;

  // ---- edit mode
  // The [WindowNN] number of the window shown.
  int EditWindow() const;
  // The configuration's gauge number of a slot, or -1.
  int GaugeOf(const PanelSlot& slot) const;
  // The topmost slot whose picture holds panel point (x, y), or null.
  const PanelSlot* SlotAt(int x, int y) const;
  void EditPress(int x, int y);
  void EditRelease(int x, int y);
  // Whether the key is one of edit mode's.
  bool EditKey(SDL_Keycode code, bool shift, bool control);
  // Lays the window out again after an edit that succeeded; shows the error of one that did not.
  void Edited(bool done, const std::string& error);
  void SaveEdit();
  // Places a gauge of the module folder at the pointer; refused when no module provides it.
  void AddGauge(const std::string& label);
  // report's checks of the window shown, once its gauges have started, again after each edit.
  void CheckEdited();
  // report's problems of a gauge line: it overlaps another, it or a mouse area leaves the window.
  std::vector<std::string> ProblemsOf(int line) const;
  std::string EditStatus() const;
  void DrawEditOutlines(cairo_t* context);
  void PushDrag(int x1, int y1, int x2, int y2);
  // A script's edit, as the keys would make it; the script line is named when it cannot be.
  void ScriptEdit(const ScriptStep& step);
  // Selects a gauge of the window shown by gaugeNN, NAME or FILE!NAME; false when none is.
  bool SelectGauge(const std::string& wanted);

  const ViewOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  ViewSession session_;
  RenderOptions render_;
  int scale_ = 1;
  SDL_Window* window_ = nullptr;
  SDL_AudioDeviceID audio_ = 0;
  AudioRing ring_;
  size_t audio_margin_ = 0;
  std::map<int, SDL_Cursor*> cursors_;
  std::vector<ScriptStep> script_;
  size_t script_next_ = 0;

  bool running_ = true;
  bool paused_ = false;
  bool step_once_ = false;
  int speed_ = 1;  // index into kSpeeds
  bool dirty_ = true;
  bool full_ = true;  // the whole panel must be drawn again, not just the gauges that changed
  Canvas panel_canvas_;
  std::map<const GaugeInstance*, std::string> shown_;  // what each gauge showed when drawn
  std::string message_;
  bool message_fresh_ = false;  // shown over the hover text until the pointer moves on
  std::string hover_;
  std::string zoom_note_;  // how the opening zoom follows from the screen, for the opening line
  int screen_most_ = kMaxScale;  // the largest zoom whose window fits the screen
  int selected_ = 0;
  bool editing_ = false;
  std::string edit_text_;
  int dragging_row_ = -1;
  std::vector<uint32_t> click_ticks_;  // clicks on the panel since the last update

  std::optional<PanelEdit> edit_;  // with --edit
  bool edit_mode_ = false;
  int edit_gauge_ = -1;  // the selected gauge's number in the window shown
  std::vector<std::string> edit_problems_;
  bool problems_stale_ = true;
  bool adding_ = false;  // the typed text names a gauge to add, not a variable's value
  int pointer_x_ = 0, pointer_y_ = 0;  // panel pixels, where a new gauge goes
  struct Drag {
    bool active = false, corner = false;
    int from_x = 0, from_y = 0, to_x = 0, to_y = 0;  // window pixels
    PanelBox box;                                    // the gauge's picture at the press
  } drag_;

  ViewStats stats_;  // for --stats
};

void Window::FitScreen() {
  SDL_Rect usable{};
  const int display = 0;  // where SDL_WINDOWPOS_UNDEFINED opens the window
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
  screen_most_ = FittingZoom(session_.panel().width(), session_.panel().height(),
                             static_cast<int>(session_.inputs().size()), usable.w, usable.h, kMaxScale);
  const std::string screen = std::to_string(usable.w) + "x" + std::to_string(usable.h) + " screen";
  if (options_.fit_screen) {
    scale_ = screen_most_;
    zoom_note_ = ", the largest that fits the " + screen;
  } else if (scale_ > screen_most_) {
    // A window larger than the screen opens partly off it, its edges out of reach.
    zoom_note_ = ", as " + std::to_string(100 * scale_) + "% would not fit the " + screen;
    scale_ = screen_most_;
  }
  render_.scale = scale_;
}

void Window::SetScale(int scale) {
  scale = std::clamp(scale, 1, std::min(kMaxScale, screen_most_));
  if (scale == scale_) return;
  scale_ = scale;
  render_.scale = scale;
  SDL_SetWindowSize(window_, WantedWidth(), WantedHeight());
  dirty_ = full_ = true;
}

// The factor follows the window: the largest whole factor whose panel fits beside the
// side panel.
void Window::FollowWindowSize() {
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  const int fit_x = (width - kSideWidth) / std::max(session_.panel().width(), 1);
  const int fit_y = (height - kStatusHeight) / std::max(session_.panel().height(), 1);
  const int scale = std::clamp(std::min(fit_x, fit_y), 1, kMaxScale);
  if (scale != scale_) {
    scale_ = scale;
    render_.scale = scale;
  }
  dirty_ = full_ = true;
}

// The sound library SDL's ALSA driver loads prints its own errors to the terminal, eight
// lines of them when there is no sound card, before SDL fails and the window says "no sound"
// in its one line. Its error handler is set to one that says nothing, in the library SDL
// will load (the same one: a loaded library is loaded once), which stays loaded with it.
// Without the library there is nothing to silence.
void SayNothing(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                const char* /*format*/, ...) {}

void SilenceAlsaErrors() {
  using ErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                const char* format, ...);
  using SetErrorHandler = int (*)(ErrorHandler);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  const auto set = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(&SayNothing);
}

bool Window::OpenAudio() {
  SilenceAlsaErrors();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    err_ << "note: no sound: " << SDL_GetError() << "\n";
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(options_.session.audio_rate);
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kDeviceFrames;
  want.callback = &AudioRing::Callback;
  want.userdata = &ring_;
  audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (audio_ == 0) {
    err_ << "note: no sound: " << SDL_GetError() << "\n";
    return false;
  }
  ring_.device_seconds = static_cast<double>(have.samples) / have.freq;
  audio_margin_ = static_cast<size_t>(kAudioMargin * want.freq);
  SDL_PauseAudioDevice(audio_, 0);
  return true;
}

std::pair<double, double> Window::Range(uint32_t token) const {
  return SliderRange(token, session_.host().Variable(token));
}

void Window::Update(bool early) {
  session_.Step();
  ++stats_.updates_run;
  size_t first = 0;
  std::string error;
  const std::vector<float> chunk = session_.TakeAudio(&first, &error);
  if (!error.empty()) Message("sound: " + error);
  // Sound is heard at 1x only; other speeds would play it too fast or with gaps.
  if (audio_ != 0 && kSpeeds[speed_] == 1.0 && !chunk.empty()) {
    // An early update's sound comes on top of what the last one queued, which still plays.
    const uint64_t start = ring_.Push(chunk, audio_margin_, early ? chunk.size() : 0);
    if (!click_ticks_.empty() && !session_.clip_starts().empty()) {
      const auto clip_frame =
          static_cast<size_t>(std::llround(session_.clip_starts().front() * options_.session.audio_rate));
      std::lock_guard guard(ring_.lock);
      ring_.markers.emplace_back(start + (clip_frame - std::min(clip_frame, first)),
                                 click_ticks_.front());
    }
  }
  click_ticks_.clear();
  TellLatest();
  dirty_ = true;
}

void Window::TellLatest() {
  const TraceUpdate& latest = session_.latest();
  if (latest.clicks.empty() && latest.clips.empty()) return;
  char when[32];
  std::snprintf(when, sizeof when, "t %.2f s  ", latest.time);
  for (const TraceClick& click : latest.clicks) {
    const std::string text = DescribeClick(click);
    Message(text);
    out_ << when << text << "\n";
  }
  for (const TraceClip& clip : latest.clips) {
    if (!clip.started) continue;
    ++stats_.clips_started;
    out_ << when << "playing " << clip.clip << (clip.gauge.empty() ? "" : " (" + clip.gauge + ")")
         << (audio_ == 0 ? ", unheard: no sound device" : "") << "\n";
  }
  out_.flush();
}

int Window::RowAt(int x, int y, bool* on_slider) const {
  const int side_x = PanelWidth();
  if (x < side_x || y < kHeaderHeight) return -1;
  const int row = (y - kHeaderHeight) / kRowHeight;
  if (row >= static_cast<int>(session_.inputs().size())) return -1;
  if (on_slider) *on_slider = (y - kHeaderHeight) % kRowHeight >= kRowHeight - 12;
  return row;
}

void Window::SetFromSlider(int row, int x) {
  const uint32_t token = session_.inputs()[row];
  const auto [low, high] = Range(token);
  const double share = std::clamp((x - PanelWidth() - 10) / double(kSideWidth - 20), 0.0, 1.0);
  const KnownVariable* known = FindVariable(token);
  // Rounded to the step in the unit a person reads.
  double value = ToUnits(token, low + share * (high - low));
  if (known && known->step > 0) value = std::round(value / known->step) * known->step;
  session_.Set(token, FromUnits(token, value));
  dirty_ = true;
}

void Window::StepSelected(double steps) {
  if (session_.inputs().empty()) return;
  const uint32_t token = session_.inputs()[selected_];
  const KnownVariable* known = FindVariable(token);
  session_.Set(token, session_.Value(token) + FromUnits(token, steps * (known ? known->step : 1)));
  dirty_ = true;
}

void Window::HandleMouse(int x, int y, bool press, uint32_t tick) {
  if (!press) {
    dragging_row_ = -1;
    if (drag_.active) EditRelease(x, y);
    return;
  }
  if (edit_mode_ && x < PanelWidth() && y < PanelHeight()) {
    EditPress(x, y);
    return;
  }
  if (x < PanelWidth() && y < PanelHeight()) {
    const int panel_x = x / scale_, panel_y = y / scale_;
    session_.Click(panel_x, panel_y);
    click_ticks_.push_back(tick);
    // What it did is told once the update that takes it has run.
    Message("click at " + std::to_string(panel_x) + "," + std::to_string(panel_y) +
            (paused_ ? ": waits for the next update (paused; N runs one)" : ""));
    return;
  }
  bool on_slider = false;
  const int row = RowAt(x, y, &on_slider);
  if (row < 0) return;
  selected_ = row;
  editing_ = false;
  if (on_slider) {
    dragging_row_ = row;
    SetFromSlider(row, x);
  }
  dirty_ = true;
}

void Window::Hover(int x, int y) {
  std::string text;
  int cursor = -1;
  if (x < PanelWidth() && y < PanelHeight()) {
    pointer_x_ = x / scale_;
    pointer_y_ = y / scale_;
  }
  if (edit_mode_) {
    text = EditStatus();
    if (drag_.active) {
      drag_.to_x = x;
      drag_.to_y = y;
      dirty_ = true;
    }
  } else if (x < PanelWidth() && y < PanelHeight()) {
    const PanelHit hit = session_.host().HitPanel(x / scale_, y / scale_);
    if (hit.area != nullptr) {
      text = hit.gauge->name() + " area " + std::to_string(hit.area->child) + ": " +
             DescribeArea(*hit.area);
      cursor = hit.area->cursor;
    }
  }
  SDL_Cursor*& shape = cursors_[cursor];
  if (shape == nullptr) shape = SDL_CreateSystemCursor(CursorFor(cursor));
  if (shape != nullptr) SDL_SetCursor(shape);
  if (text != hover_) {
    hover_ = text;
    message_fresh_ = false;
    dirty_ = true;
  }
}

void Window::Screenshot() {
  const std::filesystem::path file = session_.NoteFrame("screenshot");
  std::string error;
  // A recording's frames are all at its one zoom, whatever the window shows now.
  RenderOptions recorded = render_;
  recorded.scale = session_.record_scale();
  const Canvas shot = options_.session.record.empty() || recorded.scale == scale_
                          ? panel_canvas_.Share()
                          : RenderPanel(session_.panel(), recorded);
  if (!shot.valid() || !shot.WritePng(file.string(), &error)) {
    Message("screenshot failed: " + error);
    return;
  }
  // Where it will be once the recording is committed.
  const std::string shown = options_.session.record.empty()
                                ? file.string()
                                : (options_.session.record / file.filename()).string();
  Message("wrote " + shown);
  out_ << "wrote " << shown << "\n";
}

void Window::ShowWindow(size_t index) {
  if (session_.window_count() == 0) {
    Message("a panel text has one window");
    return;
  }
  if (!session_.ShowWindow(index)) {
    Message("the panel has " + std::to_string(session_.window_count()) + " windows (Shift+1 to Shift+" +
            std::to_string(std::min<size_t>(session_.window_count(), 9)) + ", Tab)");
    return;
  }
  session_.PrepareAudio();
  shown_.clear();
  selected_ = 0;
  edit_gauge_ = -1;
  problems_stale_ = true;
  SDL_SetWindowSize(window_, WantedWidth(), WantedHeight());
  dirty_ = full_ = true;
  const std::string text = "showing " + session_.window_label() +
                           (options_.session.record.empty() ? "" : "; the recording starts over");
  Message(text);
  out_ << text << "\n";
}

void Window::HandleKey(const SDL_KeyboardEvent& key) {
  const SDL_Keycode code = key.keysym.sym;
  const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
  if (editing_) {
    if (adding_ && (code == SDLK_RETURN || code == SDLK_KP_ENTER || code == SDLK_ESCAPE)) {
      editing_ = adding_ = false;
      if (code != SDLK_ESCAPE) AddGauge(edit_text_);
    } else if (code == SDLK_RETURN || code == SDLK_KP_ENTER) {
      editing_ = false;
      // In the unit shown, or raw as raw:NUMBER.
      const uint32_t token = session_.inputs().empty() ? 0 : session_.inputs()[selected_];
      std::string error;
      const auto value = ParseValue(token, edit_text_, &error);
      if (value && !session_.inputs().empty()) {
        session_.Set(token, *value);
      } else {
        Message(error.empty() ? "no gauge reads a variable to set" : error);
      }
    } else if (code == SDLK_ESCAPE) {
      editing_ = false;
    } else if (code == SDLK_BACKSPACE && !edit_text_.empty()) {
      edit_text_.pop_back();
      if (adding_) Message(EditStatus());
    }
    dirty_ = true;
    return;
  }
  const int rows = static_cast<int>(session_.inputs().size());
  if (code == SDLK_e && edit_) {
    edit_mode_ = !edit_mode_;
    drag_.active = false;
    full_ = true;
    Message(edit_mode_ ? "edit mode: click a gauge to select it, drag to move, drag its corner "
                         "to size; E runs the panel"
                       : "run mode: clicks reach the gauges; E edits the layout");
    return;
  }
  if (edit_mode_ && EditKey(code, shift, (key.keysym.mod & KMOD_CTRL) != 0)) return;
  // Shift and a digit opens that window of the configuration, Tab the next (Shift: the one
  // before), as the simulator's window keys do.
  if (shift && code >= SDLK_1 && code <= SDLK_9) {
    ShowWindow(static_cast<size_t>(code - SDLK_1));
    return;
  }
  if (code == SDLK_TAB) {
    const size_t count = std::max<size_t>(session_.window_count(), 1);
    ShowWindow((session_.window_index() + (shift ? count - 1 : 1)) % count);
    return;
  }
  switch (code) {
    case SDLK_q:
    case SDLK_ESCAPE: running_ = false; break;
    case SDLK_m: render_.mouse_overlay = !render_.mouse_overlay; full_ = true; break;
    case SDLK_c: render_.calibration_overlay = !render_.calibration_overlay; full_ = true; break;
    case SDLK_v: render_.values_overlay = !render_.values_overlay; full_ = true; break;
    case SDLK_SPACE: paused_ = !paused_; break;
    case SDLK_n: if (paused_) step_once_ = true; break;
    case SDLK_1: speed_ = 0; break;
    case SDLK_2: speed_ = 1; break;
    case SDLK_3: speed_ = 2; break;
    case SDLK_r:
      session_.Restart();
      session_.PrepareAudio();
      full_ = true;
      Message("restarted");
      break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: SetScale(scale_ + 1); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: SetScale(scale_ - 1); break;
    case SDLK_s:
    case SDLK_F12: Screenshot(); break;
    case SDLK_UP: if (rows > 0) selected_ = (selected_ + rows - 1) % rows; break;
    case SDLK_DOWN: if (rows > 0) selected_ = (selected_ + 1) % rows; break;
    case SDLK_LEFT: StepSelected(shift ? -10 : -1); break;
    case SDLK_RIGHT: StepSelected(shift ? 10 : 1); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      if (rows > 0) {
        editing_ = true;
        edit_text_.clear();
      }
      break;
    default: return;
  }
  dirty_ = true;
}

void Window::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: running_ = false; break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) FollowWindowSize();
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) dirty_ = full_ = true;
      break;
    case SDL_KEYDOWN: HandleKey(event.key); break;
    case SDL_TEXTINPUT:
      if (editing_) {
        edit_text_ += event.text.text;
        dirty_ = true;
        if (adding_) Message(EditStatus());
      }
      break;
    case SDL_MOUSEMOTION:
      Hover(event.motion.x, event.motion.y);
      if (dragging_row_ >= 0 && dragging_row_ < static_cast<int>(session_.inputs().size())) {
        SetFromSlider(dragging_row_, event.motion.x);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) {
        HandleMouse(event.button.x, event.button.y, event.type == SDL_MOUSEBUTTONDOWN,
                    event.button.timestamp);
      }
      break;
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      const int row = RowAt(x, y, nullptr);
      if (row >= 0) {
        selected_ = row;
        StepSelected(event.wheel.y);
      }
      break;
    }
    default: break;
  }
}

void Window::PushMotion(int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = SDL_GetWindowID(window_);
  event.motion.x = x;
  event.motion.y = y;
  event.motion.timestamp = SDL_GetTicks();
  SDL_PushEvent(&event);
}

void Window::PushButton(bool press, int x, int y) {
  SDL_Event event{};
  event.type = press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = SDL_GetWindowID(window_);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = press ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  event.button.timestamp = SDL_GetTicks();
  SDL_PushEvent(&event);
}

void Window::PushClick(int x, int y) {
  PushMotion(x, y);
  PushButton(true, x, y);
  PushButton(false, x, y);
}

void Window::RunScript(double elapsed) {
  const uint32_t window_id = SDL_GetWindowID(window_);
  while (script_next_ < script_.size() && script_[script_next_].time <= elapsed) {
    const ScriptStep& step = script_[script_next_++];
    SDL_Event event{};
    switch (step.action) {
      case ScriptAction::kClick:
        PushClick(step.x * scale_ + scale_ / 2, step.y * scale_ + scale_ / 2);
        break;
      case ScriptAction::kMove:
        PushMotion(step.x * scale_ + scale_ / 2, step.y * scale_ + scale_ / 2);
        break;
      case ScriptAction::kKey:
      case ScriptAction::kScreenshot: {
        const SDL_Keycode code = step.action == ScriptAction::kScreenshot
                                     ? SDLK_F12
                                     : SDL_GetKeyFromName(step.text.c_str());
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
          event = {};
          event.type = type;
          event.key.windowID = window_id;
          event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
          event.key.keysym.sym = code;
          event.key.keysym.scancode = SDL_GetScancodeFromKey(code);
          SDL_PushEvent(&event);
        }
        break;
      }
      case ScriptAction::kText:
        event.type = SDL_TEXTINPUT;
        event.text.windowID = window_id;
        std::snprintf(event.text.text, sizeof event.text.text, "%s", step.text.c_str());
        SDL_PushEvent(&event);
        break;
      case ScriptAction::kDrag:
        PushDrag(step.numbers[0], step.numbers[1], step.numbers[2], step.numbers[3]);
        break;
      case ScriptAction::kSize:
      case ScriptAction::kNudge:
      case ScriptAction::kUndo:
      case ScriptAction::kRedo:
      case ScriptAction::kSave:
        ScriptEdit(step);
        break;
      case ScriptAction::kSelect: {
        if (edit_mode_ && SelectGauge(step.text)) break;
        const auto token = VariableToken(step.text);
        const auto& inputs = session_.inputs();
        const auto found = token ? std::find(inputs.begin(), inputs.end(), *token) : inputs.end();
        if (found == inputs.end()) {
          err_ << "script line " << step.line << ": no row for " << step.text << "\n";
          break;
        }
        const int row = static_cast<int>(found - inputs.begin());
        PushClick(PanelWidth() + 20, kHeaderHeight + row * kRowHeight + 8);
        break;
      }
      case ScriptAction::kQuit:
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
        break;
    }
  }
}

// Draws again what changed in the panel's picture; returns the window rectangles to copy.
std::vector<SDL_Rect> Window::RedrawPanel(int window_width, int window_height) {
  // Only the gauges whose elements changed are drawn again, unless an overlay (whose labels
  // may lie anywhere) is on or the picture as a whole changed.
  const bool overlays =
      render_.mouse_overlay || render_.calibration_overlay || render_.values_overlay;
  std::vector<SDL_Rect> changed;
  if (full_ || overlays || !panel_canvas_.valid() || panel_canvas_.width() != PanelWidth() ||
      panel_canvas_.height() != PanelHeight()) {
    panel_canvas_ = RenderPanel(session_.panel(), render_);
    shown_.clear();
    changed.push_back({0, 0, window_width, window_height});
  }
  cairo_t* panel_context = cairo_create(panel_canvas_.surface());
  cairo_scale(panel_context, scale_, scale_);
  for (const PanelSlot& slot : session_.panel().slots()) {
    if (slot.gauge == nullptr) continue;
    std::string now;
    for (const ElementState& element : slot.gauge->elements()) {
      now.append(reinterpret_cast<const char*>(&element.value), sizeof element.value);
      now += static_cast<char>(element.state);
      now += element.hidden() ? 'h' : 's';
      now += element.text();
      now += '\0';
    }
    std::string& before = shown_[slot.gauge];
    if (before == now) continue;
    const bool first = before.empty();
    before = std::move(now);
    if (first && !changed.empty()) continue;  // drawn in full just now
    const PanelBox box = PictureBox(*slot.gauge);
    cairo_save(panel_context);
    cairo_rectangle(panel_context, box.x, box.y, box.width, box.height);
    cairo_clip(panel_context);
    DrawPanel(panel_context, session_.panel(), render_);
    cairo_restore(panel_context);
    changed.push_back({box.x * scale_, box.y * scale_, box.width * scale_, box.height * scale_});
  }
  cairo_destroy(panel_context);
  full_ = false;
  return changed;
}

// The side panel and the status line, drawn every time: they are small.
void Window::DrawSide(cairo_t* context, int width, int height) {
  cairo_set_source_rgb(context, 0.1, 0.1, 0.11);
  cairo_rectangle(context, PanelWidth(), 0, width - PanelWidth(), height);
  cairo_rectangle(context, 0, height - kStatusHeight, width, kStatusHeight);
  cairo_fill(context);

  std::vector<SideRow> rows;
  for (uint32_t token : session_.inputs()) {
    const auto [low, high] = Range(token);
    rows.push_back({.token = token, .value = session_.Value(token), .low = low, .high = high});
  }
  DrawSidePanel(context, PanelWidth(), rows, selected_,
                editing_ && !adding_ ? &edit_text_ : nullptr);

  // The latest message until the pointer moves onto something else, then what lies under
  // the pointer; at the right what plays and the clock.
  SessionStatus status{.window = session_.window_label(),
                       .time = session_.time(),
                       .speed = kSpeeds[speed_],
                       .paused = paused_,
                       .zoom = scale_,
                       .scenario = session_.playing_scenario(),
                       .phase = session_.phase(),
                       .recording = !options_.session.record.empty()};
  for (const TraceClip& clip : session_.playing()) status.playing.push_back(clip.clip);
  const bool message = message_fresh_ || hover_.empty();
  DrawStatusLine(context, width, height, message ? message_ : hover_, StatusText(status));
}

void Window::Draw() {
  const double cpu_before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) return;
  // The outlines of edit mode lie over the panel: it is drawn whole under them.
  if (edit_mode_) {
    full_ = true;
    if (problems_stale_) {
      CheckEdited();
      if (!problems_stale_ && !message_.empty() && message_fresh_) message_ = EditStatus();
    }
  }
  std::vector<SDL_Rect> changed = RedrawPanel(target->w, target->h);

  // Cairo draws straight into the window's pixels when they are laid out as its own RGB24;
  // otherwise into a picture that SDL then converts.
  const bool direct = target->format->format == SDL_PIXELFORMAT_RGB888 ||
                      target->format->format == SDL_PIXELFORMAT_ARGB8888;
  Canvas frame;
  cairo_surface_t* surface = nullptr;
  if (direct) {
    SDL_LockSurface(target);
    surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(target->pixels),
                                                  CAIRO_FORMAT_RGB24, target->w, target->h,
                                                  target->pitch);
  } else {
    frame = Canvas(target->w, target->h);
    surface = cairo_surface_reference(frame.surface());
    changed = {{0, 0, target->w, target->h}};
  }
  cairo_t* context = cairo_create(surface);
  const bool whole = !changed.empty() && changed[0].w == target->w && changed[0].h == target->h;
  if (whole) {
    cairo_set_source_rgb(context, 0.1, 0.1, 0.11);
    cairo_paint(context);
  }
  cairo_set_source_surface(context, panel_canvas_.surface(), 0, 0);
  for (const SDL_Rect& rect : changed) cairo_rectangle(context, rect.x, rect.y, rect.w, rect.h);
  cairo_fill(context);
  if (edit_mode_) DrawEditOutlines(context);
  DrawSide(context, target->w, target->h);
  changed.push_back({PanelWidth(), 0, std::max(target->w - PanelWidth(), 0), target->h});
  changed.push_back({0, target->h - kStatusHeight, target->w, kStatusHeight});
  cairo_destroy(context);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (direct) {
    SDL_UnlockSurface(target);
  } else {
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(frame.surface()), frame.width(), frame.height(), 32,
        cairo_image_surface_get_stride(frame.surface()), SDL_PIXELFORMAT_RGB888);
    if (source != nullptr) {
      SDL_BlitSurface(source, nullptr, target, nullptr);
      SDL_FreeSurface(source);
    }
  }
  if (whole) {
    SDL_UpdateWindowSurface(window_);
  } else {
    SDL_UpdateWindowSurfaceRects(window_, changed.data(), static_cast<int>(changed.size()));
  }
  stats_.draw_cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
  ++stats_.draws;
  dirty_ = false;
}

int Window::Run() {
  if (!options_.script.empty()) {
    SourceError error;
    auto script = LoadViewScript(options_.script, &error);
    if (!script) {
      err_ << error.Text() << "\n";
      return 2;
    }
    // A misspelt key would press nothing, without a word: refuse the script instead.
    for (const ScriptStep& step : *script) {
      if (step.action == ScriptAction::kKey && SDL_GetKeyFromName(step.text.c_str()) == SDLK_UNKNOWN) {
        err_ << options_.script << ":" << step.line << ": unknown key name '" << step.text
             << "' (SDL key names: a, space, Return, Escape, F12, Left, ...)\n";
        return 2;
      }
    }
    script_ = std::move(*script);
  }
  if (!options_.edit_file.empty()) {
    SourceError error;
    edit_ = PanelEdit::Open(options_.edit_file, &error);
    if (!edit_) {
      err_ << error.Text() << "\n";
      return 2;
    }
    edit_mode_ = options_.edit;
  }
  // A recording that cannot be kept is refused now, before any of the session is lost.
  if (!session_.failure().empty()) {
    err_ << "panelbench view: cannot record: " << session_.failure() << "\n";
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0') &&
      (driver == nullptr || *driver == '\0')) {
    err_ << "panelbench view: no display (DISPLAY is not set); run it on a desktop or under Xvfb\n";
    return 1;
  }
  // The window's pixels go to the X server as they are; a GL texture path would add a
  // software renderer's work on machines without a GPU.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    err_ << "panelbench view: no display: " << SDL_GetError() << "\n";
    return 1;
  }
  FitScreen();
  session_.SetRecordScale(scale_);
  window_ = SDL_CreateWindow("panelbench view", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             WantedWidth(), WantedHeight(), SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    err_ << "panelbench view: cannot open a window: " << SDL_GetError() << "\n";
    return 1;
  }
  OpenAudio();
  session_.PrepareAudio();
  SDL_StartTextInput();
  out_ << "panelbench view: " << session_.panel().GaugeNames().size() << " gauges, "
       << session_.inputs().size() << " variables; zoom " << 100 * scale_ << "%"
       << zoom_note_
       << "; Q quits\n";
  out_.flush();

  const double opened = Seconds();
  const double cpu_opened = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  double next_update = opened;
  double next_reload = opened + kReloadPoll;
  while (running_) {
    const double now = Seconds();
    RunScript(now - opened);
    const double wait = paused_ ? 0.05 : std::max(0.0, next_update - now);
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(wait * 1000)))) {
      Handle(event);
      while (running_ && SDL_PollEvent(&event)) Handle(event);
    }
    if (!running_) break;
    const double period = 1.0 / (session_.rate() * kSpeeds[speed_]);
    const double later = Seconds();
    // A click on the panel runs the next update at once, rather than at its time, so that
    // its sound is heard without waiting; the updates after it keep their times.
    if (!paused_ && !click_ticks_.empty() && next_update > later) {
      Update(true);
      next_update += period;
    }
    if (paused_) {
      next_update = later;
      if (step_once_) Update();
      step_once_ = false;
    } else {
      // Behind by more than a few updates (the machine was busy): drop them, keep the pace.
      if (later - next_update > 0.25) next_update = later;
      while (later >= next_update) {
        Update();
        next_update += period;
      }
    }
    if (later >= next_reload) {
      next_reload = later + kReloadPoll;
      const auto reloaded = session_.ReloadChanged();
      if (!reloaded.empty()) {
        session_.PrepareAudio();
        full_ = true;
        problems_stale_ = true;
        std::string names;
        for (const auto& name : reloaded) names += (names.empty() ? "" : ", ") + name;
        Message("reloaded " + names + "; variables kept");
        out_ << "reloaded " << names << "\n";
        out_.flush();
      }
    }
    if (dirty_) Draw();
  }

  const double wall = Seconds() - opened;
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_opened;
  if (audio_ != 0) SDL_PauseAudioDevice(audio_, 1);
  std::string error;
  if (!session_.Finish(&error)) {
    err_ << error << "\n";
    return 1;
  }
  if (!options_.session.record.empty()) {
    for (const char* name : {"recording.scn", "trace.jsonl", "audio.wav"}) {
      out_ << "wrote " << (options_.session.record / name).string() << "\n";
    }
  }
  if (options_.stats) {
    std::vector<double> latencies;
    {
      std::lock_guard guard(ring_.lock);
      latencies = ring_.latencies_ms;
      stats_.breaks = ring_.breaks;
      stats_.dropped = ring_.dropped;
    }
    stats_.device = audio_ != 0;
    out_ << stats_.Text(wall, cpu, scale_, std::move(latencies));
  }
  return 0;
}

int Window::EditWindow() const {
  const auto& windows = options_.session.windows;
  return windows.empty() ? -1 : windows[session_.window_index()].number;
}

int Window::GaugeOf(const PanelSlot& slot) const {
  for (const ConfigWindow& window : edit_->config().windows) {
    if (window.number != EditWindow()) continue;
    for (const ConfigGauge& gauge : window.gauges) {
      if (gauge.line == slot.placement.line) return gauge.number;
    }
  }
  return -1;
}

const PanelSlot* Window::SlotAt(int x, int y) const {
  const PanelSlot* found = nullptr;
  for (const PanelSlot& slot : session_.panel().slots()) {
    const PanelBox box = slot.gauge ? PictureBox(*slot.gauge)
                                    : PanelBox{slot.placement.x, slot.placement.y,
                                               slot.placement.width, slot.placement.height};
    if (x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height) found = &slot;
  }
  return found;
}

void Window::EditPress(int x, int y) {
  const PanelSlot* slot = SlotAt(x / scale_, y / scale_);
  edit_gauge_ = slot ? GaugeOf(*slot) : -1;
  dirty_ = true;
  if (edit_gauge_ < 0) {
    Message("no gauge there");
    return;
  }
  const PanelBox box = slot->gauge ? PictureBox(*slot->gauge)
                                   : PanelBox{slot->placement.x, slot->placement.y,
                                              slot->placement.width, slot->placement.height};
  // The bottom-right corner sizes the gauge: a few window pixels of grip, whatever the zoom.
  const int grip = 6;
  drag_ = {.active = true,
           .corner = x >= (box.x + box.width) * scale_ - grip && y >= (box.y + box.height) * scale_ - grip,
           .from_x = x, .from_y = y, .to_x = x, .to_y = y, .box = box};
  Message(EditStatus());
}

void Window::EditRelease(int x, int y) {
  drag_.active = false;
  const int dx = static_cast<int>(std::lround(static_cast<double>(x - drag_.from_x) / scale_));
  const int dy = static_cast<int>(std::lround(static_cast<double>(y - drag_.from_y) / scale_));
  if ((dx == 0 && dy == 0) || edit_gauge_ < 0) {
    dirty_ = true;
    return;
  }
  std::string error;
  const ConfigGauge* gauge = edit_->Gauge(EditWindow(), edit_gauge_);
  if (!gauge) return;
  const bool done = drag_.corner
                        ? edit_->Resize(EditWindow(), edit_gauge_, std::max(1, drag_.box.width + dx),
                                        std::max(1, drag_.box.height + dy), &error)
                        : edit_->Move(EditWindow(), edit_gauge_, gauge->x + dx, gauge->y + dy, &error);
  Edited(done, error);
}

bool Window::EditKey(SDL_Keycode code, bool shift, bool control) {
  const int window = EditWindow();
  const ConfigGauge* gauge = edit_gauge_ >= 0 ? edit_->Gauge(window, edit_gauge_) : nullptr;
  const int step = shift ? 10 : 1;
  std::string error;
  const auto nudge = [&](int dx, int dy) {
    if (gauge) Edited(edit_->Move(window, gauge->number, gauge->x + dx, gauge->y + dy, &error), error);
  };
  switch (code) {
    case SDLK_LEFT: nudge(-step, 0); break;
    case SDLK_RIGHT: nudge(step, 0); break;
    case SDLK_UP: nudge(0, -step); break;
    case SDLK_DOWN: nudge(0, step); break;
    case SDLK_w:
      if (gauge) Edited(edit_->ResetSize(window, gauge->number, &error), error);
      break;
    case SDLK_DELETE:
      if (gauge) {
        Edited(edit_->Delete(window, gauge->number, &error), error);
        edit_gauge_ = -1;
      }
      break;
    case SDLK_INSERT:
      editing_ = adding_ = true;
      edit_text_.clear();
      Message(EditStatus());
      break;
    case SDLK_z: Edited(edit_->Undo(), "nothing to undo"); break;
    case SDLK_y: Edited(edit_->Redo(), "nothing to redo"); break;
    case SDLK_s:
      if (!control) return false;
      SaveEdit();
      break;
    default: return false;
  }
  dirty_ = true;
  return true;
}

void Window::Edited(bool done, const std::string& error) {
  dirty_ = true;
  if (!done) {
    Message(error);
    return;
  }
  const ViewPanelWindow& shown = options_.session.windows[session_.window_index()];
  for (const ConfigWindow& window : edit_->config().windows) {
    if (window.number != shown.number) continue;
    PanelLayout layout = WindowLayout(edit_->config(), window);
    // The window's size and background are not edited: as it opened.
    layout.width = shown.layout.width;
    layout.height = shown.layout.height;
    layout.background = shown.layout.background;
    session_.ReplaceLayout(std::move(layout));
    session_.PrepareAudio();
  }
  shown_.clear();
  full_ = true;
  problems_stale_ = true;
  Message(EditStatus());
}

void Window::AddGauge(const std::string& label) {
  std::string error;
  const auto number = edit_->Add(EditWindow(), label, pointer_x_, pointer_y_, &error);
  if (!number) {
    Message(error);
    return;
  }
  Edited(true, "");
  // The panel loads it as the simulator would; one no module provides is not placed.
  const ConfigGauge* gauge = edit_->Gauge(EditWindow(), *number);
  for (const PanelSlot& slot : session_.panel().slots()) {
    if (gauge && slot.placement.line == gauge->line && !slot.gauge) {
      const std::string why = slot.error;
      edit_->Undo();
      edit_->ForgetRedo();
      Edited(true, "");
      Message("not added: " + label + ": " + why);
      return;
    }
  }
  edit_gauge_ = *number;
  Message(EditStatus());
}

void Window::SaveEdit() {
  std::string error;
  if (!edit_->Save(false, &error)) {
    Message("not saved: " + error);
    err_ << "not saved: " << error << "\n";
    return;
  }
  Message("saved " + options_.edit_file + " (the previous file is kept as " + edit_->backup() + ")");
  out_ << "saved " << options_.edit_file << "\n";
  out_.flush();
}

void Window::CheckEdited() {
  if (!problems_stale_ || session_.updates() == 0) return;
  problems_stale_ = false;
  edit_problems_ = CheckPanel(session_.panel(), session_.panel().layout(), options_.session.modules);
}

std::vector<std::string> Window::ProblemsOf(int line) const {
  const std::string at = session_.panel().layout().file + ":" + std::to_string(line) + ": ";
  const std::string other = "(line " + std::to_string(line) + ")";
  std::vector<std::string> problems;
  for (const std::string& problem : edit_problems_) {
    if (problem.starts_with(at)) {
      problems.push_back(problem.substr(at.size()));
    } else if (problem.ends_with(other)) {
      problems.push_back(problem.substr(problem.find(": ") + 2));
    }
  }
  return problems;
}

std::string Window::EditStatus() const {
  if (adding_) {
    return "add at " + std::to_string(pointer_x_) + "," + std::to_string(pointer_y_) +
           ": type FILE!NAME and Enter (Escape: none): " + edit_text_ + "_";
  }
  if (edit_gauge_ < 0) return "edit mode: click a gauge to select it; E runs the panel";
  std::string line = edit_->GaugeLine(EditWindow(), edit_gauge_);
  if (edit_->Edited()) line += "  [not saved]";
  const ConfigGauge* gauge = edit_->Gauge(EditWindow(), edit_gauge_);
  const std::vector<std::string> problems = gauge ? ProblemsOf(gauge->line) : std::vector<std::string>{};
  if (!problems.empty()) line += "  " + Shown(problems.front(), 120);
  if (problems.size() > 1) line += " (+" + std::to_string(problems.size() - 1) + " more)";
  return line;
}

void Window::DrawEditOutlines(cairo_t* context) {
  cairo_save(context);
  cairo_set_line_width(context, 2);
  const auto outline = [&](const PanelBox& box) {
    cairo_rectangle(context, box.x * scale_ + 1, box.y * scale_ + 1, box.width * scale_ - 2,
                    box.height * scale_ - 2);
    cairo_stroke(context);
  };
  cairo_set_source_rgb(context, 1.0, 0.55, 0.0);  // the warning colour
  for (const PanelSlot& slot : session_.panel().slots()) {
    if (slot.gauge && !ProblemsOf(slot.placement.line).empty()) outline(PictureBox(*slot.gauge));
  }
  for (const PanelSlot& slot : session_.panel().slots()) {
    if (!slot.gauge || GaugeOf(slot) != edit_gauge_) continue;
    cairo_set_source_rgb(context, 0.2, 0.8, 1.0);
    PanelBox box = PictureBox(*slot.gauge);
    if (drag_.active) {
      // Where the drag would put it.
      const int dx = static_cast<int>(std::lround(static_cast<double>(drag_.to_x - drag_.from_x) / scale_));
      const int dy = static_cast<int>(std::lround(static_cast<double>(drag_.to_y - drag_.from_y) / scale_));
      if (drag_.corner) {
        box.width = std::max(1, box.width + dx);
        box.height = std::max(1, box.height + dy);
      } else {
        box.x += dx;
        box.y += dy;
      }
    }
    outline(box);
  }
  cairo_restore(context);
}

void Window::ScriptEdit(const ScriptStep& step) {
  const auto fail = [&](const std::string& why) {
    err_ << options_.script << ":" << step.line << ": " << why << "\n";
  };
  if (!edit_mode_) return fail("an edit needs edit mode (view --edit, or E)");
  const int window = EditWindow();
  const ConfigGauge* gauge = edit_gauge_ >= 0 ? edit_->Gauge(window, edit_gauge_) : nullptr;
  std::string error;
  bool done = true;
  switch (step.action) {
    case ScriptAction::kSize:
    case ScriptAction::kNudge:
      if (!gauge) return fail("select a gauge first");
      done = step.action == ScriptAction::kSize
                 ? edit_->Resize(window, gauge->number, step.numbers[0], step.numbers[1], &error)
                 : edit_->Move(window, gauge->number, gauge->x + step.numbers[0],
                               gauge->y + step.numbers[1], &error);
      break;
    case ScriptAction::kUndo: done = edit_->Undo(); error = "nothing to undo"; break;
    case ScriptAction::kRedo: done = edit_->Redo(); error = "nothing to redo"; break;
    case ScriptAction::kSave: SaveEdit(); return;
    default: return;
  }
  if (!done) fail(error);
  Edited(done, error);
}

bool Window::SelectGauge(const std::string& wanted) {
  const std::string lower = LowerCase(wanted);
  for (const ConfigWindow& window : edit_->config().windows) {
    if (window.number != EditWindow()) continue;
    for (const ConfigGauge& gauge : window.gauges) {
      const auto number = lower.starts_with("gauge")
                              ? ParseInteger(lower.substr(5), 0, kLargestConfigNumber)
                              : std::nullopt;
      if ((number && *number == gauge.number) || LowerCase(gauge.name) == lower ||
          LowerCase(gauge.Label()) == lower) {
        edit_gauge_ = gauge.number;
        Message(EditStatus());
        return true;
      }
    }
  }
  return false;
}

// A press at one point, the pointer moved to another, and a release there, as a hand drags.
void Window::PushDrag(int x1, int y1, int x2, int y2) {
  PushMotion(x1, y1);
  PushButton(true, x1, y1);
  PushMotion(x2, y2);
  PushButton(false, x2, y2);
}

}  // namespace

int RunView(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  Window window(options, out, err);
  return window.Run();
}

}  // namespace bench
