/*
 * Runs a gauge module as native code in the host's own process, so a module address and a host
 * pointer are the same number. Load opens the library, records its segments as spans, runs its
 * entry and then checks its resource directory and records; the resource lookups rely on that
 * order, since they read the directory without further checks. Spans and host-allocated blocks
 * together decide which addresses the host may read or write, and spans alone decide what it may
 * call. The calls themselves are plain function-pointer calls. The destructor undoes Load, running
 * the entry again before the library is closed.
 */
#include "core/native_module.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/panel_host.h"

namespace core {
namespace {

// Null equals nothing here, not even another null, so an entry identified by number cannot match a
// lookup by name. The null tests must come first because strcasecmp reads both strings.
bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

}  // namespace

Module::LoadResult NativeModule::Load(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  // RTLD_NOW resolves every symbol here, so an unresolved function fails the load instead of a
  // later gauge call. RTLD_LOCAL keeps the module's symbols from being used to resolve libraries
  // loaded after it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return {nullptr, label + ": cannot load: " + (why ? why : "unknown error"), Check::kModuleFile};
  }
  // From the next line on, the module object owns the handle, so each early return below closes
  // the library through the destructor.
  std::unique_ptr<NativeModule> module(new NativeModule(path));
  module->handle_ = handle;
  // Needed before the first IsCode, Bytes or Record call, because all of them search the spans
  // found here.
  if (!module->FindSegments()) {
    return {nullptr, label + ": cannot find the module's loaded segments", Check::kModuleFile};
  }
  auto fail = [&](Check check, const std::string& message) {
    return LoadResult{nullptr, label + ": " + message, check};
  };
  const auto entry = reinterpret_cast<uintptr_t>(dlsym(handle, "ModuleEntry"));
  if (entry == 0) return fail(Check::kRecordMissing, "exports no ModuleEntry");
  if (!module->IsCode(entry)) {
    return fail(Check::kRecordOutside, "ModuleEntry is " + Hex(entry) + ", not in the module's code");
  }
  module->entry_ = reinterpret_cast<EntryPoint>(entry);
  module->entry_(handle, 1, nullptr);
  // Set only after the entry has returned from its reason 1 call. The destructor makes the
  // matching reason 0 call only when this is set, so a module rejected earlier is closed without
  // one.
  module->entered_ = true;

  // A missing symbol gives address 0 here and no failure yet; the two exported records are judged
  // by CheckModuleRecords below.
  module->linkage_ = reinterpret_cast<uintptr_t>(dlsym(handle, "Linkage"));
  module->import_table_ = reinterpret_cast<uintptr_t>(dlsym(handle, "ImportTable"));
  const auto directory = reinterpret_cast<uintptr_t>(dlsym(handle, "ModuleResources"));
  if (directory == 0) return fail(Check::kRecordMissing, "exports no ModuleResources directory");
  if (RecordProblem problem = module->CheckResources(directory); problem) {
    return fail(problem.check, problem.message);
  }
  // Kept only once CheckResources has passed, as Resource, NamedResource, Resources and ResourceAt
  // follow its pointers directly.
  module->resources_ = module->Record<ModuleResourceDirectory>(directory);
  if (RecordProblem problem = CheckModuleRecords(*module); problem) {
    return fail(problem.check, problem.message);
  }
  return {std::move(module), {}};
}

// The directory and every entry: names are short strings, data lies in the module.
RecordProblem NativeModule::CheckResources(uint64_t address) {
  auto* directory = Record<ModuleResourceDirectory>(address);
  if (directory == nullptr) {
    return {Check::kRecordOutside, "ModuleResources at " + Hex(address) + " lies outside the module"};
  }
  if (directory->magic != kResourceDirectoryMagic) {
    return {Check::kRecordField, "ModuleResources has a wrong magic number"};
  }
  // Bounding the count first keeps the size product below small and limits how long the entry loop
  // can run.
  if (directory->count > kResourceLimit) {
    return {Check::kRecordField, "ModuleResources count is " + std::to_string(directory->count) +
                                     "; the host takes at most " + std::to_string(kResourceLimit)};
  }
  // An empty directory is accepted whatever its entries pointer holds, null included.
  if (directory->count == 0) return {};
  const uint64_t entries = reinterpret_cast<uintptr_t>(directory->entries);
  if (Bytes(entries, directory->count * sizeof(ModuleResource)) == nullptr) {
    return {Check::kRecordOutside, "ModuleResources entries (" + Hex(entries) + ", " +
                                       std::to_string(directory->count) +
                                       " of them) lie outside the module"};
  }
  for (uint32_t i = 0; i < directory->count; ++i) {
    const ModuleResource& entry = directory->entries[i];
    const std::string record = "ModuleResources entries[" + std::to_string(i) + "]";
    const auto name_ok = [&](const char* name) {
      // A null name is valid and means that the entry goes by its numeric id. The limit passed to
      // String includes the NUL, which is why the messages below give one byte less.
      return name == nullptr || String(reinterpret_cast<uintptr_t>(name), kNameLimit).has_value();
    };
    if (!name_ok(entry.type_name)) {
      return {Check::kRecordOutside, record + " type_name is no string of at most " +
                                         std::to_string(kNameLimit - 1) + " bytes in the module"};
    }
    if (!name_ok(entry.name)) {
      return {Check::kRecordOutside, record + " name is no string of at most " +
                                         std::to_string(kNameLimit - 1) + " bytes in the module"};
    }
    // With size 0 the data pointer is not examined, so code that uses an entry must look at its
    // size before its data.
    if (entry.size == 0) continue;
    const uint64_t data = reinterpret_cast<uintptr_t>(entry.data);
    if (data == 0) {
      return {Check::kRecordOutside, record + " data is null with size " + std::to_string(entry.size)};
    }
    if (Bytes(data, entry.size) == nullptr) {
      return {Check::kRecordOutside, record + " data (" + Hex(data) + ", " +
                                         std::to_string(entry.size) +
                                         " bytes) lies outside the module"};
    }
  }
  return {};
}

NativeModule::~NativeModule() {
  if (handle_ == nullptr) return;
  // The entry must run while its code is still mapped, so before dlclose. Blocks still held in
  // blocks_ are released only after this body, so the module can reach them during this call.
  if (entered_) entry_(handle_, 0, nullptr);
  dlclose(handle_);
}

// Fills spans_ with the readable parts of this library's loaded segments, each marked writable or
// not and code or not. The library is picked out of all those in the process by matching both load
// address and name with its link map. Returns false when nothing was found.
bool NativeModule::FindSegments() {
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  struct Search {
    const link_map* map;
    std::vector<Span>* spans;
  } search{map, &spans_};
  // The callback has to be a plain function pointer, so the lambda captures nothing and gets its
  // state through the data argument. Returning 0 goes on to the next library and 1 ends the walk.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& search = *static_cast<Search*>(data);
        if (info->dlpi_addr != search.map->l_addr || info->dlpi_name == nullptr ||
            search.map->l_name == nullptr || std::strcmp(info->dlpi_name, search.map->l_name) != 0) {
          return 0;
        }
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        // Both stay 0 when the library has no such header; the overlap test below then fails and
        // each segment is kept whole.
        uintptr_t relro_begin = 0, relro_end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_GNU_RELRO) continue;
          // The loader protects whole pages, from the segment's first page up to the page
          // its end falls in.
          relro_begin = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
          relro_end = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_R) == 0 || header.p_memsz == 0) {
            continue;
          }
          const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
          // The memory size, not the file size, sets the end, so zero-initialised data that takes
          // no space in the file is covered too.
          const uintptr_t end = begin + header.p_memsz;
          const bool writable = (header.p_flags & PF_W) != 0;
          const bool code = (header.p_flags & PF_X) != 0;
          if (!writable || relro_end <= begin || relro_begin >= end) {
            search.spans->push_back({begin, end, writable, code});
            continue;
          }
          // Split the segment where relocation made it read-only.
          const uintptr_t low = std::max(begin, relro_begin), high = std::min(end, relro_end);
          if (begin < low) search.spans->push_back({begin, low, true, code});
          search.spans->push_back({low, high, false, code});
          if (high < end) search.spans->push_back({high, end, true, code});
        }
        return 1;
      },
      &search);
  return !spans_.empty();
}

// The range must fit inside one span; one that runs across two is not found, even where they
// touch. Comparing the size with the room left, rather than adding it to the address, keeps a huge
// size from wrapping round.
const NativeModule::Span* NativeModule::SpanOf(uint64_t address, size_t size) const {
  for (const Span& span : spans_) {
    if (address >= span.begin && address < span.end && size <= span.end - address) return &span;
  }
  return nullptr;
}

// Native records are the host's own memory: an address is the pointer itself, once it is
// known to lie in the module's segments or in a block the host handed out.
uint8_t* NativeModule::Bytes(uint64_t address, size_t size) {
  auto* pointer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  if (SpanOf(address, size) != nullptr) return pointer;
  for (const auto& block : blocks_) {
    const auto begin = reinterpret_cast<uintptr_t>(block.data.get());
    if (address >= begin && address - begin <= block.size && size <= block.size - (address - begin)) {
      return pointer;
    }
  }
  return nullptr;
}

uint8_t* NativeModule::WritableBytes(uint64_t address, size_t size) {
  // A span's own flag is final: a read-only hit gives null and does not fall through to the
  // blocks.
  if (const Span* span = SpanOf(address, size)) {
    return span->writable ? reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)) : nullptr;
  }
  return Bytes(address, size);  // the host's own blocks are writable
}

bool NativeModule::IsCode(uint64_t address) const {
  // Host blocks are not searched, so an address in one never counts as code.
  const Span* span = SpanOf(address, 1);
  return span != nullptr && span->code;
}

HostBlock NativeModule::Allocate(size_t size) {
  // make_unique zeroes the array. Growth of blocks_ moves only the owning pointers, so addresses
  // already handed to the module stay valid.
  blocks_.push_back({std::make_unique<uint8_t[]>(size), size});
  uint8_t* data = blocks_.back().data.get();
  return {.data = data, .address = reinterpret_cast<uintptr_t>(data), .size = size};
}

void NativeModule::Free(const HostBlock& block) {
  // Blocks are matched by data pointer alone; one that is not held here changes nothing.
  std::erase_if(blocks_, [&](const auto& owned) { return owned.data.get() == block.data; });
}

// Only a query fills in the integer result, and only the argument form uses `argument`. The label
// is not needed, since no fault or breach is reported from here; ok keeps its default of true.
CallOutcome NativeModule::CallRoutine(uint64_t code, std::string_view, RoutineForm form,
                                      uint32_t argument) {
  CallOutcome outcome;
  switch (form) {
    case RoutineForm::kQuery: outcome.integer = reinterpret_cast<QueryRoutine>(code)(); break;
    case RoutineForm::kArgument: reinterpret_cast<ArgumentRoutine>(code)(argument); break;
    case RoutineForm::kPlain: reinterpret_cast<PlainRoutine>(code)(); break;
  }
  return outcome;
}

CallOutcome NativeModule::CallVariableCallback(uint64_t code, std::string_view,
                                               uint64_t variable) {
  return {.real = reinterpret_cast<ModuleVarCallback>(code)(
              reinterpret_cast<ModuleVar*>(static_cast<uintptr_t>(variable)))};
}

CallOutcome NativeModule::CallValueCallback(uint64_t code, std::string_view, double value) {
  return {.real = reinterpret_cast<ValueCallback>(code)(value)};
}

CallOutcome NativeModule::CallHandler(uint64_t code, std::string_view, int32_t a, int32_t b) {
  return {.integer = static_cast<uint32_t>(reinterpret_cast<MouseHandler>(code)(a, b))};
}

void NativeModule::GiveServices() {
  // Checked writable at load.
  WritableRecord<HostImportTable>(import_table_)->services = &HostServices();
}

// An entry matches only if both its type and its own name are null, so a named entry is not found
// by its id. The first match in directory order wins, and a match of size 0 looks the same as an
// absent resource.
std::span<const uint8_t> NativeModule::Resource(uint32_t type_id, uint32_t id) const {
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    if (entry.type_name == nullptr && entry.type_id == type_id && entry.name == nullptr &&
        entry.id == id) {
      return {entry.data, entry.size};
    }
  }
  return {};
}

std::span<const uint8_t> NativeModule::NamedResource(const char* type_name,
                                                     const char* name) const {
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    if (SameName(entry.type_name, type_name) && SameName(entry.name, name)) {
      return {entry.data, entry.size};
    }
  }
  return {};
}

std::vector<Module::ResourceEntry> NativeModule::Resources() const {
  std::vector<ResourceEntry> entries;
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    // Numbers become text, so type id 10 without a name is listed as "10", just like a type
    // actually named "10".
    entries.push_back({.type = entry.type_name ? entry.type_name : std::to_string(entry.type_id),
                       .name = entry.name ? entry.name : std::to_string(entry.id),
                       .size = entry.size});
  }
  return entries;
}

std::optional<ResourceSpot> NativeModule::ResourceAt(const void* host) const {
  // Compare as integers: the address need not point into any resource at all.
  const auto at = reinterpret_cast<uintptr_t>(host);
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    if (entry.data == nullptr || entry.size == 0) continue;
    const auto begin = reinterpret_cast<uintptr_t>(entry.data);
    // The first test keeps the unsigned subtraction from wrapping. With 100 bytes at 0x1000,
    // address 0x1010 is at offset 16 and leaves 84 bytes; 0x1064, one past the end, does not
    // match.
    if (at >= begin && at - begin < entry.size) {
      return ResourceSpot{.name = entry.name != nullptr ? entry.name : std::to_string(entry.id),
                          .bytes_left = entry.size - (at - begin)};
    }
  }
  return std::nullopt;
}

}  // namespace core
