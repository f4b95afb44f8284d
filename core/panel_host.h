// The panel host core: loads gauges, implements the panel services, keeps the element
// tree of every gauge, binds variables, dispatches clicks and records every call.
//
// The host reads every record once, at the module's layout, into its own model (elements,
// mouse areas) and keeps pointers only to the fields a gauge changes while it runs (image
// flags, variable values, text). Native and 32-bit modules are served the same way.
//
// One PanelHost is active at a time; it is the one the services and the host-supplied
// platform functions act on. All of it runs on one thread, as the gauges expect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmap.h"
#include "core/checks.h"
#include "core/gauge_description.h"
#include "core/module.h"
#include "core/mouse_areas.h"
#include "core/routine.h"
#include "core/sound_device.h"
#include "frame/records.h"

namespace core {

class GaugeInstance;

// One call a gauge made into the host, in order. Records are named by their module address.
// The names point at the gauge's own name and at constant text, so recording a call copies
// no string.
struct CallRecord {
  std::string_view gauge;      // gauge name
  std::string_view operation;  // service or platform function name
  uint64_t argument = 0;   // install/generate argument, key event id, token
  uint64_t first = 0;      // root, list or variable
  uint64_t second = 0;     // gauge header
  uint64_t third = 0;      // image address of InstallMouseRects
};

struct KeyEvent {
  uint32_t event = 0;
  uint32_t value = 0;
  uint64_t update = 0;  // the host's update count when it was sent
  bool from_handler = false;  // sent by a gauge's handler, not by the host for a rectangle
};

// A breach of the gauge contract, or the fault that stopped a gauge: the check it failed
// (core/checks.h), the gauge, the routine of it that was running, and a message naming what
// was found, with its values, and the likely bug. Reports and tests tell breaches apart by
// their check, never by the message.
struct Violation {
  Check check = Check::kServiceCaller;
  std::string gauge;
  Routine routine = Routine::kNone;
  std::string what;
  std::string_view id() const { return CheckId(check); }
};

// The host's image record; the root's image field holds its module address. Gauges pass
// that address plus 4 to InstallMouseRects, so it is at least 8 bytes and lives with its
// gauge, in memory the module can reach.
struct ImageRecord {
  uint32_t tag = 0x474D4952;  // "RIMG"
  uint32_t mouse_anchor = 0;
};

// One calibration point of a needle, as the host read it.
struct CalibrationPoint {
  int32_t x = 0, y = 0;
  double value = 0;
};

// How a string element is drawn, as the host read it.
struct TextStyle {
  int32_t width = 0, height = 0;
  uint32_t text_colour = 0, background_colour = 0, highlight_colour = 0;
  std::string font_face;
  int32_t font_weight = 0;
  int32_t charset = 0;
  uint32_t format_flags = 0;
  int32_t max_chars = 0;
};

// The host's view of one display element of a gauge.
struct ElementState {
  uint64_t address = 0;            // the record's address in the module
  int depth = 0;                   // 0 for the root, 1 for its next list
  int32_t element_kind = 0;
  int32_t resource_id = 0;
  int32_t x = 0, y = 0;            // gauge pixels
  int32_t offset_x = 0, offset_y = 0;
  // Needles
  int32_t reference_x = 0, reference_y = 0;
  std::vector<CalibrationPoint> calibration;
  // Strings
  TextStyle style;
  // Icons
  uint32_t state_count = 0;

  // What the host keeps while the gauge runs.
  std::vector<Image> images;       // one per state (icons), else one
  double value = 0;                // needle value, icon value; for strings the value callback's result
  int state = 0;                   // icon state shown
  // The variables the element's callbacks looked up, first read first, each with the value
  // it had at its latest look-up: where a value that a callback computes really comes from.
  struct CallbackRead {
    uint32_t token = 0;
    double value = 0;
  };
  static constexpr size_t kMostCallbackReads = 8;
  std::vector<CallbackRead> callback_reads;

  int32_t kind() const { return element_kind; }
  uint32_t image_flags() const { return *flags_; }
  void set_image_flags(uint32_t flags) { *flags_ = flags; }
  bool hidden() const { return (image_flags() & kHiddenFlag) != 0; }
  // The element's variables: one for needles and icons, three for strings.
  int source_count() const { return source_count_; }
  ModuleVar& source(int index = 0) const { return *sources_[index]; }
  double source_value(int index = 0) const { return sources_[index]->value; }
  // The value shown comes from a callback of the gauge rather than from the source itself.
  bool has_callback() const { return callbacks_[0] != 0 || value_callback_ != 0; }
  // The text, NUL-terminated inside its buffer whatever the gauge left there.
  const char* text() const;
  // The record itself, at the host's own layout: only for tests of native modules.
  template <class T>
  T& native() const { return *static_cast<T*>(record_); }

 private:
  friend class PanelHost;
  void* record_ = nullptr;
  uint32_t* flags_ = nullptr;
  ModuleVar* sources_[3] = {};
  uint64_t source_addresses_[3] = {};
  int source_count_ = 0;
  uint64_t callbacks_[3] = {};     // per source; needles and icons use the first
  uint64_t value_callback_ = 0;
  HostBlock text_;                 // the text buffer plus guard bytes
  bool overrun_reported_ = false;
  bool unterminated_reported_ = false;
};

// One entry of a gauge's mouse list, as the host read it at InstallMouseRects. Where a
// point falls is core/mouse_areas.h's rule; GaugeInstance::AreaAt and PanelHost::HitPanel
// apply it for every caller.
struct MouseArea {
  int32_t kind = 0;
  int child = 0;                   // 1-based among the list's child areas; 0 for other entries
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t cursor = -1;
  uint32_t help_id = 0;
  uint32_t event_flags = 0;
  uint32_t key_event = 0;
  uint64_t handler = 0;            // code address, 0 for none
  int32_t data = 0;
};

enum class Stage { kLoaded, kInstalled, kInitialized, kKilled, kFailed };

// Where a gauge's element tree stands, as its own service calls moved it.
enum class ElementStage { kNone, kInstalled, kInitialized, kKilled };

class GaugeInstance {
 public:
  Module& module() const { return *module_; }
  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  bool failed() const { return stage_ == Stage::kFailed; }
  int panel_x() const { return panel_x_; }
  int panel_y() const { return panel_y_; }
  int width() const;   // the background's size, 0 before install
  int height() const;
  // The size the panel draws the gauge at (PanelHost::SetDrawnSize): its own size unless
  // asked otherwise; a width alone keeps the gauge's proportions, rounded to the nearest
  // pixel. Panel pixels map to gauge pixels by core/mouse_areas.h's ScaledEdge.
  int drawn_width() const;
  int drawn_height() const;
  // The height the gauge is drawn at `width` wide, in proportion, rounded to the nearest
  // pixel, at least one; 0 before install.
  int HeightAt(int width) const;
  bool scaled() const { return drawn_width() != width() || drawn_height() != height(); }
  int32_t nominal_width() const { return nominal_width_; }
  uint64_t header_address() const { return header_address_; }
  uint64_t root_address() const { return root_address_; }
  const std::vector<ElementState>& elements() const { return elements_; }
  std::vector<ElementState>& elements() { return elements_; }
  // The whole list as InstallMouseRects read it, its end entry included.
  const std::vector<MouseArea>& mouse_areas() const { return mouse_areas_; }
  // The child areas that take clicks now, in list order: those of a registered list of a
  // gauge that runs; none otherwise.
  std::span<const MouseArea> active_areas() const;
  // The active area holding gauge pixel (x, y), or null.
  const MouseArea* AreaAt(int64_t x, int64_t y) const;
  uint64_t mouse_list_address() const { return mouse_list_; }
  bool mouse_registered() const { return mouse_registered_; }
  ElementStage element_stage() const { return element_stage_; }
  uint64_t root_image_address() const { return root_image_.address; }
  // The gauge header at the host's own layout: only for tests of native modules.
  GaugeHeader& header() const { return *module_->Record<GaugeHeader>(header_address_); }
  // What the host has learnt of the gauge so far (core/gauge_description.h).
  const GaugeDescription& description() const { return description_; }

 private:
  friend class PanelHost;
  friend void DescribeLoaded(GaugeInstance&);
  friend void DescribeElements(GaugeInstance&);
  friend void DescribeMouseList(GaugeInstance&);
  friend void NoteInput(GaugeInstance&, uint32_t, bool, Routine, bool, uint64_t);
  friend void NoteKeyEvent(GaugeInstance&, uint32_t);
  // The seven routines' code addresses.
  struct Routines {
    uint64_t query = 0, install = 0, initialize = 0, update = 0, generate = 0, draw = 0,
             kill = 0;
  };
  std::unique_ptr<Module> module_;
  std::string name_;
  uint64_t header_address_ = 0;
  uint64_t root_address_ = 0;
  int32_t nominal_width_ = 0;
  Routines routines_;
  int panel_x_ = 0, panel_y_ = 0;
  int asked_width_ = 0, asked_height_ = 0;  // 0: the gauge's own
  Stage stage_ = Stage::kLoaded;
  std::vector<ElementState> elements_;
  HostBlock root_image_;
  std::vector<MouseArea> mouse_areas_;
  std::vector<MouseArea> child_areas_;  // the child entries before the end, in order
  uint64_t mouse_list_ = 0;
  bool mouse_installed_ = false;
  bool mouse_registered_ = false;
  ElementStage element_stage_ = ElementStage::kNone;
  Routine routine_ = Routine::kNone;  // the routine of this gauge running now
  // Element callbacks of this gauge running now. While any runs, its element storage must
  // neither move nor be freed, so element services that would change it are refused.
  int callbacks_running_ = 0;
  ElementState* calling_back_ = nullptr;  // the element whose callback runs now
  std::vector<uint64_t> bound_variables_;  // addresses passed to InitializeVariable
  bool elements_updated_ = false;  // UpdateElements ran in the routine running now
  int clicked_child_ = 0;          // the area whose handler runs now, 1-based; 0 for none
  GaugeDescription description_;
};

// What a click reached.
struct ClickResult {
  bool hit = false;            // inside a child rectangle of a registered list
  bool called_handler = false;
  uint32_t key_event = 0;      // sent by the host for the rectangle, or 0
  int child = 0;               // 1-based index among the list's children
  const GaugeInstance* gauge = nullptr;  // ClickPanel: the gauge that took the click
};

// What lies under a panel pixel: the topmost gauge whose active area or picture holds it
// (the last placed is on top), and that area, if any. A picture hides what lies under it.
struct PanelHit {
  GaugeInstance* gauge = nullptr;
  const MouseArea* area = nullptr;
  int32_t x = 0, y = 0;        // the pixel in the gauge's own pixels
};

// The element operations a gauge asks of the host, in the services table's order.
enum class ElementOperation { kInstall, kInitialize, kUpdate, kGenerate, kDraw, kKill };
enum class MouseOperation { kInstall, kRegister, kUnregister };

class PanelHost : private SoundHost {
 public:
  PanelHost();
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // The host the services act on.
  static PanelHost* Active();

  // ---- gauges
  // Loads a module and gives it the services; the gauge is not installed yet.
  // Returns null and sets `error` when the module is rejected.
  // LoadModule gives the whole result, with the check a rejected module failed, for Add.
  Module::LoadResult LoadModule(const std::filesystem::path& path);
  GaugeInstance* Load(const std::filesystem::path& path, std::string* error, int panel_x = 0,
                      int panel_y = 0);
  GaugeInstance* Add(std::unique_ptr<Module> module, int panel_x = 0, int panel_y = 0);
  const std::vector<std::unique_ptr<GaugeInstance>>& gauges() const { return gauges_; }
  GaugeInstance* Find(const std::string& name) const;
  // Draws the gauge `width` x `height` panel pixels large, scaling its picture and mouse
  // areas; 0 for either keeps the gauge's own (a width alone keeps its proportions).
  void SetDrawnSize(GaugeInstance& gauge, int width, int height);

  // ---- the gauge routines, called as the simulator calls them. A gauge whose code faults
  // is marked failed, reported, and never called again.
  uint32_t Query(GaugeInstance& gauge);
  void Install(GaugeInstance& gauge, uint32_t argument = 0);
  void Initialize(GaugeInstance& gauge);
  void Update(GaugeInstance& gauge);
  void Generate(GaugeInstance& gauge, uint32_t argument = 0);
  void Draw(GaugeInstance& gauge);
  void Kill(GaugeInstance& gauge);
  // Install and initialize every loaded gauge; then one update, generate and draw of all.
  void StartAll();
  void Step();
  void KillAll();
  uint64_t update_count() const override { return update_count_; }

  // ---- inputs
  void SetVariable(uint32_t token, double value);
  double Variable(uint32_t token) const {
    return token < kDirectTokens ? direct_[token] : MappedVariable(token);
  }
  const std::map<uint32_t, double>& variables() const { return variables_; }
  // A click at gauge pixels (x, y) of one gauge, or at panel pixels.
  ClickResult Click(GaugeInstance& gauge, int x, int y);
  ClickResult ClickPanel(int x, int y);
  // The one hit test on the panel, for clicks and for whoever asks what lies under a pixel.
  PanelHit HitPanel(int x, int y) const;

  // ---- records
  // The call logs of the host and its sound device are kept only for whoever asks for them
  // (a test, the window's list of variables): a run keeps none, so a service call costs no
  // record. Off until LogCalls(true).
  void LogCalls(bool on);
  bool logging_calls() const { return log_calls_; }
  // The calls since the last ClearCalls, at most the latest kCallLogLimit of them: when the
  // log is full its older half goes, so a run of any length holds a bounded log.
  const std::vector<CallRecord>& calls() const { return calls_; }
  std::vector<std::string> CallNames() const;  // operation names only, in order
  void ClearCalls() {
    calls_.clear();
    calls_dropped_ = 0;
  }
  static constexpr size_t kCallLogLimit = 4096;
  const std::vector<KeyEvent>& key_events() const { return key_events_; }
  void ClearKeyEvents() { key_events_.clear(); }
  // Contract breaches in the order found, the first kViolationLimit of them: a gauge that
  // breaks a rule on every update would otherwise grow the list for as long as it runs.
  // violations_dropped() counts the rest.
  static constexpr size_t kViolationLimit = 1000;
  const std::vector<Violation>& violations() const { return violations_; }
  uint64_t violations_dropped() const { return violations_dropped_; }

  // ---- sound
  SoundSystem& sound() { return *sound_; }
  void* window() { return &window_token_; }

  // ---- the panel services, as every back end delivers them. `from` is the module whose
  // code called (null: some native module); records are named by their module address.
  uint32_t ServiceQueryElements(const Module* from, uint64_t root);
  void ServiceElements(const Module* from, ElementOperation operation, uint64_t root,
                       uint32_t argument);
  void ServiceMouse(const Module* from, MouseOperation operation, uint64_t list,
                    uint64_t header, uint64_t image_address);
  void ServiceKeyEvent(uint32_t event, uint32_t value);
  void ServiceVariable(const Module* from, bool lookup, uint64_t variable);
  void ServiceUnused(const char* which);
  // Calls into the host that are not panel services (platform functions). Inline, so that
  // the record is built where it is kept: copying it through the stack stalled every
  // service call on loads of fields just stored.
  void Record(CallRecord record) {
    if (!log_calls_) return;
    if (calls_.size() == kCallLogLimit) DropOlderCalls();
    CallRecord& kept = calls_.emplace_back();
    kept.gauge = record.gauge.empty() && current_ != nullptr ? current_->name() : record.gauge;
    kept.operation = record.operation;
    kept.argument = record.argument;
    kept.first = record.first;
    kept.second = record.second;
    kept.third = record.third;
  }
  void Violate(const GaugeInstance* gauge, Check check, std::string what);
  GaugeInstance* Current() const { return current_; }
  // Told, after each routine or handler the host runs, how many instructions it took with
  // everything it called (element callbacks included), where the module's back end counts
  // them (Module::InstructionsRun). Empty: nothing is measured.
  using RoutineCostObserver = std::function<void(const GaugeInstance&, Routine, uint64_t)>;
  void ObserveRoutineCosts(RoutineCostObserver observer) { cost_observer_ = std::move(observer); }

 private:
  // What the sound system asks of its host.
  Holder HolderOf(const void* address) const override;
  size_t call_count() const override { return calls_dropped_ + calls_.size(); }
  void SoundViolation(Check check, std::string what) override;
  const void* sound_owner() const override {
    return current_ != nullptr ? &current_->module() : nullptr;
  }
  double MappedVariable(uint32_t token) const;

  GaugeInstance* ByRoot(const Module* from, uint64_t root) const;
  GaugeInstance* ByHeader(const Module* from, uint64_t header) const;
  // Runs gauge code with this host active and `gauge` as the caller of any service; a fault
  // marks the gauge failed.
  template <class Call>
  CallOutcome Enter(GaugeInstance& gauge, Routine routine, Call call);
  CallOutcome RunRoutine(GaugeInstance& gauge, uint64_t code, Routine routine,
                         RoutineForm form, uint32_t argument = 0);
  void Fail(GaugeInstance& gauge, const CallOutcome& outcome);
  // Stops a gauge the host can no longer serve, reporting why once.
  void Stop(GaugeInstance& gauge, Check check, const std::string& why);
  // The gauge a service names, checked to be the caller; null when the call is to be ignored.
  GaugeInstance* Caller(GaugeInstance* named, const char* operation);
  // Breaches and faults of a call; inline, as nearly every call has none.
  void Report(GaugeInstance& gauge, const CallOutcome& outcome) {
    if (!outcome.ok || !outcome.breaches.empty()) ReportProblems(gauge, outcome);
  }
  void ReportProblems(GaugeInstance& gauge, const CallOutcome& outcome);
  void SendKeyEvent(uint32_t event, uint32_t value, bool from_handler);
  void Refresh(ModuleVar& variable) const;
  void CheckTextGuard(GaugeInstance& gauge, ElementState& element);
  void BuildElements(GaugeInstance& gauge);
  // Reads one element's record of its kind into `element`: its sources, callbacks,
  // calibration or text style. Returns how many bitmaps it names, or -1 when the module has
  // no room for its text buffer.
  template <class P>
  static int ReadElementRecord(Module& module, ElementState& element);
  // Decodes the element's bitmaps, one per image.
  void LoadElementImages(GaugeInstance& gauge, ElementState& element, size_t index, int images);
  void ReadMouseList(GaugeInstance& gauge, uint64_t list);
  ClickResult ClickArea(GaugeInstance& gauge, const MouseArea* area, int x, int y);
  void ReleaseElements(GaugeInstance& gauge);
  void UpdateElements(GaugeInstance& gauge);

  std::vector<std::unique_ptr<GaugeInstance>> gauges_;
  // Every variable set, for readers; the tokens below kDirectTokens are also held in a flat
  // table, so that a gauge's look-up is an index, not a tree walk.
  static constexpr uint32_t kDirectTokens = 1024;
  std::map<uint32_t, double> variables_;
  std::unique_ptr<double[]> direct_;
  void DropOlderCalls();
  std::vector<CallRecord> calls_;
  size_t calls_dropped_ = 0;
  bool log_calls_ = false;
  std::vector<KeyEvent> key_events_;
  std::vector<Violation> violations_;
  uint64_t violations_dropped_ = 0;
  GaugeInstance* current_ = nullptr;
  RoutineCostObserver cost_observer_;
  PanelHost* previous_active_ = nullptr;
  uint64_t update_count_ = 0;
  uint32_t window_token_ = 0x57494E44;  // "WIND"
  std::unique_ptr<SoundSystem> sound_;
};

// The services table every native module receives.
PanelServices& HostServices();

// Bytes after each text buffer that must stay untouched.
inline constexpr size_t kTextGuardBytes = 16;
inline constexpr char kTextGuardFill = static_cast<char>(0xA5);

}  // namespace core
