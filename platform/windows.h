// Our declarations of the few platform functions gauge and clip code use. On Windows they
// are the system's own, imported from KERNEL32 and USER32. On native targets the module
// carries stand-ins that work on its own resource directory, except GetActiveWindow (and
// DirectSoundCreate, see platform/directsound.h), which the host process supplies.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define PLATFORM_IMPORT extern "C" __declspec(dllimport)
#define PLATFORM_CALL __stdcall
#else
#define PLATFORM_IMPORT extern "C"
#define PLATFORM_CALL
#endif

using WindowHandle = void*;
using ModuleHandle = void*;
using ResourceHandle = void*;
using ResourceDataHandle = void*;

PLATFORM_IMPORT WindowHandle PLATFORM_CALL GetActiveWindow();
PLATFORM_IMPORT uint32_t PLATFORM_CALL GetModuleFileNameA(ModuleHandle module, char* name,
                                                          uint32_t limit);
PLATFORM_IMPORT ModuleHandle PLATFORM_CALL GetModuleHandleA(const char* module_name);
PLATFORM_IMPORT ResourceHandle PLATFORM_CALL FindResourceA(ModuleHandle module, const char* name,
                                                           const char* type);
PLATFORM_IMPORT ResourceDataHandle PLATFORM_CALL LoadResource(ModuleHandle module,
                                                              ResourceHandle resource);
PLATFORM_IMPORT void* PLATFORM_CALL LockResource(ResourceDataHandle data);
PLATFORM_IMPORT uint32_t PLATFORM_CALL SizeofResource(ModuleHandle module,
                                                      ResourceHandle resource);
// Formatted printing into a buffer; the caller keeps the result within the buffer.
PLATFORM_IMPORT int32_t wsprintfA(char* buffer, const char* format, ...);
