// The resource directory of a native module, exported as `ModuleResources`.
//
// Native modules carry their bitmaps and clips the way a Windows module carries them in its
// resource section: each entry is found by type (a numeric type or a type name) and by name
// (a numeric id or an upper-case string) and holds the same bytes a Windows resource holds.
// Bitmaps are stored without their 14-byte file header, starting at the BITMAPINFOHEADER.
// Hosts read bitmaps through this directory; the module's own resource functions search it.
#pragma once

#include <stdint.h>

#pragma pack(push, 4)

inline constexpr uint32_t kResourceDirectoryMagic = 0x53455247;  // "GRES"
inline constexpr uint32_t kResourceTypeBitmap = 2;

struct ModuleResource {
  uint32_t type_id;         // numeric type, or 0 when the type has a name
  const char* type_name;    // type name such as "WAV", or null
  uint32_t id;              // numeric name, or 0 when the resource has a name
  const char* name;         // upper-case name, or null
  uint32_t language;        // Windows language id, 1033 for US English
  uint32_t size;            // bytes at data
  const uint8_t* data;
};

struct ModuleResourceDirectory {
  uint32_t magic;           // kResourceDirectoryMagic
  uint32_t count;
  const ModuleResource* entries;
};

#pragma pack(pop)
