/*
 * Answers a few KERNEL32 and USER32 calls that an emulated module imports. SystemImports builds
 * the table of handlers, and MakeResolver turns such a table into a function that picks the
 * handler for a PeImport. Handlers read arguments through ImportCall and answer with ReturnInt or
 * Fault. The resource calls form a chain without a handle table: FindResourceA gives out the
 * address of a data entry record in the image, and LoadResource and SizeofResource turn that
 * address back into an RVA and read the record again.
 */
#include "core/win32/system_imports.h"

#include <cctype>

#include "core/win32/le_bytes.h"

namespace core::win32 {
namespace {

constexpr size_t kPathLimit = 260;
constexpr size_t kFormatLimit = 4096;

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::toupper is undefined for negative values, which a signed char gives
    // for bytes from 0x80 up.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view WithoutDll(std::string_view name) {
  // A name that is nothing but ".dll" stays whole, so the result is empty only for empty input.
  if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".dll")) {
    name.remove_suffix(4);
  }
  return name;
}

std::string_view LastPart(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A resource type or name argument: an integer in the low word, "#123", or a string.
std::optional<ResourceKey> KeyArgument(ImportCall& call, int index) {
  const uint32_t value = call.Arg(index);
  // Values below 0x10000 are ids and must not be read as string addresses.
  if (value < 0x10000) return ResourceKey::Id(value);
  auto text = call.StringArg(index, 256);
  if (!text) return std::nullopt;
  if (text->size() > 1 && (*text)[0] == '#') {
    uint32_t id = 0;
    for (size_t i = 1; i < text->size(); ++i) {
      // Testing id before the multiplication keeps it at 655359 or less, so a long run of digits
      // cannot wrap round to a small id.
      if (!std::isdigit(static_cast<unsigned char>((*text)[i])) || id > 0xFFFF) return std::nullopt;
      id = id * 10 + static_cast<uint32_t>((*text)[i] - '0');
    }
    return ResourceKey::Id(id);
  }
  return ResourceKey::Name(std::move(*text));
}

// Writes `text` and its NUL at `address`, or faults the call.
bool WriteText(ImportCall& call, uint32_t address, std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size() + 1);
  uint8_t* out = call.machine().GuestWritableBytes(address, size);
  if (out == nullptr) {
    const std::string why = "buffer " + Hex(address) + " cannot hold " + std::to_string(size) + " bytes";
    // Bytes that can be reached but not written get their own check, which tells a read-only
    // target from a bad address.
    if (call.machine().Bytes(address, size) != nullptr) {
      call.Fault(why + ": it is " + std::string(kReadOnlyTarget), Check::kHostWriteReadOnly);
    } else {
      call.Fault(why);
    }
    return false;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return true;
}

// ---- KERNEL32

void GetModuleHandle(ImportCall& call) {
  Machine& machine = call.machine();
  if (call.Arg(0) == 0) return call.ReturnInt(machine.base());
  auto name = call.StringArg(0, kPathLimit);
  if (!name) return;
  std::string wanted(LastPart(*name));
  // Windows adds ".dll" to a name without an extension.
  if (wanted.find('.') == std::string::npos) wanted += ".dll";
  // Only last path parts are compared, without regard to case: "C:\x\foo" finds a module whose
  // file is "FOO.DLL".
  call.ReturnInt(SameText(wanted, LastPart(machine.file_name())) ? machine.base() : 0);
}

void GetModuleFileName(ImportCall& call) {
  Machine& machine = call.machine();
  const uint32_t module = call.Arg(0), buffer = call.Arg(1), size = call.Arg(2);
  // Size 0 has to leave here, because size - 1 below would wrap.
  if ((module != 0 && module != machine.base()) || size == 0) return call.ReturnInt(0);
  const std::string& path = machine.file_name();
  // Too long a path is cut to size - 1 characters and the result is `size`.
  const bool cut = path.size() >= size;
  // For a 10-character path, size 10 writes 9 characters and a NUL and returns 10; size 11 writes
  // the whole path and also returns 10.
  const std::string_view text = std::string_view(path).substr(0, cut ? size - 1 : path.size());
  if (!WriteText(call, buffer, text)) return;
  call.ReturnInt(cut ? size : static_cast<uint32_t>(text.size()));
}

void FindResourceEntry(ImportCall& call) {
  Machine& machine = call.machine();
  if (call.Arg(0) != machine.base()) return call.ReturnInt(0);
  // The guest passes the name before the type, the reverse of FindResource's parameters.
  auto name = KeyArgument(call, 1);
  auto type = KeyArgument(call, 2);
  if (!name || !type) return call.ReturnInt(0);
  auto entry = FindResource(machine.ImageBytes(), machine.image(), *type, *name);
  call.ReturnInt(entry ? machine.base() + entry->entry_rva : 0);
}

std::optional<ResourceEntry> HandleEntry(ImportCall& call, uint32_t module, uint32_t handle) {
  Machine& machine = call.machine();
  // A handle below the base would wrap in the subtraction and could pass for a large RVA.
  if (module != machine.base() || handle < machine.base()) return std::nullopt;
  return ReadResourceDataEntry(machine.ImageBytes(), machine.image(), handle - machine.base());
}

void LoadResourceData(ImportCall& call) {
  auto entry = HandleEntry(call, call.Arg(0), call.Arg(1));
  // The result points straight into the mapped image, so LockResource only has to hand its
  // argument back.
  call.ReturnInt(entry ? call.machine().base() + entry->data_rva : 0);
}

void SizeofResourceData(ImportCall& call) {
  auto entry = HandleEntry(call, call.Arg(0), call.Arg(1));
  call.ReturnInt(entry ? entry->size : 0);
}

// ---- USER32

void Wsprintf(ImportCall& call) {
  const uint32_t buffer = call.Arg(0);
  auto format = call.StringArg(1, kFormatLimit);
  if (!format) {
    if (call.Arg(1) == 0) call.Fault("null format");
    return;
  }
  // Arguments 0 and 1 are the buffer and the format; the formatter draws the rest one by one
  // through this counter.
  int next = 2;
  const Formatted out = FormatLikeWsprintf(
      *format, [&] { return call.Arg(next++); },
      [&](uint32_t address) { return call.machine().ReadString(address, 1024); });
  // The text is complete before anything is written, so a formatting error leaves the guest's
  // buffer untouched.
  if (!out.error.empty()) return call.Fault(out.error);
  if (WriteText(call, buffer, out.text)) call.ReturnInt(static_cast<uint32_t>(out.text.size()));
}

}  // namespace

std::vector<ImportEntry> SystemImports(uint32_t active_window) {
  // None of them runs module code, so every one runs inside the emulator.
  constexpr CallsBack kNever = CallsBack::kNever;
  // The number beside each handler is the bytes of arguments the callee pops, 4 for each argument.
  return {
      {"KERNEL32.dll", "GetModuleHandleA", 0, {4, GetModuleHandle, kNever}},
      {"KERNEL32.dll", "GetModuleFileNameA", 0, {12, GetModuleFileName, kNever}},
      {"KERNEL32.dll", "FindResourceA", 0, {12, FindResourceEntry, kNever}},
      {"KERNEL32.dll", "LoadResource", 0, {8, LoadResourceData, kNever}},
      {"KERNEL32.dll", "LockResource", 0,
       {4, [](ImportCall& call) { call.ReturnInt(call.Arg(0)); }, kNever}},
      {"KERNEL32.dll", "SizeofResource", 0, {8, SizeofResourceData, kNever}},
      {"USER32.dll", "GetActiveWindow", 0,
       {0, [active_window](ImportCall& call) { call.ReturnInt(active_window); }, kNever}},
      {"USER32.dll", "wsprintfA", 0, {0, Wsprintf, kNever}},  // cdecl: the caller pops
  };
}

ImportResolver MakeResolver(std::vector<ImportEntry> entries) {
  return [entries = std::move(entries)](const PeImport& import) {
    // Searching from the back lets a later entry override an earlier one for the same function.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!SameText(WithoutDll(it->dll), WithoutDll(import.dll))) continue;
      // Ordinal 0 marks an entry without an ordinal, so it can be found by name only; function
      // names must match in case.
      const bool match = import.by_ordinal ? it->ordinal != 0 && it->ordinal == import.ordinal
                                           : it->name == import.name;
      if (match) return it->function;
    }
    return HostFunction{};
  };
}

}  // namespace core::win32
