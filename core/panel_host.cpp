#include "core/panel_host.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/resource_directory.h"

namespace core {
namespace {

PanelHost* g_active = nullptr;

// The longest mouse list the host walks; a list without its end entry stops here.
constexpr int kMouseListLimit = 256;
// The longest element next list the host walks.
constexpr int kElementListLimit = 256;

// ---- service entry points: find the gauge, then hand over to the active host

PanelHost& Host() { return *g_active; }

uint32_t GAUGE_CALL QueryElementsService(ElementHeader* root) {
  GaugeInstance* gauge = Host().ByRoot(root);
  if (gauge == nullptr) {
    Host().Violate(Host().Current(), "QueryElements on an element that is no installed root");
    return 0;
  }
  return Host().ServiceQuery(*gauge);
}

template <void (PanelHost::*Operation)(GaugeInstance&)>
void GAUGE_CALL ElementService(ElementHeader* root) {
  GaugeInstance* gauge = Host().ByRoot(root);
  if (gauge == nullptr) {
    Host().Violate(Host().Current(), "element service on an element that is no gauge root");
    return;
  }
  (Host().*Operation)(*gauge);
}

template <void (PanelHost::*Operation)(GaugeInstance&, uint32_t)>
void GAUGE_CALL ElementServiceWithArgument(ElementHeader* root, uint32_t argument) {
  GaugeInstance* gauge = Host().ByRoot(root);
  if (gauge == nullptr) {
    Host().Violate(Host().Current(), "element service on an element that is no gauge root");
    return;
  }
  (Host().*Operation)(*gauge, argument);
}

GaugeInstance* MouseGauge(GaugeHeader* header) {
  GaugeInstance* gauge = Host().ByHeader(header);
  if (gauge == nullptr) Host().Violate(Host().Current(), "mouse service for an unknown gauge");
  return gauge;
}

void GAUGE_CALL InstallMouseRectsService(MouseRect* list, GaugeHeader* header, void* image) {
  if (GaugeInstance* gauge = MouseGauge(header)) Host().ServiceInstallMouse(*gauge, list, image);
}
void GAUGE_CALL RegisterMouseRectsService(MouseRect* list, GaugeHeader* header) {
  if (GaugeInstance* gauge = MouseGauge(header)) Host().ServiceRegisterMouse(*gauge, list, true);
}
void GAUGE_CALL UnregisterMouseRectsService(MouseRect* list, GaugeHeader* header) {
  if (GaugeInstance* gauge = MouseGauge(header)) Host().ServiceRegisterMouse(*gauge, list, false);
}
void GAUGE_CALL TriggerKeyEventService(uint32_t event, uint32_t value) {
  Host().SendKeyEvent(event, value, true);
}
void GAUGE_CALL InitializeVariableService(ModuleVar* variable) {
  Host().ServiceInitializeVariable(variable);
}
void GAUGE_CALL LookupVariableService(ModuleVar* variable) {
  Host().ServiceLookupVariable(variable);
}
void GAUGE_CALL UnusedServiceCalled() {
  Host().Violate(Host().Current(), "called a panel service the host does not provide");
}

PanelServices MakeServices() {
  PanelServices services{};
  for (auto& unused : services.unused_00) unused = UnusedServiceCalled;
  services.unused_78 = services.unused_8c = services.unused_94 = services.unused_9c =
      UnusedServiceCalled;
  services.QueryElements = QueryElementsService;
  services.InstallElements = ElementServiceWithArgument<&PanelHost::ServiceInstall>;
  services.InitializeElements = ElementService<&PanelHost::ServiceInitialize>;
  services.UpdateElements = ElementService<&PanelHost::ServiceUpdate>;
  services.GenerateElements = ElementServiceWithArgument<&PanelHost::ServiceGenerate>;
  services.DrawElements = ElementService<&PanelHost::ServiceDraw>;
  services.KillElements = ElementService<&PanelHost::ServiceKill>;
  services.InstallMouseRects = InstallMouseRectsService;
  services.RegisterMouseRects = RegisterMouseRectsService;
  services.UnregisterMouseRects = UnregisterMouseRectsService;
  services.TriggerKeyEvent = TriggerKeyEventService;
  services.InitializeVariable = InitializeVariableService;
  services.LookupVariable = LookupVariableService;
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

bool Inside(const MouseRect& rect, int x, int y) {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

}  // namespace

PanelServices& HostServices() {
  static PanelServices services = MakeServices();
  return services;
}

// ---------------------------------------------------------------------------------------
// Gauges

int GaugeInstance::width() const {
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].width;
}
int GaugeInstance::height() const {
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].height;
}

PanelHost::PanelHost() : previous_active_(g_active), sound_(std::make_unique<SoundSystem>(static_cast<const SoundHost*>(this))) {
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
  Module::LoadResult loaded = Module::Load(path);
  if (!loaded.module) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return Add(std::move(loaded.module), panel_x, panel_y);
}

GaugeInstance* PanelHost::Add(std::unique_ptr<Module> module, int panel_x, int panel_y) {
  auto gauge = std::make_unique<GaugeInstance>();
  gauge->module_ = std::move(module);
  gauge->header_ = &gauge->module_->gauge();
  gauge->name_ = gauge->header_->name ? gauge->header_->name : gauge->module_->file_name();
  gauge->panel_x_ = panel_x;
  gauge->panel_y_ = panel_y;
  gauge->module_->import_table().services = &HostServices();
  gauges_.push_back(std::move(gauge));
  return gauges_.back().get();
}

GaugeInstance* PanelHost::Find(const std::string& name) const {
  for (const auto& gauge : gauges_) {
    if (gauge->name() == name) return gauge.get();
  }
  return nullptr;
}

GaugeInstance* PanelHost::ByRoot(const ElementHeader* root) const {
  for (const auto& gauge : gauges_) {
    if (gauge->header_->elements[0] == root) return gauge.get();
  }
  return nullptr;
}

GaugeInstance* PanelHost::ByHeader(const GaugeHeader* header) const {
  for (const auto& gauge : gauges_) {
    if (gauge->header_ == header) return gauge.get();
  }
  return nullptr;
}

template <class Call>
auto PanelHost::Enter(GaugeInstance& gauge, Call call) {
  PanelHost* outer_active = g_active;
  GaugeInstance* outer_current = current_;
  g_active = this;
  current_ = &gauge;
  struct Restore {
    PanelHost* host;
    PanelHost* active;
    GaugeInstance* current;
    ~Restore() {
      g_active = active;
      host->current_ = current;
    }
  } restore{this, outer_active, outer_current};
  return call();
}

uint32_t PanelHost::Query(GaugeInstance& gauge) {
  return Enter(gauge, [&] { return gauge.header_->query(); });
}
void PanelHost::Install(GaugeInstance& gauge, uint32_t argument) {
  Enter(gauge, [&] { gauge.header_->install(argument); });
  gauge.stage_ = Stage::Installed;
}
void PanelHost::Initialize(GaugeInstance& gauge) {
  Enter(gauge, [&] { gauge.header_->initialize(); });
  gauge.stage_ = Stage::Initialized;
}
void PanelHost::Update(GaugeInstance& gauge) {
  Enter(gauge, [&] { gauge.header_->update(); });
}
void PanelHost::Generate(GaugeInstance& gauge, uint32_t argument) {
  Enter(gauge, [&] { gauge.header_->generate(argument); });
}
void PanelHost::Draw(GaugeInstance& gauge) {
  Enter(gauge, [&] { gauge.header_->draw(); });
}
void PanelHost::Kill(GaugeInstance& gauge) {
  Enter(gauge, [&] { gauge.header_->kill(); });
  gauge.stage_ = Stage::Killed;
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

SoundHost::Holder PanelHost::HolderOf(const void* address) const {
  // Compare as integers: the address need not point into any resource at all.
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (const auto& gauge : gauges_) {
    const ModuleResourceDirectory& directory = gauge->module().resources();
    for (uint32_t i = 0; i < directory.count; ++i) {
      const ModuleResource& entry = directory.entries[i];
      if (entry.data == nullptr || entry.size == 0) continue;
      const auto begin = reinterpret_cast<uintptr_t>(entry.data);
      if (at >= begin && at - begin < entry.size) {
        return {.module = gauge->module().file_name(),
                .clip = entry.name != nullptr ? entry.name : std::to_string(entry.id),
                .bytes_left = entry.size - (at - begin)};
      }
    }
  }
  return {};
}

double PanelHost::Variable(uint32_t token) const {
  auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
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

uint32_t PanelHost::ServiceQuery(GaugeInstance& gauge) {
  Record({.gauge = gauge.name(), .operation = "QueryElements", .first = gauge.header_->elements[0]});
  return query_result.value_or(static_cast<uint32_t>(gauge.elements_.size()));
}

void PanelHost::BuildElements(GaugeInstance& gauge) {
  gauge.elements_.clear();
  ElementHeader* root = gauge.header_->elements[0];
  gauge.elements_.push_back({.record = root, .depth = 0});
  if (root->next != nullptr) {
    for (int i = 0; i < kElementListLimit && root->next[i] != nullptr; ++i) {
      gauge.elements_.push_back({.record = root->next[i], .depth = 1});
    }
  }
  for (ElementState& element : gauge.elements_) {
    ElementHeader& record = *element.record;
    const bool keyed = record.kind == kNeedle || record.kind == kIcon;
    int images = 0;
    if (record.kind == kStaticImage || record.kind == kNeedle) images = 1;
    if (record.kind == kIcon) images = static_cast<int>(element.icon().state_count);
    if (record.kind != kStaticImage && record.kind != kNeedle && record.kind != kString &&
        record.kind != kIcon) {
      Violate(&gauge, "element of unknown kind " + std::to_string(record.kind));
    }
    for (int state = 0; state < images && state < 16; ++state) {
      const uint32_t id = static_cast<uint32_t>(record.resource_id + 3 * state);
      auto bytes = gauge.module_->Resource(kResourceTypeBitmap, id);
      if (bytes.empty()) {
        Violate(&gauge, std::string(ElementKindName(record.kind)) + " element names bitmap " +
                            std::to_string(id) + ", which the module does not have");
        element.images.emplace_back();
        continue;
      }
      DecodedBitmap decoded = DecodeBitmap(bytes, keyed);
      if (!decoded.error.empty()) {
        Violate(&gauge, "bitmap " + std::to_string(id) + ": " + decoded.error);
      }
      element.images.push_back(std::move(decoded.image));
    }
    if (record.kind == kString) {
      StringElement& string = element.string();
      const size_t capacity = static_cast<size_t>(std::max(string.max_chars, 0)) + 1;
      element.text_storage.assign(capacity + kTextGuardBytes, kTextGuardFill);
      element.text_storage[0] = '\0';
      string.text = element.text_storage.data();
    }
  }
}

void PanelHost::ServiceInstall(GaugeInstance& gauge, uint32_t argument) {
  Record({.gauge = gauge.name(), .operation = "InstallElements", .argument = argument,
          .first = gauge.header_->elements[0]});
  BuildElements(gauge);
  gauge.root_image_.image = gauge.elements_[0].images.empty() ? nullptr : &gauge.elements_[0].images[0];
  gauge.elements_[0].static_image().image = &gauge.root_image_;
}

void PanelHost::ServiceInitialize(GaugeInstance& gauge) {
  Record({.gauge = gauge.name(), .operation = "InitializeElements",
          .first = gauge.header_->elements[0]});
}

void PanelHost::Refresh(ModuleVar& variable) const {
  if (variable.token != 0) variable.value = Variable(variable.token);
}

void PanelHost::CheckTextGuard(GaugeInstance& gauge, ElementState& element) {
  if (element.text_storage.empty() || element.overflow_reported) return;
  const size_t capacity = element.text_storage.size() - kTextGuardBytes;
  for (size_t i = capacity; i < element.text_storage.size(); ++i) {
    if (element.text_storage[i] != kTextGuardFill) {
      element.overflow_reported = true;
      Violate(&gauge, "a string callback wrote past its " + std::to_string(capacity) +
                          "-byte text buffer");
      return;
    }
  }
  if (std::memchr(element.text_storage.data(), '\0', capacity) == nullptr) {
    element.overflow_reported = true;
    Violate(&gauge, "a string callback left its text without a terminating NUL");
  }
}

void PanelHost::ServiceUpdate(GaugeInstance& gauge) {
  Record({.gauge = gauge.name(), .operation = "UpdateElements", .first = gauge.header_->elements[0]});
  if (gauge.elements_.empty()) {
    Violate(&gauge, "UpdateElements before InstallElements");
    return;
  }
  for (size_t i = 1; i < gauge.elements_.size(); ++i) {
    ElementState& element = gauge.elements_[i];
    switch (element.kind()) {
      case kNeedle: {
        NeedleElement& needle = element.needle();
        Refresh(needle.source);
        element.value = needle.callback ? needle.callback(&needle.source) : needle.source.value;
        break;
      }
      case kIcon: {
        IconElement& icon = element.icon();
        Refresh(icon.source);
        element.value = icon.callback ? icon.callback(&icon.source) : icon.source.value;
        // The state is the value as a whole number, held to the states there are.
        const double whole = std::trunc(element.value);
        const int last = static_cast<int>(icon.state_count) - 1;
        element.state = !(whole > 0) ? 0 : whole >= last ? std::max(last, 0) : static_cast<int>(whole);
        break;
      }
      case kString: {
        StringElement& string = element.string();
        for (ModuleVar& source : string.sources) Refresh(source);
        for (int s = 0; s < 3; ++s) {
          if (string.source_callbacks[s]) string.source_callbacks[s](&string.sources[s]);
        }
        if (string.value_callback) element.value = string.value_callback(string.sources[0].value);
        CheckTextGuard(gauge, element);
        break;
      }
      default:
        break;
    }
  }
}

void PanelHost::ServiceGenerate(GaugeInstance& gauge, uint32_t argument) {
  Record({.gauge = gauge.name(), .operation = "GenerateElements", .argument = argument,
          .first = gauge.header_->elements[0]});
}

void PanelHost::ServiceDraw(GaugeInstance& gauge) {
  Record({.gauge = gauge.name(), .operation = "DrawElements", .first = gauge.header_->elements[0]});
  if (on_draw) on_draw(gauge);
}

void PanelHost::ServiceKill(GaugeInstance& gauge) {
  Record({.gauge = gauge.name(), .operation = "KillElements", .first = gauge.header_->elements[0]});
  if (gauge.elements_.empty()) {
    Violate(&gauge, "KillElements before InstallElements");
    return;
  }
  if (gauge.mouse_registered_) Violate(&gauge, "KillElements while its mouse list is registered");
  for (ElementState& element : gauge.elements_) {
    if (element.kind() == kString) element.string().text = nullptr;
  }
  gauge.elements_[0].static_image().image = nullptr;
  gauge.root_image_.image = nullptr;
  gauge.elements_.clear();
}

// ---------------------------------------------------------------------------------------
// Mouse services

void PanelHost::ServiceInstallMouse(GaugeInstance& gauge, MouseRect* list, const void* image_address) {
  Record({.gauge = gauge.name(), .operation = "InstallMouseRects", .first = list,
          .second = gauge.header_, .third = image_address});
  const auto* expected = reinterpret_cast<const uint8_t*>(&gauge.root_image_) + 4;
  if (image_address != expected) {
    Violate(&gauge, "InstallMouseRects was not given the root's image record plus 4 bytes");
  }
  gauge.mouse_list_ = list;
  gauge.mouse_image_address_ = image_address;
}

void PanelHost::ServiceRegisterMouse(GaugeInstance& gauge, MouseRect* list, bool registered) {
  Record({.gauge = gauge.name(),
          .operation = registered ? "RegisterMouseRects" : "UnregisterMouseRects",
          .first = list, .second = gauge.header_});
  if (list != gauge.mouse_list_) Violate(&gauge, "mouse list differs from the one installed");
  gauge.mouse_registered_ = registered;
}

ClickResult PanelHost::Click(GaugeInstance& gauge, int x, int y) {
  ClickResult result;
  if (!gauge.mouse_registered_ || gauge.mouse_list_ == nullptr) return result;
  int child = 0;
  for (int i = 0; i < kMouseListLimit; ++i) {
    const MouseRect& rect = gauge.mouse_list_[i];
    if (rect.kind == kMouseEndOfList || rect.kind == kMouseEndOfParent) break;
    if (rect.kind != kMouseChild) continue;
    ++child;
    if (!Inside(rect, x, y)) continue;
    result.hit = true;
    result.child = child;
    if (rect.handler != nullptr) {
      result.called_handler = true;
      const int32_t returned = Enter(gauge, [&] { return rect.handler(x, y); });
      if (returned != 0) {
        Violate(&gauge, "mouse handler returned " + std::to_string(returned) +
                            "; handlers always return 0");
      }
    } else if (rect.key_event != 0) {
      result.key_event = rect.key_event;
      SendKeyEvent(rect.key_event, 0, false);
    }
    return result;
  }
  return result;
}

ClickResult PanelHost::ClickPanel(int x, int y) {
  // The last gauge placed is on top. A gauge's mouse areas take clicks wherever they lie
  // relative to its origin, even outside its picture; its picture swallows clicks that
  // reach none of its areas.
  for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it) {
    GaugeInstance& gauge = **it;
    const int local_x = x - gauge.panel_x_;
    const int local_y = y - gauge.panel_y_;
    bool in_area = false;
    if (gauge.mouse_registered_ && gauge.mouse_list_ != nullptr) {
      for (int i = 0; i < kMouseListLimit; ++i) {
        const MouseRect& rect = gauge.mouse_list_[i];
        if (rect.kind == kMouseEndOfList || rect.kind == kMouseEndOfParent) break;
        if (rect.kind == kMouseChild && Inside(rect, local_x, local_y)) {
          in_area = true;
          break;
        }
      }
    }
    const bool in_picture =
        local_x >= 0 && local_y >= 0 && local_x < gauge.width() && local_y < gauge.height();
    if (!in_area && !in_picture) continue;
    ClickResult result = Click(gauge, local_x, local_y);
    result.gauge = &gauge;
    return result;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Variables

void PanelHost::ServiceInitializeVariable(ModuleVar* variable) {
  Record({.operation = "InitializeVariable", .argument = variable ? variable->token : 0,
          .first = variable});
  if (variable == nullptr) {
    Violate(current_, "InitializeVariable with a null variable");
    return;
  }
  bound_variables_.insert(variable);
}

void PanelHost::ServiceLookupVariable(ModuleVar* variable) {
  Record({.operation = "LookupVariable", .argument = variable ? variable->token : 0,
          .first = variable});
  if (variable == nullptr) {
    Violate(current_, "LookupVariable with a null variable");
    return;
  }
  if (!bound_variables_.contains(variable)) {
    Violate(current_, "LookupVariable of token " + std::to_string(variable->token) +
                          " before InitializeVariable");
  }
  Refresh(*variable);
}

}  // namespace core
