// The 32-bit back end: a shipped 32-bit Windows module, mapped and run under x86 emulation
// (core/win32/machine.h). Its records are read in place at the 32-bit layout; the host's
// services reach it as a table of 32-bit __stdcall entry points, and every call into it is
// checked against the calling convention.
#pragma once

#include <memory>

#include "core/module.h"
#include "core/win32/machine.h"

namespace core {

class Win32Module final : public Module {
 public:
  static LoadResult Load(const std::filesystem::path& path);
  ~Win32Module() override;  // entry with reason 0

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
  std::optional<uint64_t> InstructionsRun() const override { return machine_->instructions_run(); }

  std::span<const uint8_t> Resource(uint32_t type_id, uint32_t id) const override;
  std::span<const uint8_t> NamedResource(const char* type_name, const char* name) const override;
  std::vector<ResourceEntry> Resources() const override;
  std::optional<ResourceSpot> ResourceAt(const void* host) const override;

  win32::Machine& machine() { return *machine_; }

 private:
  explicit Win32Module(const std::filesystem::path& path) : Module(RecordLayout::k32, path) {}
  // The image section holding [address, address + size), or null.
  const win32::PeSection* SectionOf(uint64_t address, size_t size) const;
  std::span<const uint8_t> Data(const std::optional<win32::ResourceEntry>& entry) const;
  void MakeServices();

  std::unique_ptr<win32::Machine> machine_;
  uint32_t services_ = 0;  // the services table, in the module's address space
};

}  // namespace core
