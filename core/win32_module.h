// The 32-bit back end: a 32-bit Windows module, mapped and run under x86 emulation.
#pragma once

#include "core/module.h"

namespace core {

class Win32Module {
 public:
  static Module::LoadResult Load(const std::filesystem::path& path);
};

}  // namespace core
