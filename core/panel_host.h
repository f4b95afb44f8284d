// The panel host core: loads gauges, implements the panel services, keeps the element
// tree of every gauge, binds variables, dispatches clicks and records every call.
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
#include <string>
#include <vector>

#include "frame/records.h"
#include "core/bitmap.h"
#include "core/module.h"
#include "core/sound_device.h"

namespace core {

class GaugeInstance;

// One call a gauge made into the host, in order.
struct CallRecord {
  std::string gauge;       // gauge name
  std::string operation;   // service or platform function name
  uint64_t argument = 0;   // install/generate argument, key event id, token
  const void* first = nullptr;   // root, list or variable
  const void* second = nullptr;  // gauge header
  const void* third = nullptr;   // image address of InstallMouseRects
};

struct KeyEvent {
  uint32_t event = 0;
  uint32_t value = 0;
  uint64_t update = 0;  // the host's update count when it was sent
  bool from_handler = false;  // sent by a gauge's handler, not by the host for a rectangle
};

// A breach of the gauge contract that the host survived: the gauge still runs.
struct Violation {
  std::string gauge;
  std::string what;
};

// The host's image record; the root's image field points at one. Gauges pass its address
// plus 4 to InstallMouseRects, so it is at least 8 bytes and lives with its gauge.
struct ImageRecord {
  uint32_t tag = 0x474D4952;  // "RIMG"
  uint32_t mouse_anchor = 0;
  const Image* image = nullptr;
};

// The host's view of one display element of a gauge.
struct ElementState {
  ElementHeader* record = nullptr;
  int depth = 0;                       // 0 for the root, 1 for its next list
  std::vector<Image> images;           // one per state (icons), else one
  double value = 0;                    // needle value, icon value; for strings the value callback's result
  int state = 0;                       // icon state shown
  std::vector<char> text_storage;      // text buffer plus guard bytes
  bool overflow_reported = false;

  int32_t kind() const { return record->kind; }
  bool hidden() const { return (record->image_flags & kHiddenFlag) != 0; }
  NeedleElement& needle() const { return *reinterpret_cast<NeedleElement*>(record); }
  StringElement& string() const { return *reinterpret_cast<StringElement*>(record); }
  IconElement& icon() const { return *reinterpret_cast<IconElement*>(record); }
  StaticImageElement& static_image() const { return *reinterpret_cast<StaticImageElement*>(record); }
  const char* text() const { return text_storage.empty() ? "" : text_storage.data(); }
};

enum class Stage { Loaded, Installed, Initialized, Killed };

class GaugeInstance {
 public:
  Module& module() const { return *module_; }
  GaugeHeader& header() const { return *header_; }
  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  int panel_x() const { return panel_x_; }
  int panel_y() const { return panel_y_; }
  int width() const;   // the background's size, 0 before install
  int height() const;
  const std::vector<ElementState>& elements() const { return elements_; }
  std::vector<ElementState>& elements() { return elements_; }
  MouseRect* mouse_list() const { return mouse_list_; }
  bool mouse_registered() const { return mouse_registered_; }
  const void* mouse_image_address() const { return mouse_image_address_; }
  const ImageRecord& root_image() const { return root_image_; }

 private:
  friend class PanelHost;
  std::unique_ptr<Module> module_;
  GaugeHeader* header_ = nullptr;
  std::string name_;
  int panel_x_ = 0, panel_y_ = 0;
  Stage stage_ = Stage::Loaded;
  std::vector<ElementState> elements_;
  ImageRecord root_image_;
  MouseRect* mouse_list_ = nullptr;
  bool mouse_registered_ = false;
  const void* mouse_image_address_ = nullptr;
};

// What a click reached.
struct ClickResult {
  bool hit = false;            // inside a child rectangle of a registered list
  bool called_handler = false;
  uint32_t key_event = 0;      // sent by the host for the rectangle, or 0
  int child = 0;               // 1-based index among the list's children
  const GaugeInstance* gauge = nullptr;  // ClickPanel: the gauge that took the click
};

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
  GaugeInstance* Load(const std::filesystem::path& path, std::string* error, int panel_x = 0,
                      int panel_y = 0);
  GaugeInstance* Add(std::unique_ptr<Module> module, int panel_x = 0, int panel_y = 0);
  const std::vector<std::unique_ptr<GaugeInstance>>& gauges() const { return gauges_; }
  GaugeInstance* Find(const std::string& name) const;

  // ---- the gauge routines, called as the simulator calls them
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
  void SetVariable(uint32_t token, double value) { variables_[token] = value; }
  double Variable(uint32_t token) const;
  const std::map<uint32_t, double>& variables() const { return variables_; }
  // A click at gauge pixels (x, y) of one gauge, or at panel pixels.
  ClickResult Click(GaugeInstance& gauge, int x, int y);
  ClickResult ClickPanel(int x, int y);

  // ---- records
  const std::vector<CallRecord>& calls() const { return calls_; }
  std::vector<std::string> CallNames() const;  // operation names only, in order
  void ClearCalls() { calls_.clear(); }
  const std::vector<KeyEvent>& key_events() const { return key_events_; }
  void ClearKeyEvents() { key_events_.clear(); }
  const std::vector<Violation>& violations() const { return violations_; }

  // What QueryElements answers; by default the number of elements of the gauge.
  std::optional<uint32_t> query_result;

  // Called after every DrawElements, for renderers and recorders.
  std::function<void(GaugeInstance&)> on_draw;

  // ---- sound
  SoundSystem& sound() { return *sound_; }
  void* window() { return &window_token_; }

  // ---- used by the service entry points
  GaugeInstance* ByRoot(const ElementHeader* root) const;
  GaugeInstance* ByHeader(const GaugeHeader* header) const;
  GaugeInstance* Current() const { return current_; }
  void Record(CallRecord record);
  void Violate(const GaugeInstance* gauge, std::string what);
  void SendKeyEvent(uint32_t event, uint32_t value, bool from_handler);

  uint32_t ServiceQuery(GaugeInstance& gauge);
  void ServiceInstall(GaugeInstance& gauge, uint32_t argument);
  void ServiceInitialize(GaugeInstance& gauge);
  void ServiceUpdate(GaugeInstance& gauge);
  void ServiceGenerate(GaugeInstance& gauge, uint32_t argument);
  void ServiceDraw(GaugeInstance& gauge);
  void ServiceKill(GaugeInstance& gauge);
  void ServiceInstallMouse(GaugeInstance& gauge, MouseRect* list, const void* image_address);
  void ServiceRegisterMouse(GaugeInstance& gauge, MouseRect* list, bool registered);
  void ServiceInitializeVariable(ModuleVar* variable);
  void ServiceLookupVariable(ModuleVar* variable);

 private:
  // What the sound system asks of its host.
  Holder HolderOf(const void* address) const override;
  size_t call_count() const override { return calls_.size(); }

  // Runs gauge code with this host active and `gauge` as the caller of any service.
  template <class Call>
  auto Enter(GaugeInstance& gauge, Call call);
  void Refresh(ModuleVar& variable) const;
  void CheckTextGuard(GaugeInstance& gauge, ElementState& element);
  void BuildElements(GaugeInstance& gauge);

  std::vector<std::unique_ptr<GaugeInstance>> gauges_;
  std::map<uint32_t, double> variables_;
  std::set<const ModuleVar*> bound_variables_;
  std::vector<CallRecord> calls_;
  std::vector<KeyEvent> key_events_;
  std::vector<Violation> violations_;
  GaugeInstance* current_ = nullptr;
  PanelHost* previous_active_ = nullptr;
  uint64_t update_count_ = 0;
  uint32_t window_token_ = 0x57494E44;  // "WIND"
  std::unique_ptr<SoundSystem> sound_;
};

// The services table every module receives.
PanelServices& HostServices();

// Bytes after each text buffer that must stay untouched.
inline constexpr size_t kTextGuardBytes = 16;
inline constexpr char kTextGuardFill = static_cast<char>(0xA5);

}  // namespace core
