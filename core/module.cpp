#include "core/module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace core {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// What is wrong with the records, or an empty string when they can be used.
std::string CheckRecords(const ModuleLinkage* linkage, const HostImportTable* imports,
                         const ModuleResourceDirectory* resources) {
  if (linkage == nullptr) return "exports no Linkage record";
  if (imports == nullptr) return "exports no ImportTable record";
  if (resources == nullptr) return "exports no ModuleResources directory";
  if (resources->magic != kResourceDirectoryMagic) return "ModuleResources has a wrong magic number";
  if (linkage->identifier != kLinkageIdentifier) {
    return "Linkage identifier is " + Hex(linkage->identifier) + ", expected " +
           Hex(kLinkageIdentifier);
  }
  if (imports->identifier != kPanelServicesRequest) {
    return "ImportTable does not ask for the panel services (identifier " +
           Hex(imports->identifier) + ", expected " + Hex(kPanelServicesRequest) + ")";
  }
  const GaugeHeader* gauge = linkage->gauges[0];
  if (gauge == nullptr) return "Linkage lists no gauge";
  if (gauge->version != kGaugeVersion) {
    return "gauge header version is " + Hex(gauge->version) + ", expected " + Hex(kGaugeVersion);
  }
  if (gauge->elements == nullptr) return "gauge header has no element list";
  const ElementHeader* root = gauge->elements[0];
  if (root == nullptr) return "gauge element list is empty";
  if (root->kind != kStaticImage) return "root element is not a static image";
  const struct { const void* routine; const char* name; } routines[] = {
      {reinterpret_cast<const void*>(gauge->query), "query"},
      {reinterpret_cast<const void*>(gauge->install), "install"},
      {reinterpret_cast<const void*>(gauge->initialize), "initialize"},
      {reinterpret_cast<const void*>(gauge->update), "update"},
      {reinterpret_cast<const void*>(gauge->generate), "generate"},
      {reinterpret_cast<const void*>(gauge->draw), "draw"},
      {reinterpret_cast<const void*>(gauge->kill), "kill"},
  };
  for (const auto& routine : routines) {
    if (routine.routine == nullptr) return std::string("gauge has no ") + routine.name + " routine";
  }
  return {};
}

bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

}  // namespace

Module::LoadResult Module::Load(const std::filesystem::path& path) {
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

  std::unique_ptr<Module> module(new Module());
  module->path_ = path;
  module->handle_ = handle;
  module->entry_ = entry;
  module->linkage_ = static_cast<ModuleLinkage*>(dlsym(handle, "Linkage"));
  module->import_table_ = static_cast<HostImportTable*>(dlsym(handle, "ImportTable"));
  module->resources_ =
      static_cast<const ModuleResourceDirectory*>(dlsym(handle, "ModuleResources"));
  const std::string problem =
      CheckRecords(module->linkage_, module->import_table_, module->resources_);
  if (!problem.empty()) return {nullptr, label + ": " + problem};
  return {std::move(module), {}};
}

Module::~Module() {
  if (handle_ == nullptr) return;
  entry_(handle_, 0, nullptr);
  dlclose(handle_);
}

std::span<const uint8_t> Module::Resource(uint32_t type_id, uint32_t id) const {
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    if (entry.type_name == nullptr && entry.type_id == type_id && entry.name == nullptr &&
        entry.id == id) {
      return {entry.data, entry.size};
    }
  }
  return {};
}

std::span<const uint8_t> Module::NamedResource(const char* type_name, const char* name) const {
  for (uint32_t i = 0; i < resources_->count; ++i) {
    const ModuleResource& entry = resources_->entries[i];
    if (SameName(entry.type_name, type_name) && SameName(entry.name, name)) {
      return {entry.data, entry.size};
    }
  }
  return {};
}

}  // namespace core
