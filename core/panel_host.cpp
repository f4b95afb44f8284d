#include "core/panel_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace core {
namespace {

PanelHost* g_active = nullptr;

// The longest mouse list the host reads; a list without its end entry is cut here.
constexpr int kMouseListLimit = 256;
// The longest element next list the host walks.
constexpr int kElementListLimit = 256;
// The most calibration points, icon states and text characters the host takes from a record.
constexpr uint32_t kCalibrationLimit = 1024;
constexpr uint32_t kIconStateLimit = 16;
constexpr int32_t kTextLimit = 4096;

// ---- the native services table: find the host, then hand over

PanelHost& Host() { return *g_active; }

uint32_t GAUGE_CALL QueryElementsService(ElementHeader* root) {
  return Host().ServiceQueryElements(nullptr, AddressOf(root));
}
template <ElementOperation Operation>
void GAUGE_CALL ElementService(ElementHeader* root) {
  Host().ServiceElements(nullptr, Operation, AddressOf(root), 0);
}
template <ElementOperation Operation>
void GAUGE_CALL ElementServiceWithArgument(ElementHeader* root, uint32_t argument) {
  Host().ServiceElements(nullptr, Operation, AddressOf(root), argument);
}
void GAUGE_CALL InstallMouseRectsService(MouseRect* list, GaugeHeader* header, void* image) {
  Host().ServiceMouse(nullptr, MouseOperation::kInstall, AddressOf(list), AddressOf(header),
                      AddressOf(image));
}
template <MouseOperation Operation>
void GAUGE_CALL MouseService(MouseRect* list, GaugeHeader* header) {
  Host().ServiceMouse(nullptr, Operation, AddressOf(list), AddressOf(header), 0);
}
void GAUGE_CALL TriggerKeyEventService(uint32_t event, uint32_t value) {
  Host().ServiceKeyEvent(event, value);
}
template <bool Lookup>
void GAUGE_CALL VariableService(ModuleVar* variable) {
  Host().ServiceVariable(nullptr, Lookup, AddressOf(variable));
}
void GAUGE_CALL UnusedServiceCalled() { Host().ServiceUnused("an unused entry"); }

PanelServices MakeServices() {
  PanelServices services{};
  for (auto& unused : services.unused_00) unused = UnusedServiceCalled;
  services.unused_78 = services.unused_8c = services.unused_94 = services.unused_9c =
      UnusedServiceCalled;
  services.QueryElements = QueryElementsService;
  services.InstallElements = ElementServiceWithArgument<ElementOperation::kInstall>;
  services.InitializeElements = ElementService<ElementOperation::kInitialize>;
  services.UpdateElements = ElementService<ElementOperation::kUpdate>;
  services.GenerateElements = ElementServiceWithArgument<ElementOperation::kGenerate>;
  services.DrawElements = ElementService<ElementOperation::kDraw>;
  services.KillElements = ElementService<ElementOperation::kKill>;
  services.InstallMouseRects = InstallMouseRectsService;
  services.RegisterMouseRects = MouseService<MouseOperation::kRegister>;
  services.UnregisterMouseRects = MouseService<MouseOperation::kUnregister>;
  services.TriggerKeyEvent = TriggerKeyEventService;
  services.InitializeVariable = VariableService<false>;
  services.LookupVariable = VariableService<true>;
  return services;
}

const char* ElementKindName(int32_t kind) {
  switch (kind) {
    case kStaticImage: return "static image";
    case kNeedle: return "needle";
    case kString: return "string";
    case kIcon: return "icon";
    default: return "unknown";
  }
}

const char* OperationName(ElementOperation operation) {
  switch (operation) {
    case ElementOperation::kInstall: return "InstallElements";
    case ElementOperation::kInitialize: return "InitializeElements";
    case ElementOperation::kUpdate: return "UpdateElements";
    case ElementOperation::kGenerate: return "GenerateElements";
    case ElementOperation::kDraw: return "DrawElements";
    case ElementOperation::kKill: return "KillElements";
  }
  return "?";
}

const char* OperationName(MouseOperation operation) {
  switch (operation) {
    case MouseOperation::kInstall: return "InstallMouseRects";
    case MouseOperation::kRegister: return "RegisterMouseRects";
    case MouseOperation::kUnregister: return "UnregisterMouseRects";
  }
  return "?";
}

// Stores a module address into the pointer field at `offset` of a record, in layout P. The
// records are packed, so the field is written as bytes, never through a reference to it.
template <class P>
void StorePointer(void* record, size_t offset, uint64_t address) {
  auto* field = static_cast<uint8_t*>(record) + offset;
  if constexpr (std::is_same_v<P, Pointers32>) {
    const auto value = static_cast<uint32_t>(address);
    std::memcpy(field, &value, sizeof value);
  } else {
    const auto value = static_cast<uintptr_t>(address);
    std::memcpy(field, &value, sizeof value);
  }
}

}  // namespace

PanelServices& HostServices() {
  static PanelServices services = MakeServices();
  return services;
}

bool MouseArea::Contains(int px, int py) const {
  // Half-open, and in 64 bits so that no box overflows.
  const int64_t left = x, top = y;
  return px >= left && px < left + width && py >= top && py < top + height;
}

// ---------------------------------------------------------------------------------------
// Gauges

int GaugeInstance::width() const {
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].width;
}
int GaugeInstance::height() const {
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].height;
}

PanelHost::PanelHost()
    : previous_active_(g_active),
      sound_(std::make_unique<SoundSystem>(static_cast<const SoundHost*>(this))) {
  g_active = this;
}

PanelHost::~PanelHost() {
  g_active = this;
  // Modules unload after the sound system lets go of their buffers.
  sound_.reset();
  gauges_.clear();
  g_active = previous_active_;
}

PanelHost* PanelHost::Active() { return g_active; }

GaugeInstance* PanelHost::Load(const std::filesystem::path& path, std::string* error,
                               int panel_x, int panel_y) {
  // A module's entry may already reach for the host (the 32-bit back end asks it for sound).
  PanelHost* outer = g_active;
  g_active = this;
  Module::LoadResult loaded = Module::Load(path);
  g_active = outer;
  if (!loaded.module) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return Add(std::move(loaded.module), panel_x, panel_y);
}

GaugeInstance* PanelHost::Add(std::unique_ptr<Module> module, int panel_x, int panel_y) {
  auto gauge = std::make_unique<GaugeInstance>();
  Module& m = *module;
  gauge->module_ = std::move(module);
  gauge->panel_x_ = panel_x;
  gauge->panel_y_ = panel_y;
  // The records were checked when the module loaded.
  WithLayout(m.layout(), [&]<class P>(P) {
    auto& linkage = *m.Record<ModuleLinkageOf<P>>(m.linkage_address());
    gauge->header_address_ = AddressOf(linkage.gauges[0]);
    auto& header = *m.Record<GaugeHeaderOf<P>>(gauge->header_address_);
    gauge->root_address_ = AddressOf(*m.Record<PtrOf<P, ElementHeaderOf<P>>>(AddressOf(header.elements)));
    gauge->nominal_width_ = header.nominal_width;
    gauge->routines_ = {.query = AddressOf(header.query), .install = AddressOf(header.install),
                        .initialize = AddressOf(header.initialize),
                        .update = AddressOf(header.update), .generate = AddressOf(header.generate),
                        .draw = AddressOf(header.draw), .kill = AddressOf(header.kill)};
    gauge->name_ = m.String(AddressOf(header.name), 256).value_or(m.file_name());
  });
  m.GiveServices();
  gauges_.push_back(std::move(gauge));
  return gauges_.back().get();
}

GaugeInstance* PanelHost::Find(const std::string& name) const {
  for (const auto& gauge : gauges_) {
    if (gauge->name() == name) return gauge.get();
  }
  return nullptr;
}

// A native service call comes from some native module; a 32-bit one names its module.
static bool From(const Module* from, const GaugeInstance& gauge) {
  return from != nullptr ? &gauge.module() == from
                         : gauge.module().layout() == RecordLayout::kNative;
}

GaugeInstance* PanelHost::ByRoot(const Module* from, uint64_t root) const {
  for (const auto& gauge : gauges_) {
    if (gauge->root_address_ == root && From(from, *gauge)) return gauge.get();
  }
  return nullptr;
}

GaugeInstance* PanelHost::ByHeader(const Module* from, uint64_t header) const {
  for (const auto& gauge : gauges_) {
    if (gauge->header_address_ == header && From(from, *gauge)) return gauge.get();
  }
  return nullptr;
}

template <class Call>
CallOutcome PanelHost::Enter(GaugeInstance& gauge, Call call) {
  PanelHost* outer_active = g_active;
  GaugeInstance* outer_current = current_;
  g_active = this;
  current_ = &gauge;
  CallOutcome outcome = call();
  g_active = outer_active;
  current_ = outer_current;
  Report(gauge, outcome);
  return outcome;
}

void PanelHost::Report(GaugeInstance& gauge, const CallOutcome& outcome) {
  for (const std::string& breach : outcome.breaches) Violate(&gauge, breach);
  if (!outcome.ok) Fail(gauge, outcome);
}

void PanelHost::Fail(GaugeInstance& gauge, const CallOutcome& outcome) {
  // A fault inside a callback ends the routine that led there too; report it once.
  if (gauge.stage_ == Stage::Failed) return;
  gauge.stage_ = Stage::Failed;
  Violate(&gauge, "the gauge faulted and is stopped: " + outcome.fault);
}

CallOutcome PanelHost::RunRoutine(GaugeInstance& gauge, uint64_t code, const char* routine,
                                  RoutineForm form, uint32_t argument) {
  if (gauge.failed()) return {.ok = false};
  return Enter(gauge, [&] { return gauge.module_->CallRoutine(code, routine, form, argument); });
}

uint32_t PanelHost::Query(GaugeInstance& gauge) {
  return RunRoutine(gauge, gauge.routines_.query, "query", RoutineForm::kQuery).integer;
}
void PanelHost::Install(GaugeInstance& gauge, uint32_t argument) {
  if (RunRoutine(gauge, gauge.routines_.install, "install", RoutineForm::kArgument, argument).ok) {
    gauge.stage_ = Stage::Installed;
  }
}
void PanelHost::Initialize(GaugeInstance& gauge) {
  if (RunRoutine(gauge, gauge.routines_.initialize, "initialize", RoutineForm::kPlain).ok) {
    gauge.stage_ = Stage::Initialized;
  }
}
void PanelHost::Update(GaugeInstance& gauge) {
  RunRoutine(gauge, gauge.routines_.update, "update", RoutineForm::kPlain);
}
void PanelHost::Generate(GaugeInstance& gauge, uint32_t argument) {
  RunRoutine(gauge, gauge.routines_.generate, "generate", RoutineForm::kArgument, argument);
}
void PanelHost::Draw(GaugeInstance& gauge) {
  RunRoutine(gauge, gauge.routines_.draw, "draw", RoutineForm::kPlain);
}
void PanelHost::Kill(GaugeInstance& gauge) {
  if (RunRoutine(gauge, gauge.routines_.kill, "kill", RoutineForm::kPlain).ok) {
    gauge.stage_ = Stage::Killed;
  }
}

void PanelHost::StartAll() {
  for (auto& gauge : gauges_) {
    Install(*gauge);
    Initialize(*gauge);
  }
}

void PanelHost::Step() {
  ++update_count_;
  for (auto& gauge : gauges_) {
    if (gauge->stage_ != Stage::Initialized) continue;
    Update(*gauge);
    Generate(*gauge);
    Draw(*gauge);
  }
}

void PanelHost::KillAll() {
  for (auto& gauge : gauges_) {
    if (gauge->stage_ == Stage::Installed || gauge->stage_ == Stage::Initialized) Kill(*gauge);
  }
}

double PanelHost::Variable(uint32_t token) const {
  auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
}

SoundHost::Holder PanelHost::HolderOf(const void* address) const {
  for (const auto& gauge : gauges_) {
    if (auto spot = gauge->module().ResourceAt(address)) {
      return {.module = gauge->module().file_name(), .clip = spot->name,
              .bytes_left = spot->bytes_left};
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Records

std::vector<std::string> PanelHost::CallNames() const {
  std::vector<std::string> names;
  names.reserve(calls_.size());
  for (const auto& call : calls_) names.push_back(call.operation);
  return names;
}

void PanelHost::Record(CallRecord record) {
  if (record.gauge.empty() && current_ != nullptr) record.gauge = current_->name();
  calls_.push_back(std::move(record));
}

void PanelHost::Violate(const GaugeInstance* gauge, std::string what) {
  violations_.push_back({gauge ? gauge->name() : std::string("(no gauge)"), std::move(what)});
}

void PanelHost::SendKeyEvent(uint32_t event, uint32_t value, bool from_handler) {
  if (from_handler) Record({.operation = "TriggerKeyEvent", .argument = event});
  key_events_.push_back({event, value, update_count_, from_handler});
}

// ---------------------------------------------------------------------------------------
// Element services

uint32_t PanelHost::ServiceQueryElements(const Module* from, uint64_t root) {
  GaugeInstance* gauge = ByRoot(from, root);
  if (gauge == nullptr) {
    Violate(current_, "QueryElements on an element that is no installed root");
    return 0;
  }
  Record({.gauge = gauge->name(), .operation = "QueryElements", .first = root});
  return query_result.value_or(static_cast<uint32_t>(gauge->elements_.size()));
}

void PanelHost::ServiceElements(const Module* from, ElementOperation operation, uint64_t root,
                                uint32_t argument) {
  GaugeInstance* found = ByRoot(from, root);
  if (found == nullptr) {
    Violate(current_, "element service on an element that is no gauge root");
    return;
  }
  GaugeInstance& gauge = *found;
  const bool with_argument =
      operation == ElementOperation::kInstall || operation == ElementOperation::kGenerate;
  Record({.gauge = gauge.name(), .operation = OperationName(operation),
          .argument = with_argument ? argument : 0, .first = root});
  switch (operation) {
    case ElementOperation::kInstall:
      BuildElements(gauge);
      return;
    case ElementOperation::kInitialize:
    case ElementOperation::kGenerate:
      return;
    case ElementOperation::kUpdate:
      if (gauge.elements_.empty()) {
        Violate(&gauge, "UpdateElements before InstallElements");
        return;
      }
      UpdateElements(gauge);
      return;
    case ElementOperation::kDraw:
      if (on_draw) on_draw(gauge);
      return;
    case ElementOperation::kKill:
      if (gauge.elements_.empty()) {
        Violate(&gauge, "KillElements before InstallElements");
        return;
      }
      if (gauge.mouse_registered_) Violate(&gauge, "KillElements while its mouse list is registered");
      ReleaseElements(gauge);
      return;
  }
}

void PanelHost::BuildElements(GaugeInstance& gauge) {
  ReleaseElements(gauge);
  Module& module = *gauge.module_;
  WithLayout(module.layout(), [&]<class P>(P) {
    // The tree: the root, then its next list.
    auto add = [&](uint64_t address, int depth) {
      ElementState& element = gauge.elements_.emplace_back();
      element.address = address;
      element.depth = depth;
    };
    add(gauge.root_address_, 0);
    auto* root = module.Record<ElementHeaderOf<P>>(gauge.root_address_);
    if (const uint64_t next = AddressOf(root->next); next != 0) {
      for (int i = 0;; ++i) {
        auto* entry = module.Record<PtrOf<P, ElementHeaderOf<P>>>(next + i * sizeof(PtrOf<P, ElementHeaderOf<P>>));
        if (entry == nullptr || i == kElementListLimit) {
          Violate(&gauge, "the root's next list has no end within the module");
          break;
        }
        if (AddressOf(*entry) == 0) break;
        add(AddressOf(*entry), 1);
      }
    }
    for (ElementState& element : gauge.elements_) {
      auto* head = module.Record<ElementHeaderOf<P>>(element.address);
      if (head == nullptr) {
        Violate(&gauge, "an element record lies outside the module");
        element.element_kind = -1;
        continue;
      }
      element.record_ = head;
      element.element_kind = head->kind;
      element.resource_id = head->resource_id;
      element.x = head->x;
      element.y = head->y;
      element.offset_x = head->offset_x;
      element.offset_y = head->offset_y;
      element.flags_ = &head->image_flags;
      int images = 0;
      switch (head->kind) {
        case kStaticImage:
          images = 1;
          break;
        case kNeedle: {
          auto& needle = *module.Record<NeedleElementOf<P>>(element.address);
          images = 1;
          element.sources_[0] = &needle.source;
          element.source_addresses_[0] = element.address + offsetof(NeedleElementOf<P>, source);
          element.source_count_ = 1;
          element.callbacks_[0] = AddressOf(needle.callback);
          element.reference_x = needle.reference_x;
          element.reference_y = needle.reference_y;
          const uint32_t count = std::min(needle.calibration_count, kCalibrationLimit);
          if (count < needle.calibration_count) {
            Violate(&gauge, "needle calibration count " + std::to_string(needle.calibration_count) +
                                " is beyond the host's limit of " + std::to_string(kCalibrationLimit));
          }
          const uint64_t table = AddressOf(needle.calibration);
          for (uint32_t i = 0; i < count; ++i) {
            auto* entry = module.Record<NonlinearityEntry>(table + i * sizeof(NonlinearityEntry));
            if (entry == nullptr) {
              Violate(&gauge, "needle calibration table runs outside the module");
              break;
            }
            element.calibration.push_back({entry->x, entry->y, entry->value});
          }
          break;
        }
        case kString: {
          auto& string = *module.Record<StringElementOf<P>>(element.address);
          for (int s = 0; s < 3; ++s) {
            element.sources_[s] = &string.sources[s];
            element.source_addresses_[s] =
                element.address + offsetof(StringElementOf<P>, sources) + s * sizeof(ModuleVar);
            element.callbacks_[s] = AddressOf(string.source_callbacks[s]);
          }
          element.source_count_ = 3;
          element.value_callback_ = AddressOf(string.value_callback);
          TextStyle& style = element.style;
          style.width = string.width;
          style.height = string.height;
          style.text_colour = string.text_colour;
          style.background_colour = string.background_colour;
          style.highlight_colour = string.highlight_colour;
          style.font_face.assign(string.font_face, strnlen(string.font_face, sizeof string.font_face));
          style.font_weight = string.font_weight;
          style.charset = string.charset;
          style.format_flags = string.format_flags;
          style.max_chars = std::clamp(string.max_chars, 0, kTextLimit);
          if (style.max_chars != string.max_chars) {
            Violate(&gauge, "string maximum characters " + std::to_string(string.max_chars) +
                                " is outside 0.." + std::to_string(kTextLimit));
          }
          const size_t capacity = static_cast<size_t>(style.max_chars) + 1;
          element.text_ = module.Allocate(capacity + kTextGuardBytes);
          if (element.text_.data == nullptr) {
            Violate(&gauge, "no room in the module's memory for a text buffer");
            break;
          }
          std::memset(element.text_.data, kTextGuardFill, element.text_.size);
          element.text_.data[0] = '\0';
          StorePointer<P>(&string, offsetof(StringElementOf<P>, text), element.text_.address);
          break;
        }
        case kIcon: {
          auto& icon = *module.Record<IconElementOf<P>>(element.address);
          element.sources_[0] = &icon.source;
          element.source_addresses_[0] = element.address + offsetof(IconElementOf<P>, source);
          element.source_count_ = 1;
          element.callbacks_[0] = AddressOf(icon.callback);
          element.state_count = icon.state_count;
          images = static_cast<int>(std::min(icon.state_count, kIconStateLimit));
          if (icon.state_count > kIconStateLimit) {
            Violate(&gauge, "icon state count " + std::to_string(icon.state_count) +
                                " is beyond the host's limit of " + std::to_string(kIconStateLimit));
          }
          break;
        }
        default:
          Violate(&gauge, "element of unknown kind " + std::to_string(head->kind));
          break;
      }
      const bool keyed = head->kind == kNeedle || head->kind == kIcon;
      for (int state = 0; state < images; ++state) {
        // Ids wrap as the 32-bit host's do; unsigned arithmetic keeps that defined.
        const uint32_t id = static_cast<uint32_t>(head->resource_id) + 3u * static_cast<uint32_t>(state);
        auto bytes = module.Resource(kResourceTypeBitmap, id);
        if (bytes.empty()) {
          Violate(&gauge, std::string(ElementKindName(head->kind)) + " element names bitmap " +
                              std::to_string(id) + ", which the module does not have");
          element.images.emplace_back();
          continue;
        }
        DecodedBitmap decoded = DecodeBitmap(bytes, keyed);
        if (!decoded.error.empty()) Violate(&gauge, "bitmap " + std::to_string(id) + ": " + decoded.error);
        element.images.push_back(std::move(decoded.image));
      }
    }
    // The root's image field holds the host's image record.
    gauge.root_image_ = module.Allocate(sizeof(ImageRecord));
    *reinterpret_cast<ImageRecord*>(gauge.root_image_.data) = ImageRecord{};
    StorePointer<P>(module.Record<StaticImageElementOf<P>>(gauge.root_address_),
                    offsetof(StaticImageElementOf<P>, image), gauge.root_image_.address);
  });
}

void PanelHost::ReleaseElements(GaugeInstance& gauge) {
  Module& module = *gauge.module_;
  WithLayout(module.layout(), [&]<class P>(P) {
    for (ElementState& element : gauge.elements_) {
      if (element.text_.data == nullptr) continue;
      StorePointer<P>(module.Record<StringElementOf<P>>(element.address),
                      offsetof(StringElementOf<P>, text), 0);
      module.Free(element.text_);
    }
    if (gauge.root_image_.data != nullptr) {
      StorePointer<P>(module.Record<StaticImageElementOf<P>>(gauge.root_address_),
                      offsetof(StaticImageElementOf<P>, image), 0);
      module.Free(gauge.root_image_);
      gauge.root_image_ = {};
    }
  });
  gauge.elements_.clear();
}

void PanelHost::Refresh(ModuleVar& variable) const {
  if (variable.token != 0) variable.value = Variable(variable.token);
}

void PanelHost::CheckTextGuard(GaugeInstance& gauge, ElementState& element) {
  if (element.text_.data == nullptr || element.overflow_reported_) return;
  const size_t capacity = element.text_.size - kTextGuardBytes;
  for (size_t i = capacity; i < element.text_.size; ++i) {
    if (static_cast<char>(element.text_.data[i]) != kTextGuardFill) {
      element.overflow_reported_ = true;
      Violate(&gauge, "a string callback wrote past its " + std::to_string(capacity) +
                          "-byte text buffer");
      return;
    }
  }
  if (std::memchr(element.text_.data, '\0', capacity) == nullptr) {
    element.overflow_reported_ = true;
    Violate(&gauge, "a string callback left its text without a terminating NUL");
    // Keep the host's own reads of the text inside the buffer.
    element.text_.data[capacity - 1] = '\0';
  }
}

void PanelHost::UpdateElements(GaugeInstance& gauge) {
  Module& module = *gauge.module_;
  // One callback of an element: a fault stops the gauge, and with it this update.
  auto call = [&](CallOutcome outcome) {
    Report(gauge, outcome);
    return outcome;
  };
  auto source_callback = [&](ElementState& element, int s, const char* label) {
    return call(module.CallVariableCallback(element.callbacks_[s], label,
                                            element.source_addresses_[s])).real;
  };
  for (size_t i = 1; i < gauge.elements_.size() && !gauge.failed(); ++i) {
    ElementState& element = gauge.elements_[i];
    switch (element.kind()) {
      case kNeedle: {
        Refresh(element.source());
        element.value = element.callbacks_[0] != 0 ? source_callback(element, 0, "needle callback")
                                                   : element.source().value;
        break;
      }
      case kIcon: {
        Refresh(element.source());
        element.value = element.callbacks_[0] != 0 ? source_callback(element, 0, "icon callback")
                                                   : element.source().value;
        // The state is the value as a whole number, held to the states there are.
        const double whole = std::trunc(element.value);
        const int last = static_cast<int>(std::min(element.state_count, kIconStateLimit)) - 1;
        element.state = !(whole > 0) ? 0 : whole >= last ? std::max(last, 0) : static_cast<int>(whole);
        break;
      }
      case kString: {
        for (int s = 0; s < 3; ++s) Refresh(element.source(s));
        for (int s = 0; s < 3 && !gauge.failed(); ++s) {
          if (element.callbacks_[s] != 0) source_callback(element, s, "string variable callback");
        }
        if (element.value_callback_ != 0 && !gauge.failed()) {
          element.value = call(module.CallValueCallback(element.value_callback_,
                                                        "string value callback",
                                                        element.source(0).value)).real;
        }
        CheckTextGuard(gauge, element);
        break;
      }
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Mouse services

void PanelHost::ServiceMouse(const Module* from, MouseOperation operation, uint64_t list,
                             uint64_t header, uint64_t image_address) {
  GaugeInstance* found = ByHeader(from, header);
  if (found == nullptr) {
    Violate(current_, "mouse service for an unknown gauge");
    return;
  }
  GaugeInstance& gauge = *found;
  Record({.gauge = gauge.name(), .operation = OperationName(operation), .first = list,
          .second = header, .third = operation == MouseOperation::kInstall ? image_address : 0});
  switch (operation) {
    case MouseOperation::kInstall:
      if (image_address != gauge.root_image_.address + 4 || gauge.root_image_.data == nullptr) {
        Violate(&gauge, "InstallMouseRects was not given the root's image record plus 4 bytes");
      }
      gauge.mouse_image_address_ = image_address;
      ReadMouseList(gauge, list);
      return;
    case MouseOperation::kRegister:
    case MouseOperation::kUnregister:
      if (list != gauge.mouse_list_) Violate(&gauge, "mouse list differs from the one installed");
      gauge.mouse_registered_ = operation == MouseOperation::kRegister;
      return;
  }
}

void PanelHost::ReadMouseList(GaugeInstance& gauge, uint64_t list) {
  gauge.mouse_list_ = list;
  gauge.mouse_areas_.clear();
  Module& module = *gauge.module_;
  WithLayout(module.layout(), [&]<class P>(P) {
    for (int i = 0;; ++i) {
      auto* rect = module.Record<MouseRectOf<P>>(list + i * sizeof(MouseRectOf<P>));
      if (rect == nullptr || i == kMouseListLimit) {
        Violate(&gauge, "the mouse list has no end entry within the module");
        return;
      }
      gauge.mouse_areas_.push_back({.kind = rect->kind, .x = rect->x, .y = rect->y,
                                    .width = rect->width, .height = rect->height,
                                    .cursor = rect->cursor, .help_id = rect->help_id,
                                    .event_flags = rect->event_flags,
                                    .key_event = rect->key_event,
                                    .handler = AddressOf(rect->handler), .data = rect->data});
      if (rect->kind == kMouseEndOfList) return;
    }
  });
}

ClickResult PanelHost::Click(GaugeInstance& gauge, int x, int y) {
  ClickResult result;
  if (!gauge.mouse_registered_ || gauge.failed()) return result;
  int child = 0;
  for (const MouseArea& area : gauge.mouse_areas_) {
    if (area.kind == kMouseEndOfList || area.kind == kMouseEndOfParent) break;
    if (area.kind != kMouseChild) continue;
    ++child;
    if (!area.Contains(x, y)) continue;
    result.hit = true;
    result.child = child;
    if (area.handler != 0) {
      result.called_handler = true;
      const CallOutcome outcome =
          Enter(gauge, [&] { return gauge.module_->CallHandler(area.handler, "mouse handler", x, y); });
      const auto returned = static_cast<int32_t>(outcome.integer);
      if (outcome.ok && returned != 0) {
        Violate(&gauge, "mouse handler returned " + std::to_string(returned) +
                            "; handlers always return 0");
      }
    } else if (area.key_event != 0) {
      result.key_event = area.key_event;
      SendKeyEvent(area.key_event, 0, false);
    }
    return result;
  }
  return result;
}

ClickResult PanelHost::ClickPanel(int x, int y) {
  // The last gauge placed is on top.
  for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it) {
    GaugeInstance& gauge = **it;
    const int local_x = x - gauge.panel_x_;
    const int local_y = y - gauge.panel_y_;
    if (local_x < 0 || local_y < 0 || local_x >= gauge.width() || local_y >= gauge.height()) {
      continue;
    }
    return Click(gauge, local_x, local_y);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Key events and variables

void PanelHost::ServiceKeyEvent(uint32_t event, uint32_t value) {
  SendKeyEvent(event, value, true);
}

void PanelHost::ServiceVariable(const Module* from, bool lookup, uint64_t address) {
  const char* operation = lookup ? "LookupVariable" : "InitializeVariable";
  GaugeInstance* gauge = current_;
  ModuleVar* variable = nullptr;
  if (address != 0 && gauge != nullptr && (from == nullptr || &gauge->module() == from)) {
    variable = gauge->module_->Record<ModuleVar>(address);
  }
  Record({.operation = operation, .argument = variable ? variable->token : 0, .first = address});
  if (variable == nullptr) {
    Violate(current_, std::string(operation) + (address == 0 ? " with a null variable"
                                                             : " with a variable outside the module"));
    return;
  }
  if (!lookup) {
    bound_variables_.insert({gauge, address});
    return;
  }
  if (!bound_variables_.contains({gauge, address})) {
    Violate(current_, "LookupVariable of token " + std::to_string(variable->token) +
                          " before InitializeVariable");
  }
  Refresh(*variable);
}

void PanelHost::ServiceUnused(const char* which) {
  Violate(current_, std::string("called a panel service the host does not provide: ") + which);
}

}  // namespace core
