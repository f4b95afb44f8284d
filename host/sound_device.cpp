#include "host/sound_device.h"

namespace bench {

int32_t SoundSystem::CreateDevice(void** device) {
  ++device_requests_;
  if (device != nullptr) *device = nullptr;
  return -1;
}

}  // namespace bench
