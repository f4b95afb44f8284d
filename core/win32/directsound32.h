// DSOUND's DirectSoundCreate for 32-bit modules, on top of the host process's own
// DirectSound (platform/directsound.h).
//
// The module gets 32-bit COM objects in the machine's heap whose method tables are thunks;
// each method forwards to the native object it wraps, translating pointers: the 20-byte
// buffer description becomes the native one (its format pointer a host pointer into the
// machine's memory), buffers the native device creates are wrapped in turn, and Lock hands
// the module scratch regions in its own memory that Unlock copies into the native regions.
// A shim is freed when Release brings its count to 0; a call on a freed shim faults.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/win32/system_imports.h"
#include "platform/directsound.h"

namespace core::win32 {

struct DirectSoundShimOptions {
  // Opens a native device; empty: the DirectSoundCreate the host process exports, or no
  // device when it exports none.
  std::function<int32_t(const void* device_id, IDirectSound** device, void* outer)> create;
  // The native window handle for a module's window handle (SetCooperativeLevel); empty:
  // the 32-bit value itself as a pointer.
  std::function<void*(uint32_t window)> window;
};

// DirectSoundCreate by name and by ordinal 1, for MakeResolver.
std::vector<ImportEntry> DirectSoundImports(DirectSoundShimOptions options = {});

}  // namespace core::win32
