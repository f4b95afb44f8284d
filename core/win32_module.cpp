#include "core/win32_module.h"

namespace core {

Module::LoadResult Win32Module::Load(const std::filesystem::path& path) {
  return {nullptr, path.filename().string() + ": 32-bit modules are not supported yet"};
}

}  // namespace core
