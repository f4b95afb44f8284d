// Stand-ins for the Windows resource and module functions, for native modules. They work on
// the module's own resource directory: a module can find only itself and its own resources,
// which is all that gauge code ever asks for.
#include <stdarg.h>

#include "platform/resource_directory.h"
#include "platform/windows.h"

// Generated from the module's resource script (see cmake/GaugeModule.cmake).
extern "C" const ModuleResourceDirectory ModuleResources;
extern "C" const char ModuleFileName[];

namespace {

// A Windows resource name is either a small integer in a pointer or a string.
bool IsIntegerName(const char* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }
uint32_t IntegerName(const char* name) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

// Does (id, name) of a directory entry match a Windows-style name argument?
bool Matches(uint32_t id, const char* name, const char* wanted) {
  if (IsIntegerName(wanted)) return name == nullptr && id == IntegerName(wanted);
  return name != nullptr && SameName(name, wanted);
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

extern "C" {

uint32_t GetModuleFileNameA(ModuleHandle module, char* name, uint32_t limit) {
  if (module == nullptr || name == nullptr || limit == 0) return 0;
  uint32_t length = 0;
  while (ModuleFileName[length] != '\0' && length + 1 < limit) {
    name[length] = ModuleFileName[length];
    ++length;
  }
  name[length] = '\0';
  return length;
}

ModuleHandle GetModuleHandleA(const char* module_name) {
  if (module_name == nullptr || !SameName(BaseName(module_name), ModuleFileName)) return nullptr;
  return const_cast<ModuleResourceDirectory*>(&ModuleResources);
}

ResourceHandle FindResourceA(ModuleHandle module, const char* name, const char* type) {
  if (module != &ModuleResources || name == nullptr || type == nullptr) return nullptr;
  for (uint32_t i = 0; i < ModuleResources.count; ++i) {
    const ModuleResource& entry = ModuleResources.entries[i];
    if (Matches(entry.type_id, entry.type_name, type) && Matches(entry.id, entry.name, name)) {
      return const_cast<ModuleResource*>(&entry);
    }
  }
  return nullptr;
}

ResourceDataHandle LoadResource(ModuleHandle module, ResourceHandle resource) {
  if (module != &ModuleResources) return nullptr;
  return resource;
}

void* LockResource(ResourceDataHandle data) {
  if (data == nullptr) return nullptr;
  return const_cast<uint8_t*>(static_cast<const ModuleResource*>(data)->data);
}

uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource) {
  if (module != &ModuleResources || resource == nullptr) return 0;
  return static_cast<const ModuleResource*>(resource)->size;
}

// The subset of formatted printing gauges use: %d with an optional '0' flag and a width,
// %s, %c and %%. Like the system's, it trusts the caller to size the buffer.
int32_t wsprintfA(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* out = buffer;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      *out++ = *f;
      continue;
    }
    ++f;
    bool zero_fill = false;
    if (*f == '0') {
      zero_fill = true;
      ++f;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'd' || *f == 'i') {
      const int32_t value = va_arg(arguments, int32_t);
      // Digits of the magnitude, least significant first; unsigned so INT32_MIN is safe.
      uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                     : static_cast<uint32_t>(value);
      char digits[10];
      int count = 0;
      do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      const int length = count + (value < 0 ? 1 : 0);
      if (!zero_fill) {
        for (int i = length; i < width; ++i) *out++ = ' ';
      }
      if (value < 0) *out++ = '-';
      if (zero_fill) {
        for (int i = length; i < width; ++i) *out++ = '0';
      }
      while (count > 0) *out++ = digits[--count];
    } else if (*f == 's') {
      for (const char* s = va_arg(arguments, const char*); *s; ++s) *out++ = *s;
    } else if (*f == 'c') {
      *out++ = static_cast<char>(va_arg(arguments, int));
    } else if (*f == '%') {
      *out++ = '%';
    } else {
      break;  // unknown conversion: stop, as the text would be wrong from here on
    }
  }
  *out = '\0';
  va_end(arguments);
  return static_cast<int32_t>(out - buffer);
}

}  // extern "C"
