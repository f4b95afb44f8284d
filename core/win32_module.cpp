/*
 * Runs a 32-bit module inside an emulated machine and offers it to the host through the Module
 * interface. Loading maps the image, checks its records and builds a table of service thunks in
 * the module's own memory; GiveServices later stores that table's address where the module reads
 * it. Calls into the module go through the machine with their arguments split into 32-bit words,
 * and calls out of it come back through the thunks to the active host. Addresses passed around
 * here are emulated ones, turned into host pointers only when bytes are touched. All of it depends
 * on the one machine the module owns.
 */
#include "core/win32_module.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/panel_host.h"
#include "core/services_table.h"
#include "core/win32/directsound32.h"
#include "core/win32/system_imports.h"

namespace core {
namespace {

using win32::ImportCall;

// Every host entry point a 32-bit module reaches runs on the active host.
PanelHost& Host() { return *PanelHost::Active(); }

// A call counts as ok when it did not fault; breaches are passed along without changing that. Both
// result fields are copied, since the return kind was chosen by the caller.
CallOutcome Outcome(const win32::CallResult& result) {
  return {.ok = !result.fault, .integer = result.value, .real = result.real,
          .fault = result.fault, .breaches = result.breaches};
}

// The platform functions that the host itself answers, so that both back ends record them
// alike: GetActiveWindow gives the host's window, DirectSoundCreate the host's device.
std::vector<win32::ImportEntry> HostImports() {
  std::vector<win32::ImportEntry> entries = win32::SystemImports();
  // SystemImports already holds a GetActiveWindow. The resolver takes the last match, so this one
  // must be appended after it for the call to be recorded.
  entries.push_back({.dll = "USER32", .name = "GetActiveWindow", .function = {
      .argument_bytes = 0, .handler = [](ImportCall& call) {
        Host().Record({.operation = "GetActiveWindow"});
        call.ReturnInt(win32::kActiveWindowToken);
      }, .calls_back = win32::CallsBack::kNever}});
  win32::DirectSoundShimOptions sound;
  // The module only ever saw the 32-bit token, so it is swapped back for the host's real window
  // here. Other values are widened to pointer size unchanged.
  sound.window = [](uint32_t window) -> void* {
    return window == win32::kActiveWindowToken ? Host().window()
                                               : reinterpret_cast<void*>(uintptr_t{window});
  };
  for (auto& entry : win32::DirectSoundImports(sound)) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace

// On each failure after the machine exists, the local `module` is destroyed on return, and its
// destructor unloads the image again.
Module::LoadResult Win32Module::Load(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  win32::LoadOptions options;
  options.file_name = path.string();
  auto loaded = win32::Machine::Load(path, win32::MakeResolver(HostImports()), options);
  if (!loaded.machine) {
    return {nullptr, label + ": " + loaded.error, loaded.check, loaded.in_entry_point};
  }
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Win32Module> module(new Win32Module(path));
  module->machine_ = std::move(loaded.machine);
  module->linkage_ = module->machine_->Export("Linkage");
  module->import_table_ = module->machine_->Export("ImportTable");
  // The checks work on the module itself, so the machine and both record addresses are set before
  // them.
  if (RecordProblem problem = CheckModuleRecords(*module); problem) {
    return {nullptr, label + ": " + problem.message, problem.check};
  }
  module->MakeServices();
  // MakeServices returns nothing; a table address of 0 is how it reports that the allocation
  // failed.
  if (module->services_ == 0) {
    return {nullptr, label + ": no room for the services table", Check::kFaultEmulator};
  }
  return {std::move(module), {}};
}

Win32Module::~Win32Module() {
  // Unloading runs module code, so it happens here in the body, while the members are still alive.
  if (machine_) machine_->Unload();
}

// The services table: one thunk per entry, each a __stdcall entry point that hands the call
// to the active host with this module as its caller. Only a service that runs module code
// leaves the emulator; the others run inside it. Entries the host does not provide share
// one thunk without a handler: a call to it faults, naming it.
void Win32Module::MakeServices() {
  services_ = machine_->Allocate(sizeof(PanelServices32));
  if (services_ == 0) return;
  auto* table = reinterpret_cast<PanelServices32*>(machine_->MutableBytes(services_, sizeof(PanelServices32)));
  win32::Machine& m = *machine_;
  // The thunks keep this raw pointer, so the module must stay at one address for as long as the
  // machine can run. Load creates it on the heap and moves only the owning pointer.
  const Module* self = this;
  uint32_t unused = 0;
  ForEachService(*table, [&]<Service S>(auto& entry, ServiceTag<S>) {
    if constexpr (S == Service::kUnused) {
      // Made on the first unused entry and reused for the rest; 0 means not made yet.
      if (unused == 0) unused = m.MakeThunk(ServiceName(S), 0, {});
      entry.address = unused;
    } else {
      using Shape = EntryShape<std::remove_reference_t<decltype(entry)>>;
      // The byte count is what a __stdcall entry removes from the stack: three arguments make 12.
      // It has to match the entry's shape, or the module's stack would be off after the call.
      entry.address = m.MakeThunk(
          ServiceName(S), Shape::kArguments * 4,
          [self](ImportCall& call) {
            // The extra word keeps the array from having length zero when a service takes no
            // arguments.
            uint64_t words[Shape::kArguments + 1] = {};
            for (int i = 0; i < Shape::kArguments; ++i) words[i] = call.Arg(i);
            const uint32_t result = Serve<S>(Host(), self, words);
            if constexpr (Shape::kReturns) call.ReturnInt(result);
          },
          ServiceCallsModule(S) ? win32::CallsBack::kMay : win32::CallsBack::kNever);
    }
  });
}

// Stores the table's emulated address, not a host pointer, because the module reads the field as a
// 32-bit pointer of its own. Needs a module that Load completed, since `services_` is set there.
void Win32Module::GiveServices() {
  WritableRecord<HostImportTable32>(import_table_)->services.address = services_;
}

uint8_t* Win32Module::Bytes(uint64_t address, size_t size) {
  // Checked before narrowing: 0x100000010 would otherwise be cut to 0x10 and reach unrelated
  // memory.
  if (address > UINT32_MAX || size > UINT32_MAX) return nullptr;
  return machine_->MutableBytes(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
}

const win32::PeSection* Win32Module::SectionOf(uint64_t address, size_t size) const {
  const uint64_t base = machine_->base();
  // Sections are looked up by offset from the image base, so a lower address must be turned away
  // before the subtraction wraps. With base 0x10000000, address 0x10001234 is looked up as 0x1234.
  if (address < base) return nullptr;
  return machine_->image().SectionAt(address - base, size);
}

// The emulated memory is the host's own, so a write cannot hurt the host; still the host
// writes only where the module itself may write: its writable sections and the heap.
uint8_t* Win32Module::WritableBytes(uint64_t address, size_t size) {
  uint8_t* bytes = Bytes(address, size);
  if (bytes == nullptr) return nullptr;
  const uint64_t base = machine_->base();
  // Inside the image the whole block must lie in one writable section. Bytes outside the sections,
  // such as the PE headers, are refused although they are mapped.
  if (address >= base && address - base < machine_->image().size_of_image) {
    const win32::PeSection* section = SectionOf(address, size);
    return section != nullptr && section->writable() ? bytes : nullptr;
  }
  // The thunks lie outside the image, so the section test does not cover them; a write there would
  // hit the entry points the module calls the host through.
  if (address >= win32::Machine::kThunkBase &&
      address - win32::Machine::kThunkBase < win32::Machine::kThunkRegionSize) {
    return nullptr;
  }
  return bytes;
}

// Only image sections count, so heap addresses are not code.
bool Win32Module::IsCode(uint64_t address) const {
  const win32::PeSection* section = SectionOf(address, 1);
  return section != nullptr && section->executable();
}

HostBlock Win32Module::Allocate(size_t size) {
  // A size beyond 32 bits is treated like a failed allocation, giving an empty block with address
  // 0.
  const uint32_t address = size > UINT32_MAX ? 0 : machine_->Allocate(static_cast<uint32_t>(size));
  if (address == 0) return {};
  return {.data = machine_->MutableBytes(address, static_cast<uint32_t>(size)), .address = address,
          .size = size};
}

void Win32Module::Free(const HostBlock& block) {
  // Frees by emulated address; `data` is only the host's view of the same bytes. An empty block is
  // ignored.
  if (block.address != 0) machine_->Free(static_cast<uint32_t>(block.address));
}

CallOutcome Win32Module::CallRoutine(uint64_t code, std::string_view label, RoutineForm form,
                                     uint32_t argument) {
  const auto address = static_cast<uint32_t>(code);
  switch (form) {
    case RoutineForm::kQuery:
      return Outcome(machine_->Call(address, {}, win32::ReturnKind::kInt32, label));
    case RoutineForm::kArgument:
      return Outcome(machine_->Call(address, {argument}, win32::ReturnKind::kNone, label));
    case RoutineForm::kPlain:
      // Shares the call after the switch, which also gives the function a return for a form
      // outside the enum's names.
      break;
  }
  return Outcome(machine_->Call(address, {}, win32::ReturnKind::kNone, label));
}

// `variable` is the record's address in the module's memory, passed as a single pointer word.
CallOutcome Win32Module::CallVariableCallback(uint64_t code, std::string_view label,
                                              uint64_t variable) {
  return Outcome(machine_->Call(static_cast<uint32_t>(code), {static_cast<uint32_t>(variable)},
                                win32::ReturnKind::kDouble, label));
}

CallOutcome Win32Module::CallValueCallback(uint64_t code, std::string_view label, double value) {
  // A double goes on the stack as two words, low word first.
  const auto bits = std::bit_cast<uint64_t>(value);
  // For 1.0, whose bits are 0x3FF0000000000000, the words are 0 and then 0x3FF00000.
  return Outcome(machine_->Call(static_cast<uint32_t>(code),
                                {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)},
                                win32::ReturnKind::kDouble, label));
}

CallOutcome Win32Module::CallHandler(uint64_t code, std::string_view label, int32_t a,
                                     int32_t b) {
  // The casts keep the bit pattern, so -1 arrives as 0xFFFFFFFF and the module reads it as -1
  // again.
  return Outcome(machine_->Call(static_cast<uint32_t>(code),
                                {static_cast<uint32_t>(a), static_cast<uint32_t>(b)},
                                win32::ReturnKind::kInt32, label));
}

// Gives a view into the machine's memory, not a copy, so it must not outlive the module. A missing
// resource and an unreadable one both give an empty span.
std::span<const uint8_t> Win32Module::Data(const std::optional<win32::ResourceEntry>& entry) const {
  if (!entry) return {};
  const uint8_t* data = machine_->Bytes(machine_->base() + entry->data_rva, entry->size);
  return data == nullptr ? std::span<const uint8_t>{} : std::span<const uint8_t>(data, entry->size);
}

std::span<const uint8_t> Win32Module::Resource(uint32_t type_id, uint32_t id) const {
  return Data(win32::FindResource(machine_->ImageBytes(), machine_->image(),
                                  win32::ResourceKey::Id(type_id), win32::ResourceKey::Id(id)));
}

std::span<const uint8_t> Win32Module::NamedResource(const char* type_name, const char* name) const {
  return Data(win32::FindResource(machine_->ImageBytes(), machine_->image(),
                                  win32::ResourceKey::Name(type_name), win32::ResourceKey::Name(name)));
}

// A resource's type or name as the native directory spells it: a name, or the id in decimal.
static std::string KeyText(const win32::ResourceKey& key) {
  // An empty name marks a numeric key: id 2 becomes "2".
  return key.name.empty() ? std::to_string(key.id) : key.name;
}

std::vector<Module::ResourceEntry> Win32Module::Resources() const {
  std::vector<ResourceEntry> entries;
  for (const auto& entry : win32::ListResources(machine_->ImageBytes(), machine_->image())) {
    entries.push_back({.type = KeyText(entry.type), .name = KeyText(entry.name), .size = entry.size});
  }
  return entries;
}

// Works backwards from a host pointer into the image to the resource that holds it, by way of the
// emulated address and the offset from the base.
std::optional<ResourceSpot> Win32Module::ResourceAt(const void* host) const {
  const uint32_t address = machine_->Address(host);
  if (address < machine_->base()) return std::nullopt;
  const uint32_t rva = address - machine_->base();
  for (const auto& entry : win32::ListResources(machine_->ImageBytes(), machine_->image())) {
    // The first test keeps the subtraction from wrapping, and an empty resource never matches. For
    // data at 0x5000 of size 0x100, offset 0x5010 is 0x10 in and leaves 0xF0 bytes.
    if (rva >= entry.data_rva && rva - entry.data_rva < entry.size) {
      return ResourceSpot{.name = KeyText(entry.name), .bytes_left = entry.size - (rva - entry.data_rva)};
    }
  }
  return std::nullopt;
}

}  // namespace core
