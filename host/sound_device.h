// The host's sound system: the DirectSound device objects it hands to modules.
// For now it refuses to create devices; clip loads then fail as they would on a machine
// without sound.
#pragma once

#include <cstdint>

namespace bench {

class SoundSystem {
 public:
  // DirectSoundCreate for a module: 0 and a device object, or a negative result.
  int32_t CreateDevice(void** device);
  int device_requests() const { return device_requests_; }

 private:
  int device_requests_ = 0;
};

}  // namespace bench
