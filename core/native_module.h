// The native back end: a module built for the host's own platform, loaded with dlopen. Its
// records are the host's own structs and its code is called directly. Every address the
// host reads through is checked against the module's own loaded segments (and the blocks
// the host handed it), so a bad pointer in a record is refused instead of followed.
#pragma once

#include "core/module.h"
#include "platform/resource_directory.h"

namespace core {

class NativeModule final : public Module {
 public:
  static LoadResult Load(const std::filesystem::path& path);
  ~NativeModule() override;  // entry with reason 0, then dlclose

  uint8_t* Bytes(uint64_t address, size_t size) override;
  uint8_t* WritableBytes(uint64_t address, size_t size) override;
  bool IsCode(uint64_t address) const override;
  HostBlock Allocate(size_t size) override;
  void Free(const HostBlock& block) override;

  CallOutcome CallRoutine(uint64_t code, std::string_view label, RoutineForm form,
                          uint32_t argument) override;
  CallOutcome CallVariableCallback(uint64_t code, std::string_view label,
                                   uint64_t variable) override;
  CallOutcome CallValueCallback(uint64_t code, std::string_view label, double value) override;
  CallOutcome CallHandler(uint64_t code, std::string_view label, int32_t a,
                          int32_t b) override;
  void GiveServices() override;

  std::span<const uint8_t> Resource(uint32_t type_id, uint32_t id) const override;
  std::span<const uint8_t> NamedResource(const char* type_name, const char* name) const override;
  std::vector<ResourceEntry> Resources() const override;
  std::optional<ResourceSpot> ResourceAt(const void* host) const override;
  // The module's own resource directory.
  const ModuleResourceDirectory& directory() const { return *resources_; }

 private:
  explicit NativeModule(const std::filesystem::path& path)
      : Module(RecordLayout::kNative, path) {}
  using EntryPoint = int32_t (*)(void*, uint32_t, void*);
  // One span of the module's memory as the loader mapped it.
  struct Span {
    uintptr_t begin = 0, end = 0;
    bool writable = false, code = false;
  };
  // Reads the module's PT_LOAD segments; read-only after relocation counts as read-only.
  bool FindSegments();
  RecordProblem CheckResources(uint64_t directory);
  const Span* SpanOf(uint64_t address, size_t size) const;

  void* handle_ = nullptr;
  EntryPoint entry_ = nullptr;
  bool entered_ = false;
  std::vector<Span> spans_;
  const ModuleResourceDirectory* resources_ = nullptr;
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
  };
  std::vector<Block> blocks_;
};

}  // namespace core
