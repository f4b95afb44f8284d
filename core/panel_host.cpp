/*
 * Runs gauge modules for a panel: it takes each one through install, initialize, update and kill,
 * answers the service calls their code makes back, and turns panel clicks into handler calls or
 * key events. Module code is entered through Enter, which marks the active host, the current gauge
 * and the running routine; the service methods read those marks to decide whether a call comes
 * from the gauge it names. InstallElements builds host-side state from the module's records and
 * InstallMouseRects does the same for the mouse list, so both must run before updates or clicks
 * have anything to work on. Misuse is recorded by Violate, while faults and unusable records end
 * in Stop, after which a gauge's routines are no longer run.
 */
#include "core/panel_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace core {
namespace {

// The host that module code is talking to at the moment. The constructor, LoadModule and Enter
// save the old value and later put it back, so hosts and entries can nest.
PanelHost* g_active = nullptr;

// Takes the raw number from the module's record rather than an enum, so the default also covers
// values that are no kind at all.
const char* ElementKindName(int32_t kind) {
  switch (kind) {
    case kStaticImage: return "static image";
    case kNeedle: return "needle";
    case kString: return "string";
    case kIcon: return "icon";
    default: return "unknown";
  }
}

// Returns string literals, so the pointer stays valid for as long as a call record or message
// holds it. The return after the switch serves a value outside the enumerators.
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
    // The 32-bit layout has four-byte pointer fields. Copying exactly four bytes matters: an
    // eight-byte store would run over the field that follows in the packed record.
    const auto value = static_cast<uint32_t>(address);
    std::memcpy(field, &value, sizeof value);
  } else {
    const auto value = static_cast<uintptr_t>(address);
    std::memcpy(field, &value, sizeof value);
  }
}

}  // namespace

// The same text serves as the label passed along with a call into the module and as the routine's
// name in violation messages.
std::string_view RoutineName(Routine routine) {
  switch (routine) {
    case Routine::kNone: return "no routine";
    case Routine::kQuery: return "query";
    case Routine::kInstall: return "install";
    case Routine::kInitialize: return "initialize";
    case Routine::kUpdate: return "update";
    case Routine::kGenerate: return "generate";
    case Routine::kDraw: return "draw";
    case Routine::kKill: return "kill";
    case Routine::kMouseHandler: return "mouse handler";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------
// Gauges

int GaugeInstance::width() const {
  // A gauge's size is that of the root's first image, the root being element 0. It is 0 before
  // InstallElements and after KillElements, when the element list is empty, so callers must cope
  // with a gauge that has no size.
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].width;
}
int GaugeInstance::height() const {
  return elements_.empty() || elements_[0].images.empty() ? 0 : elements_[0].images[0].height;
}

// The asked width counts only when there is a picture to scale. With an own width of 200, asking
// for 300 gives 300 and asking for 0 gives 200; with no picture the answer stays 0 whatever was
// asked.
int GaugeInstance::drawn_width() const {
  return asked_width_ > 0 && width() > 0 ? asked_width_ : width();
}
// An asked height counts only together with an asked width. For a 200 by 100 gauge, 300 by 50
// gives 50, 0 by 50 keeps 100, and 300 by 0 takes the proportional height for width 300.
int GaugeInstance::drawn_height() const {
  const int own = height();
  if (own <= 0 || width() <= 0) return own;
  if (asked_height_ > 0 && asked_width_ > 0) return asked_height_;
  if (asked_width_ <= 0) return own;
  return HeightAt(asked_width_);
}

int GaugeInstance::HeightAt(int width) const {
  return ProportionalHeight(this->width(), height(), width);
}

// The areas that may take a click now. Unregistering or a stop hides them without clearing the
// list, so a later RegisterMouseRects can bring the same areas back.
std::span<const MouseArea> GaugeInstance::active_areas() const {
  if (!mouse_registered_ || failed()) return {};
  return child_areas_;
}

// The result points into child_areas_, so it holds only until ReadMouseList replaces that list.
// Coordinates are gauge pixels, in 64 bits so that HitPanel can test far-off points without
// narrowing them first.
const MouseArea* GaugeInstance::AreaAt(int64_t x, int64_t y) const {
  const std::span<const MouseArea> areas = active_areas();
  return ChildAt(areas.data(), areas.size(), x, y).entry;
}

// Makes the new host the active one and remembers the one before it, so hosts must be destroyed in
// the reverse order of their creation. The direct array starts zeroed, which makes a token nobody
// has set read as 0.0, the same answer MappedVariable gives.
PanelHost::PanelHost()
    : direct_(std::make_unique<double[]>(kDirectTokens)),
      previous_active_(g_active),
      sound_(std::make_unique<SoundSystem>(static_cast<SoundHost*>(this))) {
  sound_->LogCalls(false);
  g_active = this;
}

void PanelHost::LogCalls(bool on) {
  // Reserved once, so that recording never reallocates.
  if (on) calls_.reserve(kCallLogLimit);
  // Turning the log off leaves the calls already recorded in place; the sound system's own log
  // follows the same switch.
  log_calls_ = on;
  sound_->LogCalls(on);
}

// This host is made active for the whole teardown, because unloading a native module runs its
// entry once more and that code may call the host. Clearing the gauges here, not leaving it to
// member destruction, keeps those calls inside that window; only then does the previous host
// return.
PanelHost::~PanelHost() {
  g_active = this;
  // Modules unload after the sound system lets go of their buffers.
  sound_.reset();
  gauges_.clear();
  g_active = previous_active_;
}

PanelHost* PanelHost::Active() { return g_active; }

Module::LoadResult PanelHost::LoadModule(const std::filesystem::path& path) {
  // A module's entry may already reach for the host (the 32-bit back end asks it for sound).
  PanelHost* outer = g_active;
  // Set only for the load itself and put back whether or not the load gave a module, so a failed
  // load does not change which host is active.
  g_active = this;
  Module::LoadResult loaded = Module::Load(path);
  g_active = outer;
  return loaded;
}

// On failure it returns null, adds no gauge, and writes the reason only if the caller passed
// somewhere to put it.
GaugeInstance* PanelHost::Load(const std::filesystem::path& path, std::string* error,
                               int panel_x, int panel_y) {
  Module::LoadResult loaded = LoadModule(path);
  if (!loaded.module) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return Add(std::move(loaded.module), panel_x, panel_y);
}

// Takes ownership of a loaded module and reads from its records the addresses that later calls
// need. The returned pointer stays valid as more gauges are added, because the list holds owning
// pointers and not the gauges themselves.
GaugeInstance* PanelHost::Add(std::unique_ptr<Module> module, int panel_x, int panel_y) {
  auto gauge = std::make_unique<GaugeInstance>();
  // Refers to the module object, not to the smart pointer, so it is still good after the move on
  // the next line.
  Module& m = *module;
  gauge->module_ = std::move(module);
  gauge->panel_x_ = panel_x;
  gauge->panel_y_ = panel_y;
  // The records were checked when the module loaded.
  WithLayout(m.layout(), [&]<class P>(P) {
    auto& linkage = *m.Record<ModuleLinkageOf<P>>(m.linkage_address());
    // Only the first gauge the linkage lists is taken; one module makes one GaugeInstance.
    gauge->header_address_ = AddressOf(linkage.gauges[0]);
    auto& header = *m.Record<GaugeHeaderOf<P>>(gauge->header_address_);
    // Two steps: the header's elements field is the address of a list of pointers, and the first
    // entry of that list is the address of the root. Services later identify the gauge by this
    // root address, not by the list's.
    gauge->root_address_ = AddressOf(*m.Record<PtrOf<P, ElementHeaderOf<P>>>(AddressOf(header.elements)));
    gauge->nominal_width_ = header.nominal_width;
    gauge->routines_ = {.query = AddressOf(header.query), .install = AddressOf(header.install),
                        .initialize = AddressOf(header.initialize),
                        .update = AddressOf(header.update), .generate = AddressOf(header.generate),
                        .draw = AddressOf(header.draw), .kill = AddressOf(header.kill)};
    gauge->name_ = m.String(AddressOf(header.name), 256).value_or(m.file_name());
  });
  // The gauge is not in gauges_ yet, so ByRoot and ByHeader cannot find it until the push below.
  m.GiveServices();
  DescribeLoaded(*gauge);
  gauges_.push_back(std::move(gauge));
  return gauges_.back().get();
}

// Names need not be unique: with duplicates, the gauge added first is returned.
GaugeInstance* PanelHost::Find(const std::string& name) const {
  for (const auto& gauge : gauges_) {
    if (gauge->name() == name) return gauge.get();
  }
  return nullptr;
}

// A native service call comes from some native module; a 32-bit one names its module.
static bool From(const Module* from, const GaugeInstance& gauge) {
  // A native call passes null, so any native gauge may match. A 32-bit call matches only its own
  // module, since the same number could be a valid address in another module too.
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

// The way in for routines and mouse handlers. It saves the marks that say who is running, sets
// them for this gauge, makes the call and puts the old ones back, so an entry made while another
// is under way leaves the outer one's marks intact. Element callbacks do not come through here:
// they run inside an update routine and keep its marks.
template <class Call>
CallOutcome PanelHost::Enter(GaugeInstance& gauge, Routine routine, Call call) {
  PanelHost* outer_active = g_active;
  GaugeInstance* outer_current = current_;
  const Routine outer_routine = gauge.routine_;
  g_active = this;
  current_ = &gauge;
  gauge.routine_ = routine;
  // The count is read only when someone observes costs, and a back end that gives none is skipped.
  // A count of 1000 before and 1450 after reports 450, which includes whatever nested calls ran in
  // the same module.
  const std::optional<uint64_t> before =
      cost_observer_ ? gauge.module_->InstructionsRun() : std::nullopt;
  CallOutcome outcome = call();
  g_active = outer_active;
  current_ = outer_current;
  gauge.routine_ = outer_routine;
  Report(gauge, outcome);
  if (before) {
    if (const std::optional<uint64_t> after = gauge.module_->InstructionsRun()) {
      cost_observer_(gauge, routine, *after - *before);
    }
  }
  return outcome;
}

// Breaches are recorded one by one but do not stop the gauge; only an outcome that is not ok does.
// A call that returned normally with two breaches leaves the gauge running.
void PanelHost::ReportProblems(GaugeInstance& gauge, const CallOutcome& outcome) {
  for (const Breach& breach : outcome.breaches) Violate(&gauge, breach.check, breach.Message());
  if (!outcome.ok) Fail(gauge, outcome);
}

// A failed outcome may carry no fault of its own, so a general one stands in for it and the gauge
// is still stopped with a reason.
void PanelHost::Fail(GaugeInstance& gauge, const CallOutcome& outcome) {
  const Breach fault = outcome.fault.value_or(
      Breach{.check = Check::kFaultEmulator, .what = "the call did not return"});
  Stop(gauge, fault.check, "the gauge faulted and is stopped: " + fault.Message());
}

// Being stopped is final: the routines below move the stage on only if the gauge has not failed,
// and RunRoutine refuses a failed one. Dropping the mouse registration takes its areas out of
// reach of clicks. The kill routine is not run.
void PanelHost::Stop(GaugeInstance& gauge, Check check, const std::string& why) {
  // A fault inside a callback ends the routine that led there too; report it once.
  if (gauge.stage_ == Stage::kFailed) return;
  gauge.stage_ = Stage::kFailed;
  gauge.mouse_registered_ = false;
  Violate(&gauge, check, why);
}

CallOutcome PanelHost::RunRoutine(GaugeInstance& gauge, uint64_t code, Routine routine,
                                  RoutineForm form, uint32_t argument) {
  // Returned without going through Enter, so a stopped gauge adds no second violation each time a
  // routine is asked of it.
  if (gauge.failed()) return {.ok = false};
  return Enter(gauge, routine, [&] {
    return gauge.module_->CallRoutine(code, RoutineName(routine), form, argument);
  });
}

// A routine that ends well moves the gauge on, unless the host stopped it meanwhile.
uint32_t PanelHost::Query(GaugeInstance& gauge) {
  // Leaves the stage alone, whatever the routine returns.
  return RunRoutine(gauge, gauge.routines_.query, Routine::kQuery, RoutineForm::kQuery).integer;
}
void PanelHost::Install(GaugeInstance& gauge, uint32_t argument) {
  // Both tests are needed. A routine can return normally although a service it called, such as
  // InstallElements with a bad record, stopped the gauge; without the second test the new stage
  // would overwrite the failure.
  if (RunRoutine(gauge, gauge.routines_.install, Routine::kInstall, RoutineForm::kArgument,
                 argument).ok &&
      !gauge.failed()) {
    gauge.stage_ = Stage::kInstalled;
  }
}
void PanelHost::Initialize(GaugeInstance& gauge) {
  if (RunRoutine(gauge, gauge.routines_.initialize, Routine::kInitialize, RoutineForm::kPlain).ok &&
      !gauge.failed()) {
    gauge.stage_ = Stage::kInitialized;
  }
}
void PanelHost::Update(GaugeInstance& gauge) {
  // Cleared before the routine and set by the UpdateElements service, so a variable lookup can be
  // noted as coming before or after the elements were updated in this round.
  gauge.elements_updated_ = false;
  RunRoutine(gauge, gauge.routines_.update, Routine::kUpdate, RoutineForm::kPlain);
}
void PanelHost::Generate(GaugeInstance& gauge, uint32_t argument) {
  RunRoutine(gauge, gauge.routines_.generate, Routine::kGenerate, RoutineForm::kArgument, argument);
}
void PanelHost::Draw(GaugeInstance& gauge) {
  RunRoutine(gauge, gauge.routines_.draw, Routine::kDraw, RoutineForm::kPlain);
}
// Does not look at the stage first; KillAll is what limits it to gauges that were started.
void PanelHost::Kill(GaugeInstance& gauge) {
  if (RunRoutine(gauge, gauge.routines_.kill, Routine::kKill, RoutineForm::kPlain).ok &&
      !gauge.failed()) {
    gauge.stage_ = Stage::kKilled;
  }
}

// No check is needed between the two calls: if install stopped the gauge, RunRoutine turns
// initialize away.
void PanelHost::StartAll() {
  for (auto& gauge : gauges_) {
    Install(*gauge);
    Initialize(*gauge);
  }
}

void PanelHost::Step() {
  // Counted before any gauge runs, so the key events and variable lookups of this round carry the
  // new number.
  ++update_count_;
  for (auto& gauge : gauges_) {
    // Gauges not yet initialized, already killed or stopped are passed over. One that fails in
    // Update needs no further test, as the two calls after it then do nothing.
    if (gauge->stage_ != Stage::kInitialized) continue;
    Update(*gauge);
    Generate(*gauge);
    Draw(*gauge);
  }
}

void PanelHost::KillAll() {
  for (auto& gauge : gauges_) {
    // A gauge that was installed but never initialized still gets its kill routine. One already
    // killed is skipped, so calling this again is harmless.
    if (gauge->stage_ == Stage::kInstalled || gauge->stage_ == Stage::kInitialized) Kill(*gauge);
  }
}

void PanelHost::SetVariable(uint32_t token, double value) {
  variables_[token] = value;
  // The map holds every token; low tokens are also kept in a plain array. The bound must stay,
  // since the token is used directly as an index into that array.
  if (token < kDirectTokens) direct_[token] = value;
}

// A token that was never set reads as 0.0. The lookup does not add an entry for it.
double PanelHost::MappedVariable(uint32_t token) const {
  auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
}

// Finds which gauge's module holds the resource at this host address, and how many bytes remain
// from there. An address in none of them gives an empty holder.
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
  for (const auto& call : calls_) names.emplace_back(call.operation);
  return names;
}

// A full log drops its older half, in place, so that it never reallocates.
void PanelHost::DropOlderCalls() {
  // With a limit of 8, entries 0 to 3 would go, 4 to 7 would move to the front, and calls_dropped_
  // would grow by 4.
  const size_t drop = kCallLogLimit / 2;
  calls_.erase(calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(drop));
  calls_dropped_ += drop;
}

// Keeps the earliest violations and only counts those past the limit, where the call log keeps the
// latest. The routine stored is the one marked on the gauge at this moment. The gauge may be null.
void PanelHost::Violate(const GaugeInstance* gauge, Check check, std::string what) {
  if (violations_.size() >= kViolationLimit) {
    ++violations_dropped_;
    return;
  }
  violations_.push_back({.check = check,
                         .gauge = gauge ? gauge->name() : std::string("(no gauge)"),
                         .routine = gauge ? gauge->routine_ : Routine::kNone,
                         .what = std::move(what)});
}

void PanelHost::SoundViolation(Check check, std::string what) {
  // The sound system does not say which gauge it means, so the violation goes to the one whose
  // routine is running, or to none.
  Violate(current_, check, "sound: " + std::move(what));
}

// Gives back the named gauge only if its own code is running, else null. A stopped gauge is
// refused silently, having been reported already. If gauge A's routine names gauge B, the
// violation is charged to A and B is left untouched.
GaugeInstance* PanelHost::Caller(GaugeInstance* named, const char* operation) {
  if (named == nullptr || named->failed()) return nullptr;
  if (named != current_) {
    Violate(current_ != nullptr ? current_ : named, Check::kServiceCaller,
            std::string(operation) + " names gauge " + named->name() + ", but " +
                (current_ != nullptr ? "the routine running is " + current_->name() + "'s"
                                     : std::string("no routine of it is running")) +
                "; services are called only from the gauge's own routines and callbacks");
    return nullptr;
  }
  return named;
}

void PanelHost::SendKeyEvent(uint32_t event, uint32_t value, bool from_handler) {
  // The flag is true for any call of the key event service, from whichever routine, and false for
  // an event the host sends for a clicked area. Only the former is a module's call, so only it is
  // logged and noted on the current gauge; both kinds join key_events_.
  if (from_handler) {
    Record({.operation = "TriggerKeyEvent", .argument = event});
    if (current_ != nullptr) NoteKeyEvent(*current_, event);
  }
  key_events_.push_back({event, value, update_count_, from_handler});
}

// ---------------------------------------------------------------------------------------
// Element services

uint32_t PanelHost::ServiceQueryElements(const Module* from, uint64_t root) {
  GaugeInstance* named = ByRoot(from, root);
  if (named == nullptr) {
    Violate(current_, Check::kUnknownRoot,
            "QueryElements on " + Hex(root) + ", no gauge's root element; pass the root, "
            "the first entry of the header's element list");
    return 0;
  }
  // Recorded before the caller is checked, so a refused call shows in the log as well.
  Record({.gauge = named->name(), .operation = "QueryElements", .first = root});
  // Query may come at any stage: it only counts.
  GaugeInstance* gauge = Caller(named, "QueryElements");
  if (gauge == nullptr) return 0;
  // The count includes the root. It is 0 until InstallElements has built the list, and 0 again
  // after KillElements.
  return static_cast<uint32_t>(gauge->elements_.size());
}

// A call passes several gates in turn: the root must belong to a gauge, that gauge must be the one
// running, no element callback may be under way, and the element stage must fit. Each gate that
// refuses leaves the elements as they were.
void PanelHost::ServiceElements(const Module* from, ElementOperation operation, uint64_t root,
                                uint32_t argument) {
  const char* name = OperationName(operation);
  GaugeInstance* named = ByRoot(from, root);
  if (named == nullptr) {
    Violate(current_, Check::kUnknownRoot,
            std::string(name) + " on " + Hex(root) + ", no gauge's root element; pass the root, "
            "the first entry of the header's element list");
    return;
  }
  // Only these two operations take an argument; for the others the log shows 0 instead of whatever
  // was passed.
  const bool with_argument =
      operation == ElementOperation::kInstall || operation == ElementOperation::kGenerate;
  Record({.gauge = named->name(), .operation = name, .argument = with_argument ? argument : 0,
          .first = root});
  GaugeInstance* caller = Caller(named, name);
  if (caller == nullptr) return;
  GaugeInstance& gauge = *caller;
  // An install or kill from here would empty the element list while UpdateElements is walking it
  // by index.
  if (gauge.callbacks_running_ > 0) {
    Violate(&gauge, Check::kElementsInCallback,
            std::string(name) + " from an element callback, while UpdateElements runs; the "
            "call is refused: element services belong in the gauge's routines");
    return;
  }
  const ElementStage stage = gauge.element_stage_;
  // Handled ahead of the stage tests below, because install is the one operation allowed from the
  // none and killed stages. A second install is reported and then still carried out, BuildElements
  // releasing the old elements first.
  if (operation == ElementOperation::kInstall) {
    if (stage == ElementStage::kInstalled || stage == ElementStage::kInitialized) {
      Violate(&gauge, Check::kElementsInstallTwice,
              "InstallElements again before KillElements; the kill routine must end with "
              "KillElements before the next install");
    }
    BuildElements(gauge);
    // If building stopped the gauge, the stage does not advance.
    if (!gauge.failed()) gauge.element_stage_ = ElementStage::kInstalled;
    DescribeElements(gauge);
    return;
  }
  if (stage == ElementStage::kNone) {
    Violate(&gauge, Check::kElementsBeforeInstall,
            std::string(name) + " before InstallElements; the install routine must call "
            "InstallElements first");
    return;
  }
  if (stage == ElementStage::kKilled) {
    Violate(&gauge, Check::kElementsAfterKill,
            std::string(name) + " after KillElements; the elements are gone until the next "
            "InstallElements");
    return;
  }
  switch (operation) {
    // Already handled above; the case is here so that the switch names every operation.
    case ElementOperation::kInstall:
      return;
    case ElementOperation::kInitialize:
      gauge.element_stage_ = ElementStage::kInitialized;
      return;
    // Generate and draw do no element work here: the call is logged and checked for caller and
    // stage, nothing more.
    case ElementOperation::kGenerate:
      return;
    case ElementOperation::kUpdate:
      UpdateElements(gauge);
      gauge.elements_updated_ = true;
      return;
    case ElementOperation::kDraw:
      return;
    case ElementOperation::kKill:
      if (gauge.mouse_registered_) {
        Violate(&gauge, Check::kKillWhileRegistered,
                "KillElements while the mouse list is registered; call UnregisterMouseRects "
                "first, or a click reaches a killed gauge");
        // The host unregisters on the gauge's behalf, so clicks stop reaching its areas even
        // though the module forgot.
        gauge.mouse_registered_ = false;
      }
      ReleaseElements(gauge);
      gauge.element_stage_ = ElementStage::kKilled;
      gauge.mouse_installed_ = false;
      return;
  }
}

// Fills the host's element state from a record of the element's kind and returns how many images
// to load: one for a static image or needle, one per state for an icon, none for a string or
// unknown kind, and -1 when the text buffer cannot be had. It does not test the records it
// fetches, so CheckElementTree must have passed just before.
template <class P>
int PanelHost::ReadElementRecord(Module& module, ElementState& element) {
  int images = 0;
  switch (element.element_kind) {
    case kStaticImage:
      images = 1;
      break;
    case kNeedle: {
      auto& needle = *module.WritableRecord<NeedleElementOf<P>>(element.address);
      images = 1;
      // The source is kept in two forms: a host pointer, through which Refresh writes the value in
      // place, and the module's own address, which is what a callback is given.
      element.sources_[0] = &needle.source;
      element.source_addresses_[0] = element.address + offsetof(NeedleElementOf<P>, source);
      element.source_count_ = 1;
      element.callbacks_[0] = AddressOf(needle.callback);
      element.reference_x = needle.reference_x;
      element.reference_y = needle.reference_y;
      const uint64_t table = AddressOf(needle.calibration);
      // The table is copied, so changes the module makes to it later take effect only at the next
      // InstallElements.
      for (uint32_t i = 0; i < needle.calibration_count; ++i) {
        auto& entry = *module.Record<NonlinearityEntry>(table + i * sizeof(NonlinearityEntry));
        element.calibration.push_back({entry.x, entry.y, entry.value});
      }
      break;
    }
    case kString: {
      auto& string = *module.WritableRecord<StringElementOf<P>>(element.address);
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
      // The name may fill the whole array with no NUL, so the length is bounded by the field's
      // size.
      style.font_face.assign(string.font_face, strnlen(string.font_face, sizeof string.font_face));
      style.font_weight = string.font_weight;
      style.charset = string.charset;
      style.format_flags = string.format_flags;
      style.max_chars = string.max_chars;
      // Room for max_chars characters and a NUL, with the guard behind it. A max_chars of 20 gives
      // a capacity of 21 and, with the 16 guard bytes, a block of 37. Later code recovers the
      // capacity by subtracting the guard from the block's size.
      const size_t capacity = static_cast<size_t>(style.max_chars) + 1;
      element.text_ = module.Allocate(capacity + kTextGuardBytes);
      if (element.text_.data == nullptr) return -1;
      std::memset(element.text_.data, kTextGuardFill, element.text_.size);
      // Makes the text read as empty until a callback writes something.
      element.text_.data[0] = '\0';
      // The module's callback finds the buffer through this field, so it gets the module's address
      // for it, not the host's pointer.
      StorePointer<P>(&string, offsetof(StringElementOf<P>, text), element.text_.address);
      break;
    }
    case kIcon: {
      auto& icon = *module.WritableRecord<IconElementOf<P>>(element.address);
      element.sources_[0] = &icon.source;
      element.source_addresses_[0] = element.address + offsetof(IconElementOf<P>, source);
      element.source_count_ = 1;
      element.callbacks_[0] = AddressOf(icon.callback);
      element.state_count = icon.state_count;
      images = static_cast<int>(icon.state_count);
      break;
    }
    default:
      break;
  }
  return images;
}

// Bitmap ids go up by three per state: with resource_id 100, states 0, 1 and 2 use bitmaps 100,
// 103 and 106. Missing or malformed bitmaps are reported but do not stop the gauge.
void PanelHost::LoadElementImages(GaugeInstance& gauge, ElementState& element, size_t index,
                                  int images) {
  Module& module = *gauge.module_;
  const bool keyed = element.element_kind == kNeedle || element.element_kind == kIcon;
  for (int state = 0; state < images; ++state) {
    // Ids wrap as the 32-bit host's do; unsigned arithmetic keeps that defined.
    const uint32_t id = static_cast<uint32_t>(element.resource_id) + 3u * static_cast<uint32_t>(state);
    auto bytes = module.Resource(kResourceTypeBitmap, id);
    if (bytes.empty()) {
      Violate(&gauge, Check::kBitmapMissing,
              std::string(ElementKindName(element.element_kind)) + " element " + std::to_string(index) +
                  " names bitmap " + std::to_string(id) +
                  ", which the module does not have; check resource_id and the resource script");
      // An empty image keeps the place, so that the index into images still equals the state.
      element.images.emplace_back();
      continue;
    }
    DecodedBitmap decoded = DecodeBitmap(bytes, keyed);
    if (!decoded.error.empty()) {
      Violate(&gauge, Check::kBitmapMalformed, "bitmap " + std::to_string(id) + ": " + decoded.error);
    }
    element.images.push_back(std::move(decoded.image));
  }
}

// Rebuilds the elements from nothing: free the old ones, check the records, read each with its
// images, then give the root its image record. If any step stops the gauge, whatever was built so
// far is released again.
void PanelHost::BuildElements(GaugeInstance& gauge) {
  ReleaseElements(gauge);
  Module& module = *gauge.module_;
  // The records were checked at load, but they live in the module's writable data: check
  // them again as they are now, and stop a gauge whose records the host cannot serve.
  std::vector<uint64_t> addresses;
  // Besides checking, this fills the address list that the loop below walks; its first entry is
  // treated as the root.
  if (RecordProblem problem = CheckElementTree(module, gauge.root_address_, &addresses); problem) {
    Stop(gauge, problem.check, "InstallElements: " + problem.message + "; the gauge is stopped");
    return;
  }
  WithLayout(module.layout(), [&]<class P>(P) {
    for (size_t index = 0; index < addresses.size(); ++index) {
      ElementState& element = gauge.elements_.emplace_back();
      element.address = addresses[index];
      element.depth = index == 0 ? 0 : 1;
      // Checked above: the whole record of its kind is there and writable.
      auto* head = module.WritableRecord<ElementHeaderOf<P>>(element.address);
      // This pointer and flags_ lead into the module's memory and show its later changes. The
      // kind, position and offsets are copies as they stood at install.
      element.record_ = head;
      element.element_kind = head->kind;
      element.resource_id = head->resource_id;
      element.x = head->x;
      element.y = head->y;
      element.offset_x = head->offset_x;
      element.offset_y = head->offset_y;
      element.flags_ = &head->image_flags;
      const int images = ReadElementRecord<P>(module, element);
      if (images < 0) {
        Stop(gauge, Check::kRecordField,
             "InstallElements: no room in the module's memory for the text buffer of element " +
                 std::to_string(index) + "; the gauge is stopped");
        // Leaves only the lambda. The test at the end of the method then frees the buffers that
        // earlier elements had received.
        return;
      }
      LoadElementImages(gauge, element, index, images);
    }
    // The root's image field holds the host's image record.
    gauge.root_image_ = module.Allocate(sizeof(ImageRecord));
    if (gauge.root_image_.data == nullptr) {
      Stop(gauge, Check::kRecordField,
           "InstallElements: no room in the module's memory for the image record; the gauge is stopped");
      return;
    }
    *reinterpret_cast<ImageRecord*>(gauge.root_image_.data) = ImageRecord{};
    // The module reads this field and passes its value plus 4 to InstallMouseRects, which compares
    // it with the address stored here.
    StorePointer<P>(module.WritableRecord<StaticImageElementOf<P>>(gauge.root_address_),
                    offsetof(StaticImageElementOf<P>, image), gauge.root_image_.address);
  });
  // Takes back a partly built list, including text buffers and the pointers to them left in the
  // module's records.
  if (gauge.failed()) ReleaseElements(gauge);
}

// Undoes BuildElements, and does nothing on a gauge with no elements. Each pointer in the module's
// records is zeroed before its block is freed, so the module is not left holding the address of
// freed memory.
void PanelHost::ReleaseElements(GaugeInstance& gauge) {
  Module& module = *gauge.module_;
  WithLayout(module.layout(), [&]<class P>(P) {
    for (ElementState& element : gauge.elements_) {
      if (element.text_.data == nullptr) continue;
      // Tested here, unlike at install, because no check of the records comes right before this.
      // If the record cannot be reached, the block is still freed.
      if (auto* string = module.WritableRecord<StringElementOf<P>>(element.address)) {
        StorePointer<P>(string, offsetof(StringElementOf<P>, text), 0);
      }
      module.Free(element.text_);
    }
    if (gauge.root_image_.data != nullptr) {
      if (auto* root = module.WritableRecord<StaticImageElementOf<P>>(gauge.root_address_)) {
        StorePointer<P>(root, offsetof(StaticImageElementOf<P>, image), 0);
      }
      module.Free(gauge.root_image_);
      // Emptied so that a second release does not free the block again, and so that
      // InstallMouseRects can tell there is no image record.
      gauge.root_image_ = {};
    }
  });
  gauge.elements_.clear();
}

void PanelHost::Refresh(ModuleVar& variable) const {
  // Writes into the module's own variable. Token 0 names no panel variable, so its value stays as
  // the module left it.
  if (variable.token != 0) variable.value = Variable(variable.token);
}

// The pointer leads into the element's buffer and lasts until the elements are released. If a
// 21-byte buffer holds no NUL, byte 20 is overwritten with one, at the cost of the last character.
const char* ElementState::text() const {
  if (text_.data == nullptr) return "";
  // A handler may have left the buffer without its NUL since the last update; the host's
  // own reads (reports, traces, drawing) stay inside the buffer all the same.
  const size_t capacity = text_.size - kTextGuardBytes;
  if (std::memchr(text_.data, '\0', capacity) == nullptr) text_.data[capacity - 1] = '\0';
  return reinterpret_cast<const char*>(text_.data);
}

void PanelHost::CheckTextGuard(GaugeInstance& gauge, ElementState& element) {
  if (element.text_.data == nullptr) return;
  const size_t capacity = element.text_.size - kTextGuardBytes;
  // Checked on every update of every string, so in two words rather than byte by byte.
  static_assert(kTextGuardBytes == 16);
  // Multiplying by 0x01 repeated in each byte copies the fill byte into all eight: a fill of 0xAB
  // would give 0xABABABABABABABAB.
  constexpr uint64_t kGuardWord = 0x0101010101010101u * static_cast<uint8_t>(kTextGuardFill);
  uint64_t guard[2];
  // Copied out instead of read in place, because the guard starts right after the text and need
  // not be aligned for 64-bit reads.
  std::memcpy(guard, element.text_.data + capacity, sizeof guard);
  bool overran = false;
  if (guard[0] != kGuardWord || guard[1] != kGuardWord) {
    overran = true;
    // Reported once for each element state, which lasts until the next install, so a callback that
    // overruns on every update does not fill the violation list.
    if (!element.overrun_reported_) {
      element.overrun_reported_ = true;
      Violate(&gauge, Check::kTextOverrun,
              "a string callback wrote past its " + std::to_string(capacity) +
                  "-byte text buffer; max_chars " + std::to_string(element.style.max_chars) +
                  " is too small for what it prints, or it ignores the limit");
    }
    // Refill the guard so that the next overrun shows too.
    std::memset(element.text_.data + capacity, kTextGuardFill, kTextGuardBytes);
  }
  const uint8_t* text_end = element.text_.data + capacity;
  if (std::find(static_cast<const uint8_t*>(element.text_.data), text_end, 0) == text_end) {
    // After an overrun the missing NUL comes from the same write, so it is not reported a second
    // time. The terminator is put in either way.
    if (!overran && !element.unterminated_reported_) {
      element.unterminated_reported_ = true;
      Violate(&gauge, Check::kTextUnterminated,
              "a string callback left its text without a terminating NUL inside its " +
                  std::to_string(capacity) + "-byte buffer; it copied max_chars + 1 characters "
                  "or forgot the NUL");
    }
    // Keep the host's own reads of the text inside the buffer, every update.
    element.text_.data[capacity - 1] = '\0';
  }
}

namespace {

// A variable an element's callback looked up; a hostile callback naming many adds no more
// than a few.
void NoteCallbackRead(ElementState& element, uint32_t token, double value) {
  // A token already listed takes the newer value, even when the list is full; only new tokens are
  // turned away then.
  for (ElementState::CallbackRead& read : element.callback_reads) {
    if (read.token == token) {
      read.value = value;
      return;
    }
  }
  if (element.callback_reads.size() < ElementState::kMostCallbackReads) {
    element.callback_reads.push_back({token, value});
  }
}

}  // namespace

// The labels of the callbacks an update makes, named in fault messages.
constexpr std::string_view kNeedleLabel = "needle callback";
constexpr std::string_view kIconLabel = "icon callback";
constexpr std::string_view kStringVariableLabel = "string variable callback";
constexpr std::string_view kStringValueLabel = "string value callback";

// Brings each element below the root up to date. For needles and icons the value is the source
// variable, or what its callback returns. For strings the callbacks write into the module's own
// memory, and only the value callback's result is kept.
void PanelHost::UpdateElements(GaugeInstance& gauge) {
  Module& module = *gauge.module_;
  // One callback of an element, and its result: a fault stops the gauge, and with it this
  // update. While it runs the gauge's element services that would change the elements are
  // refused, so the element list holds still; results are stored by index all the same.
  auto call = [&](size_t i, auto&& make_call) {
    // The counter makes ServiceElements refuse calls while the callback runs, and calling_back_
    // lets ServiceVariable credit a lookup to this element. Both are undone before the outcome is
    // reported.
    ++gauge.callbacks_running_;
    gauge.calling_back_ = &gauge.elements_[i];
    const CallOutcome outcome = make_call();
    gauge.calling_back_ = nullptr;
    --gauge.callbacks_running_;
    Report(gauge, outcome);
    return outcome.real;
  };
  auto source_callback = [&](size_t i, int s, std::string_view label) {
    const uint64_t code = gauge.elements_[i].callbacks_[s];
    const uint64_t variable = gauge.elements_[i].source_addresses_[s];
    return call(i, [&] { return module.CallVariableCallback(code, label, variable); });
  };
  auto source_value = [&](size_t i, std::string_view label) {
    ElementState& element = gauge.elements_[i];
    // Refreshed before the callback, which gets this variable's address and so finds the current
    // value in it.
    Refresh(element.source());
    if (element.callbacks_[0] == 0) return element.source().value;
    return source_callback(i, 0, label);
  };
  // Starts at 1 because element 0 is the root. The test for failure ends the walk as soon as a
  // callback has stopped the gauge.
  for (size_t i = 1; i < gauge.elements_.size() && !gauge.failed(); ++i) {
    switch (gauge.elements_[i].kind()) {
      case kNeedle: {
        const double value = source_value(i, kNeedleLabel);
        gauge.elements_[i].value = value;
        break;
      }
      case kIcon: {
        const double value = source_value(i, kIconLabel);
        ElementState& element = gauge.elements_[i];
        element.value = value;
        // The state is the value as a whole number, held to the states there are.
        const double whole = std::trunc(element.value);
        const int last = static_cast<int>(element.state_count) - 1;
        // With four states, last is 3: 2.9 gives state 2, 7 gives 3 and -1 gives 0. The first test
        // is written as a negation so that NaN also falls to 0, and the max keeps an icon without
        // states at 0 instead of -1.
        element.state = !(whole > 0) ? 0 : whole >= last ? std::max(last, 0) : static_cast<int>(whole);
        break;
      }
      case kString: {
        // All three sources are refreshed before the first callback runs, so a callback that also
        // reads the other two sees values from this update.
        for (int s = 0; s < 3; ++s) Refresh(gauge.elements_[i].source(s));
        for (int s = 0; s < 3 && !gauge.failed(); ++s) {
          // The returned number is dropped: what counts is what the callback wrote into its source
          // or the text buffer.
          if (gauge.elements_[i].callbacks_[s] != 0) source_callback(i, s, kStringVariableLabel);
        }
        const uint64_t value_callback = gauge.elements_[i].value_callback_;
        if (value_callback != 0 && !gauge.failed()) {
          // Read after the variable callbacks, so it carries any change they made to the first
          // source.
          const double argument = gauge.elements_[i].source(0).value;
          const double value = call(i, [&] {
            return module.CallValueCallback(value_callback, kStringValueLabel, argument);
          });
          gauge.elements_[i].value = value;
        }
        // Runs even if a callback has just faulted, since it may have written to the buffer before
        // that.
        CheckTextGuard(gauge, gauge.elements_[i]);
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
  // Only an unknown header or a wrong caller turns a mouse call away outright. Other mistakes,
  // such as a wrong list address or registering twice, are reported and the operation still takes
  // effect.
  const char* name = OperationName(operation);
  GaugeInstance* named = ByHeader(from, header);
  if (named == nullptr) {
    Violate(current_, Check::kUnknownGauge,
            std::string(name) + " for " + Hex(header) + ", no gauge's header; pass the gauge's "
            "own header, the one Linkage lists");
    return;
  }
  Record({.gauge = named->name(), .operation = name, .first = list, .second = header,
          .third = operation == MouseOperation::kInstall ? image_address : 0});
  GaugeInstance* caller = Caller(named, name);
  if (caller == nullptr) return;
  GaugeInstance& gauge = *caller;
  switch (operation) {
    case MouseOperation::kInstall: {
      if (gauge.element_stage_ == ElementStage::kNone ||
          gauge.element_stage_ == ElementStage::kKilled) {
        Violate(&gauge, Check::kMouseBeforeElements,
                "InstallMouseRects before InstallElements; the root's image record, which it "
                "must be given, exists only once InstallElements has returned");
      }
      // With the image record at 0x5000, only 0x5004 is accepted. The null test matters when there
      // is no record: the module's image field is then 0, and adding 4 to it could otherwise pass
      // for a match.
      if (image_address != gauge.root_image_.address + 4 || gauge.root_image_.data == nullptr) {
        Violate(&gauge, Check::kMouseImageAddress,
                "InstallMouseRects was given " + Hex(image_address) +
                    ", not the root's image record plus 4; pass the root's image field + 4");
      }
      ReadMouseList(gauge, list);
      DescribeMouseList(gauge);
      return;
    }
    case MouseOperation::kRegister:
      if (!gauge.mouse_installed_) {
        Violate(&gauge, Check::kMouseRegisterUninstalled,
                "RegisterMouseRects before InstallMouseRects; install the list first");
        // Registered all the same, with no areas: the gauge's own unregister stays quiet.
        gauge.mouse_registered_ = true;
        return;
      }
      // The address is only compared: the areas that become active are those read at install,
      // whichever list is named here.
      if (list != gauge.mouse_list_) {
        Violate(&gauge, Check::kMouseListMismatch,
                "RegisterMouseRects names list " + Hex(list) + ", but InstallMouseRects installed " +
                    Hex(gauge.mouse_list_) + "; pass the same list to both");
      }
      if (gauge.mouse_registered_) {
        Violate(&gauge, Check::kMouseRegisterTwice,
                "RegisterMouseRects while the list is already registered; register once per install");
      }
      gauge.mouse_registered_ = true;
      return;
    case MouseOperation::kUnregister:
      // Compared only if a list was installed, as there is no address to compare with otherwise.
      if (gauge.mouse_installed_ && list != gauge.mouse_list_) {
        Violate(&gauge, Check::kMouseListMismatch,
                "UnregisterMouseRects names list " + Hex(list) + ", but InstallMouseRects installed " +
                    Hex(gauge.mouse_list_) + "; pass the same list to both");
      }
      if (!gauge.mouse_registered_) {
        Violate(&gauge, Check::kMouseUnregisterUnregistered,
                "UnregisterMouseRects while no list is registered; unregister once, after register");
      }
      gauge.mouse_registered_ = false;
      return;
  }
}

void PanelHost::ReadMouseList(GaugeInstance& gauge, uint64_t list) {
  // The old list is dropped before the new one is checked, so a list that fails leaves the gauge
  // with no areas and not installed.
  gauge.mouse_list_ = list;
  gauge.mouse_areas_.clear();
  gauge.child_areas_.clear();
  gauge.mouse_installed_ = false;
  Module& module = *gauge.module_;
  int entries = 0;
  if (RecordProblem problem = CheckMouseList(module, list, &entries); problem) {
    Stop(gauge, problem.check, "InstallMouseRects: " + problem.message + "; the gauge is stopped");
    return;
  }
  WithLayout(module.layout(), [&]<class P>(P) {
    for (int i = 0; i < entries; ++i) {
      // Copied field by field, so what the module later writes to its list has no effect until the
      // next InstallMouseRects.
      const auto& rect = *module.Record<MouseRectOf<P>>(list + i * sizeof(MouseRectOf<P>));
      gauge.mouse_areas_.push_back({.kind = rect.kind, .x = rect.x, .y = rect.y,
                                    .width = rect.width, .height = rect.height,
                                    .cursor = rect.cursor, .help_id = rect.help_id,
                                    .event_flags = rect.event_flags,
                                    .key_event = rect.key_event,
                                    .handler = AddressOf(rect.handler), .data = rect.data});
    }
  });
  std::vector<MouseArea>& list_areas = gauge.mouse_areas_;
  ForEachChild(list_areas.data(), list_areas.size(), [&](const MouseArea& area, int child) {
    // The area passed in is an element of this same vector, so the pointer difference is its
    // index. That lets the number be stored in the full list before the numbered entry is copied
    // to child_areas_.
    MouseArea& numbered = list_areas[&area - list_areas.data()];
    numbered.child = child;
    gauge.child_areas_.push_back(numbered);
    return false;
  });
  gauge.mouse_installed_ = true;
}

ClickResult PanelHost::Click(GaugeInstance& gauge, int x, int y) {
  return ClickArea(gauge, gauge.AreaAt(x, y), x, y);
}

// A handler takes precedence: an area with both a handler and a key event only calls the handler.
// A null area gives a result with hit false.
ClickResult PanelHost::ClickArea(GaugeInstance& gauge, const MouseArea* area, int x, int y) {
  ClickResult result;
  if (area == nullptr) return result;
  result.hit = true;
  result.child = area->child;
  if (area->handler != 0) {
    result.called_handler = true;
    // Copied first: the handler may install another list, and this one goes with it.
    const uint64_t handler = area->handler;
    const int child = area->child;
    // Names the clicked area for as long as the handler runs and is reset afterwards.
    gauge.clicked_child_ = child;
    const CallOutcome outcome = Enter(gauge, Routine::kMouseHandler, [&] {
      return gauge.module_->CallHandler(handler, RoutineName(Routine::kMouseHandler), x, y);
    });
    gauge.clicked_child_ = 0;
    const auto returned = static_cast<int32_t>(outcome.integer);
    // The returned number is judged only when the call ended well; a faulted call has already been
    // reported through Enter.
    if (outcome.ok && returned != 0) {
      Violate(&gauge, Check::kHandlerReturn,
              "the handler of mouse area " + std::to_string(child) + " returned " +
                  std::to_string(returned) + "; handlers always return 0");
    }
  } else if (area->key_event != 0) {
    result.key_event = area->key_event;
    SendKeyEvent(area->key_event, 0, false);
  }
  return result;
}

void PanelHost::SetDrawnSize(GaugeInstance& gauge, int width, int height) {
  // Negative sizes become 0, which drawn_width and drawn_height take as not asked for.
  gauge.asked_width_ = std::max(width, 0);
  gauge.asked_height_ = std::max(height, 0);
}

// Walks the gauges from last added to first, so where two overlap the later one gets the click. A
// gauge at x 100 clicked at 300 is 200 in from its edge; that offset is then scaled from its drawn
// size to its own pixels.
PanelHit PanelHost::HitPanel(int x, int y) const {
  // A gauge's areas take clicks wherever they lie relative to its origin, even outside its
  // picture; its picture swallows clicks that reach none of its areas.
  for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it) {
    GaugeInstance& gauge = **it;
    // In 64 bits: a pixel far off the panel must not wrap onto a gauge. A scaled gauge
    // takes the gauge pixel its scaled picture shows there.
    const int64_t local_x = GaugePixelAt(int64_t{x} - gauge.panel_x_, gauge.drawn_width(), gauge.width());
    const int64_t local_y = GaugePixelAt(int64_t{y} - gauge.panel_y_, gauge.drawn_height(), gauge.height());
    const MouseArea* area = gauge.AreaAt(local_x, local_y);
    const bool in_picture =
        local_x >= 0 && local_y >= 0 && local_x < gauge.width() && local_y < gauge.height();
    // Neither an area nor the picture is here, so the click falls through to the gauge below.
    if (area == nullptr && !in_picture) continue;
    // Handlers take 32-bit coordinates; an area so far off that they do not fit takes none.
    if (local_x < INT32_MIN || local_x > INT32_MAX || local_y < INT32_MIN || local_y > INT32_MAX) {
      continue;
    }
    // The area may be null although a gauge is given: the click landed on its picture but on none
    // of its areas.
    return {.gauge = &gauge, .area = area, .x = static_cast<int32_t>(local_x),
            .y = static_cast<int32_t>(local_y)};
  }
  return {};
}

ClickResult PanelHost::ClickPanel(int x, int y) {
  const PanelHit hit = HitPanel(x, y);
  if (hit.gauge == nullptr) return {};
  ClickResult result = ClickArea(*hit.gauge, hit.area, hit.x, hit.y);
  // Set even when no area was hit, so the caller can tell a click that a gauge's picture swallowed
  // from one that reached no gauge.
  result.gauge = hit.gauge;
  return result;
}

// ---------------------------------------------------------------------------------------
// Key events and variables

void PanelHost::ServiceKeyEvent(uint32_t event, uint32_t value) {
  SendKeyEvent(event, value, true);
}

// Serves both InitializeVariable, which only binds a variable, and LookupVariable, which fills in
// its value. The address must lie in writable memory of the gauge that is running; if it does not,
// the call is logged and refused.
void PanelHost::ServiceVariable(const Module* from, bool lookup, uint64_t address) {
  const char* operation = lookup ? "LookupVariable" : "InitializeVariable";
  GaugeInstance* gauge = current_;
  ModuleVar* variable = nullptr;
  // The host writes the value: the variable lies in the caller's writable memory.
  if (address != 0 && gauge != nullptr && (from == nullptr || &gauge->module() == from)) {
    variable = gauge->module_->WritableRecord<ModuleVar>(address);
  }
  Record({.operation = operation, .argument = variable ? variable->token : 0, .first = address});
  if (gauge == nullptr) {
    Violate(nullptr, Check::kServiceCaller,
            std::string(operation) + " while no gauge routine runs; call it from a routine");
    return;
  }
  if (gauge->failed()) return;
  if (variable == nullptr) {
    std::string where = "a null variable";
    // Reached only after the writable test failed, so memory that can still be read must be
    // read-only, and anything else lies outside the module.
    if (address != 0) {
      where = gauge->module_->Bytes(address, sizeof(ModuleVar)) != nullptr
                  ? "a variable in read-only memory at " + Hex(address)
                  : "a variable outside the module at " + Hex(address);
    }
    Violate(gauge, Check::kVariableAddress,
            std::string(operation) + " with " + where + "; pass a ModuleVar of the gauge's own data");
    return;
  }
  NoteInput(*gauge, variable->token, lookup, gauge->routine_, gauge->elements_updated_,
            update_count_);
  const Routine routine = gauge->routine_;
  std::vector<uint64_t>& bound = gauge->bound_variables_;
  // Binding goes by address, not token: two variables with the same token must each be
  // initialized.
  const bool known = std::find(bound.begin(), bound.end(), address) != bound.end();
  if (!lookup) {
    // A wrong routine is reported, but the variable is bound all the same, so later lookups of it
    // do not raise an unbound violation as well.
    if (!kInitializeVariableFrom.Has(routine)) {
      Violate(gauge, Check::kBindStage,
              "InitializeVariable of token " + Hex(variable->token) + " in " +
                  std::string(RoutineName(routine)) + "; bind variables in install or initialize");
    }
    if (!known) bound.push_back(address);
    // Binding does not fetch a value; the variable keeps what it held until its first lookup or
    // refresh.
    return;
  }
  if (!kLookupVariableFrom.Has(routine)) {
    Violate(gauge, Check::kLookupStage,
            "LookupVariable of token " + Hex(variable->token) + " in " +
                std::string(RoutineName(routine)) +
                "; values are looked up while the gauge runs (update, generate, draw, handlers)");
  }
  if (!known) {
    Violate(gauge, Check::kLookupUnbound,
            "LookupVariable of token " + Hex(variable->token) +
                " before InitializeVariable; bind the variable in install or initialize first");
  }
  // A lookup from the wrong routine or of an unbound variable still gets its value; the checks
  // above only report.
  Refresh(*variable);
  if (ElementState* element = gauge->calling_back_) NoteCallbackRead(*element, variable->token, variable->value);
}

void PanelHost::ServiceUnused(const char* which) {
  // The violation goes to the gauge whose routine is running, or to none if the call came outside
  // any routine.
  Violate(current_, Check::kUnusedService,
          std::string("called a panel service the host does not provide: ") + which +
              "; the services table has an entry in the wrong place");
}

}  // namespace core
