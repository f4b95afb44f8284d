#include "core/native_module.h"

#include <dlfcn.h>
#include <strings.h>

#include "core/panel_host.h"

namespace core {
namespace {

bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

}  // namespace

Module::LoadResult NativeModule::Load(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return {nullptr, label + ": cannot load: " + (why ? why : "unknown error")};
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "ModuleEntry"));
  if (entry == nullptr) {
    dlclose(handle);
    return {nullptr, label + ": exports no ModuleEntry"};
  }
  entry(handle, 1, nullptr);

  std::unique_ptr<NativeModule> module(new NativeModule(path));
  module->handle_ = handle;
  module->entry_ = entry;
  module->linkage_ = reinterpret_cast<uintptr_t>(dlsym(handle, "Linkage"));
  module->import_table_ = reinterpret_cast<uintptr_t>(dlsym(handle, "ImportTable"));
  module->resources_ =
      static_cast<const ModuleResourceDirectory*>(dlsym(handle, "ModuleResources"));
  if (module->resources_ == nullptr) return {nullptr, label + ": exports no ModuleResources directory"};
  if (module->resources_->magic != kResourceDirectoryMagic) {
    return {nullptr, label + ": ModuleResources has a wrong magic number"};
  }
  if (std::string problem = CheckRecords(*module); !problem.empty()) {
    return {nullptr, label + ": " + problem};
  }
  return {std::move(module), {}};
}

NativeModule::~NativeModule() {
  if (handle_ == nullptr) return;
  entry_(handle_, 0, nullptr);
  dlclose(handle_);
}

// Native records are the host's own memory: an address is the pointer itself.
uint8_t* NativeModule::Bytes(uint64_t address, size_t) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

HostBlock NativeModule::Allocate(size_t size) {
  blocks_.push_back(std::make_unique<uint8_t[]>(size));
  uint8_t* data = blocks_.back().get();
  return {.data = data, .address = reinterpret_cast<uintptr_t>(data), .size = size};
}

void NativeModule::Free(const HostBlock& block) {
  std::erase_if(blocks_, [&](const auto& owned) { return owned.get() == block.data; });
}

CallOutcome NativeModule::CallRoutine(uint64_t code, const std::string&, RoutineForm form,
                                      uint32_t argument) {
  CallOutcome outcome;
  switch (form) {
    case RoutineForm::kQuery: outcome.integer = reinterpret_cast<QueryRoutine>(code)(); break;
    case RoutineForm::kArgument: reinterpret_cast<ArgumentRoutine>(code)(argument); break;
    case RoutineForm::kPlain: reinterpret_cast<PlainRoutine>(code)(); break;
  }
  return outcome;
}

CallOutcome NativeModule::CallVariableCallback(uint64_t code, const std::string&,
                                               uint64_t variable) {
  return {.real = reinterpret_cast<ModuleVarCallback>(code)(
              reinterpret_cast<ModuleVar*>(static_cast<uintptr_t>(variable)))};
}

CallOutcome NativeModule::CallValueCallback(uint64_t code, const std::string&, double value) {
  return {.real = reinterpret_cast<ValueCallback>(code)(value)};
}

CallOutcome NativeModule::CallHandler(uint64_t code, const std::string&, int32_t a, int32_t b) {
  return {.integer = static_cast<uint32_t>(reinterpret_cast<MouseHandler>(code)(a, b))};
}

void NativeModule::GiveServices() {
  Record<HostImportTable>(import_table_)->services = &HostServices();
}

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
    if (at >= begin && at - begin < entry.size) {
      return ResourceSpot{.name = entry.name != nullptr ? entry.name : std::to_string(entry.id),
                          .bytes_left = entry.size - (at - begin)};
    }
  }
  return std::nullopt;
}

}  // namespace core
