// The module entry. It runs on the loader's thread at load and unload, returns 1 for every
// reason, and does nothing else unless the module keeps its instance handle.
#include "frame/module.h"

#if defined(FRAME_KEEPS_INSTANCE)
constinit void* ModuleInstance = nullptr;
static inline void KeepInstance(void* instance) { ModuleInstance = instance; }
#else
static inline void KeepInstance(void*) {}
#endif

#if defined(_WIN32)
extern "C" int32_t __stdcall DllMain(void* instance, uint32_t /*reason*/, void* /*reserved*/) {
  KeepInstance(instance);
  return 1;
}
#else
MODULE_EXPORT int32_t ModuleEntry(void* instance, uint32_t /*reason*/, void* /*reserved*/) {
  KeepInstance(instance);
  return 1;
}
#endif
