// A gauge module loaded into the host process, checked before any gauge code runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "frame/records.h"
#include "platform/resource_directory.h"

namespace core {

class Module {
 public:
  struct LoadResult {
    std::unique_ptr<Module> module;  // null on failure
    std::string error;               // names the module and what is wrong
  };

  // Loads a native module: dlopen, the module entry with reason 1, then the records.
  // A module whose records are missing or malformed is rejected and unloaded again.
  static LoadResult Load(const std::filesystem::path& path);

  ~Module();  // entry with reason 0, then dlclose
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file_name() const { return path_.filename().string(); }
  ModuleLinkage& linkage() const { return *linkage_; }
  HostImportTable& import_table() const { return *import_table_; }
  GaugeHeader& gauge() const { return *linkage_->gauges[0]; }

  // A resource by numeric type and id, or by type name and name; null when absent.
  std::span<const uint8_t> Resource(uint32_t type_id, uint32_t id) const;
  std::span<const uint8_t> NamedResource(const char* type_name, const char* name) const;
  const ModuleResourceDirectory& resources() const { return *resources_; }

 private:
  Module() = default;
  using EntryPoint = int32_t (*)(void*, uint32_t, void*);

  std::filesystem::path path_;
  void* handle_ = nullptr;
  EntryPoint entry_ = nullptr;
  ModuleLinkage* linkage_ = nullptr;
  HostImportTable* import_table_ = nullptr;
  const ModuleResourceDirectory* resources_ = nullptr;
};

}  // namespace core
