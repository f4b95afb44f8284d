// The KERNEL32 and USER32 functions the gauge modules import, for a module in a Machine.
//
// The module can find only itself and its own resources, which is all gauge code asks for:
// the resource functions work on the module's own resource directory, and the handles they
// give out are what Windows gives out (a resource handle is the address of its data entry
// record, the loaded resource is the address of its data inside the image).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/win32/machine.h"

namespace core::win32 {

// One function a module may import.
struct ImportEntry {
  std::string dll;       // compared without regard to case or a ".dll" ending
  std::string name;      // matches imports by name
  uint16_t ordinal = 0;  // matches imports by ordinal; 0: none
  HostFunction function;
};

// What GetActiveWindow returns unless told otherwise.
inline constexpr uint32_t kActiveWindowToken = 0x00010042;

// FindResourceA, GetModuleFileNameA, GetModuleHandleA, LoadResource, LockResource,
// SizeofResource, GetActiveWindow and wsprintfA.
std::vector<ImportEntry> SystemImports(uint32_t active_window = kActiveWindowToken);

// Resolves imports from `entries`; when several match, the last one wins, so a caller can
// append entries that replace the standard ones.
ImportResolver MakeResolver(std::vector<ImportEntry> entries);

// wsprintfA's formatting: text, the flags '-', '0' and '#', a width, a precision, the 'l'
// and 'h' prefixes (arguments are 32-bit either way) and the conversions d i u x X c s %.
// `next_argument` gives each 32-bit argument in turn; `read_string` reads a %s argument
// (nullopt: unreadable). The text stops at `limit` - 1 characters, as the system's stops at
// 1023. A bad %s pointer or an unsupported conversion sets `error`.
struct Formatted {
  std::string text;
  std::string error;
};
Formatted FormatLikeWsprintf(std::string_view format,
                             const std::function<uint32_t()>& next_argument,
                             const std::function<std::optional<std::string>(uint32_t)>& read_string,
                             size_t limit = 1024);

}  // namespace core::win32
