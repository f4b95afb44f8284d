// A gauge module loaded into the host, checked before any gauge code runs.
//
// Two back ends serve the one host model: native modules (dlopen, the host's own records
// and calls) and 32-bit Windows modules, run under x86 emulation (core/win32_module.h). The
// host reaches a module's records and code only through this interface: records by their
// address in the module's memory, read at the module's layout, and calls by code address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/checks.h"
#include "frame/records.h"
#include "platform/resource_directory.h"

namespace core {

// The record layout a module uses: the host's own, or the 32-bit one.
enum class RecordLayout { kNative, k32 };

// The outcome of one call into module code.
struct CallOutcome {
  bool ok = true;              // false: the call faulted; the gauge must not run again
  uint32_t integer = 0;        // the integer result
  double real = 0;             // the floating-point result
  std::optional<Breach> fault;  // what went wrong, naming the routine and the address
  std::vector<Breach> breaches;  // calling-convention breaches that did not stop the call
};

// The three shapes of the gauge routines: query returns a value, install and generate take
// one argument, the rest take nothing and return nothing.
enum class RoutineForm { kQuery, kArgument, kPlain };

// Host-owned memory that module code can reach: text buffers, image records.
struct HostBlock {
  uint8_t* data = nullptr;     // where the host reads and writes it
  uint64_t address = 0;        // where the module sees it
  size_t size = 0;
};

// Where a resource lies inside a module, for naming a sound buffer after its clip.
struct ResourceSpot {
  std::string name;            // the resource's name, or its numeric id as text
  size_t bytes_left = 0;       // from the address to the resource's end
};

// A module's memory as the host reads its records: by address, at the module's layout. What
// the record checks need, and all that an image which is only read (never run) provides.
class ModuleMemory {
 public:
  virtual ~ModuleMemory() = default;
  ModuleMemory(const ModuleMemory&) = delete;
  ModuleMemory& operator=(const ModuleMemory&) = delete;

  RecordLayout layout() const { return layout_; }
  uint64_t linkage_address() const { return linkage_; }
  uint64_t import_table_address() const { return import_table_; }

  // The host's view of [address, address + size) of the module's memory, or null when the
  // range is not all there.
  virtual uint8_t* Bytes(uint64_t address, size_t size) = 0;
  // The same for a range the host writes into: null unless all of it is writable.
  virtual uint8_t* WritableBytes(uint64_t address, size_t size) = 0;
  // A record of type T at `address`, or null when it is not all there or not aligned as its
  // type requires (every record a compiler lays out is).
  template <class T>
  T* Record(uint64_t address) {
    if (address % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(Bytes(address, sizeof(T)));
  }
  template <class T>
  T* WritableRecord(uint64_t address) {
    if (address % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(WritableBytes(address, sizeof(T)));
  }
  // Whether `address` lies in the module's code, so that the host may call it.
  virtual bool IsCode(uint64_t address) const = 0;
  // A NUL-terminated string at `address`, at most `limit` bytes; nullopt when it runs out of
  // the module's memory or past the limit without its NUL.
  std::optional<std::string> String(uint64_t address, size_t limit);

 protected:
  explicit ModuleMemory(RecordLayout layout) : layout_(layout) {}
  uint64_t linkage_ = 0;
  uint64_t import_table_ = 0;

 private:
  RecordLayout layout_;
};

// Running a module's code: the calls into it, each named by `label` in faults and breaches,
// the services table it is given, and host memory its code can reach.
class ModuleCalls {
 public:
  virtual CallOutcome CallRoutine(uint64_t code, std::string_view label, RoutineForm form,
                                  uint32_t argument = 0) = 0;
  virtual CallOutcome CallVariableCallback(uint64_t code, std::string_view label,
                                           uint64_t variable) = 0;
  virtual CallOutcome CallValueCallback(uint64_t code, std::string_view label,
                                        double value) = 0;
  virtual CallOutcome CallHandler(uint64_t code, std::string_view label, int32_t a,
                                  int32_t b) = 0;
  // Stores the host's services table in ImportTable.
  virtual void GiveServices() = 0;
  // Zeroed host memory the module's code can reach; released with the module or by Free.
  virtual HostBlock Allocate(size_t size) = 0;
  virtual void Free(const HostBlock& block) = 0;
  // Instructions the module's code has run so far, where the back end counts them (the
  // 32-bit one does, by emulated instruction); nullopt where it cannot (native code).
  virtual std::optional<uint64_t> InstructionsRun() const { return std::nullopt; }

 protected:
  ~ModuleCalls() = default;
};

// The resources a module carries.
class ModuleResources {
 public:
  // A resource by numeric type and id, or by type name and name; empty when absent.
  virtual std::span<const uint8_t> Resource(uint32_t type_id, uint32_t id) const = 0;
  virtual std::span<const uint8_t> NamedResource(const char* type_name,
                                                 const char* name) const = 0;
  // Every resource as (type, name, size), for reports.
  struct ResourceEntry {
    std::string type;
    std::string name;
    size_t size = 0;
  };
  virtual std::vector<ResourceEntry> Resources() const = 0;
  // The resource that holds the host address `host`, if any.
  virtual std::optional<ResourceSpot> ResourceAt(const void* host) const = 0;

 protected:
  ~ModuleResources() = default;
};

// A loaded module: its memory, its code and its resources, from one file.
class Module : public ModuleMemory, public ModuleCalls, public ModuleResources {
 public:
  struct LoadResult {
    std::unique_ptr<Module> module;  // null on failure
    std::string error;               // names the module, the record and the field
    Check check = Check::kModuleFile;  // the check that failed, when module is null
    bool in_entry_point = false;       // the module's entry point faulted or refused
  };

  // Loads a module by what the file holds, whatever its name: a Windows image (MZ) as a
  // 32-bit module, an ELF object as a native one.
  // Runs the module entry with reason 1 and checks the records; a module whose records are
  // missing or malformed is rejected and unloaded again. Anything but a regular file is
  // refused before the loader opens it (a FIFO would block it).
  static LoadResult Load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  std::string file_name() const { return path_.filename().string(); }

 protected:
  Module(RecordLayout layout, std::filesystem::path path)
      : ModuleMemory(layout), path_(std::move(path)) {}

 private:
  std::filesystem::path path_;
};

// Runs `work` with the record types of `layout`: it receives NativePointers{} or
// Pointers32{}, so one body reads both layouts.
template <class Work>
decltype(auto) WithLayout(RecordLayout layout, Work&& work) {
  if (layout == RecordLayout::k32) return work(Pointers32{});
  return work(NativePointers{});
}

// The module address a record's pointer field holds, in either layout.
template <class T>
uint64_t AddressOf(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}
template <class T>
uint64_t AddressOf(Address32<T> pointer) {
  return pointer.address;
}
template <class R, class... A>
uint64_t AddressOf(R(GAUGE_CALL* code)(A...)) {
  return reinterpret_cast<uintptr_t>(code);
}

// What is wrong with a record: the check that failed and a message naming the record and
// the field. Empty when the records are fine.
struct RecordProblem {
  Check check = Check::kRecordField;
  std::string message;
  explicit operator bool() const { return !message.empty(); }
};

// What is wrong with a loaded module's records, or nothing when the host can use them: the
// two exported records, the gauge header and its routines, and the whole element tree.
RecordProblem CheckModuleRecords(ModuleMemory& module);
// The same as a message only, "" when the records are fine.
std::string CheckRecords(ModuleMemory& module);

// The element tree of a gauge: the root, then its next list. Every element is checked
// against the host's bounds; `addresses` gets them in tree order.
RecordProblem CheckElementTree(ModuleMemory& module, uint64_t root, std::vector<uint64_t>* addresses);
// A mouse list as InstallMouseRects gets it; `entries` counts it, its end included.
RecordProblem CheckMouseList(ModuleMemory& module, uint64_t list, int* entries);

// 0x..., for every message of the host and the bench.
using common::Hex;

// Whether `path` names a module file: ".gau" or ".so", in any case ("NAME.GAU").
bool IsModuleFileName(const std::filesystem::path& path);
// Whether `path`'s extension is `lower_extension` (".gau"), in any case.
bool HasExtension(const std::filesystem::path& path, std::string_view lower_extension);

}  // namespace core
