// Steps shared by the direct and the slot form of the clip loader. Gauges do not call these;
// they use sound/clips.h.
#pragma once

#include <stdint.h>

#include "platform/directsound.h"
#include "sound/clips.h"
#include "sound/wave.h"

namespace sound {

// The module's one device object: opened by the first load that needs one and used by every
// later load of the module. Never released by the module. [host thread]
extern IDirectSound* SoundDevice;

// The flags every clip buffer is created with: static, frequency, pan and volume control,
// current-position mode 2.
inline constexpr uint32_t kClipBufferFlags = kBufferStatic | kBufferFrequencyControl |
                                             kBufferPanControl | kBufferVolumeControl |
                                             kBufferPositionMode2;

// Finds the "WAV" resource `clip_name` of `module` and walks its chunks. The walk is bounded
// by the resource's real size as well as its RIFF size. kFound fills `parts`.
WaveResult FindWaveResource(ModuleHandle module, const char* clip_name, WaveParts* parts);

// Copies `length` sample bytes into the clip's buffer through one Lock/Unlock: 1 on success,
// 0 for a none clip, missing samples, a zero length or a failed Lock.
int32_t FillClip(SoundClip clip, const uint8_t* samples, uint32_t length);

// The device for a load cooperating with `window`: the module's device object, opened now
// if there is none yet, with its cooperative level set for the window. Null when no device
// object can be opened; the load then fails.
IDirectSound* DeviceForLoad(WindowHandle window);

// Creates the buffer of a found clip into *clip: 1 on success, else 0 with *clip null.
int32_t CreateClipBuffer(IDirectSound* device, const WaveParts& parts, SoundClip* clip);

// One load, as both forms make it: the device, the module's "WAV" resource `clip_name`, a
// buffer for it created into *clip and filled, then the device's speaker configuration.
// 1 on success. 0 on any failure: *clip is then untouched when no buffer was created, and
// null when one was (a buffer that could not be filled is released).
int32_t LoadClipBuffer(WindowHandle window, const char* module_file_name, const char* clip_name,
                       SoundClip* clip);

// Rewinds the clip and starts it with `play_flags`: 1 when Play returned 0.
int32_t RewindAndPlay(SoundClip clip, uint32_t play_flags);

}  // namespace sound
