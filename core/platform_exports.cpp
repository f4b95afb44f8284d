// The two platform functions a native module takes from the host process, as a Windows
// module takes them from the system. The host executable exports them (-rdynamic).
#include "core/panel_host.h"
#include "core/sound_device.h"

using core::PanelHost;

extern "C" __attribute__((visibility("default"))) void* GetActiveWindow() {
  PanelHost* host = PanelHost::Active();
  if (host == nullptr) return nullptr;
  host->Record({.operation = "GetActiveWindow"});
  return host->window();
}

extern "C" __attribute__((visibility("default"))) int32_t DirectSoundCreate(
    const void* /*device_guid*/, IDirectSound** device, void* /*outer*/) {
  PanelHost* host = PanelHost::Active();
  if (host == nullptr) {
    if (device != nullptr) *device = nullptr;
    return kResultNoDriver;
  }
  host->Record({.operation = "DirectSoundCreate"});
  return host->sound().CreateDevice(reinterpret_cast<void**>(device));
}
