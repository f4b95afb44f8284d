// Our declarations of the DirectSound interfaces the voice clip code uses.
//
// IDirectSound and IDirectSoundBuffer are COM-layout objects: the object's first word points
// at a table of function pointers in DirectSound's published method order, IUnknown's three
// first, each taking the object pointer as its first argument. Results are 32-bit HRESULTs
// (negative means failure); Release returns the remaining reference count.
//
// On Windows DirectSoundCreate is imported from DSOUND.dll (by ordinal or by name, as the
// module's import library says). On native targets the host process supplies it, together
// with the objects it hands out (see core/sound_device.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/windows.h"

struct IDirectSound;
struct IDirectSoundBuffer;

// The first, short form of the buffer description, with natural alignment.
struct DirectSoundBufferDescription {
  uint32_t size;          // sizeof(DirectSoundBufferDescription)
  uint32_t flags;         // kBuffer* bits
  uint32_t buffer_bytes;  // length of the buffer in bytes
  uint32_t reserved;      // 0
  const void* format;     // the WAVE format record; read by the device during creation
};

#if defined(__i386__)
static_assert(sizeof(DirectSoundBufferDescription) == 20);
static_assert(offsetof(DirectSoundBufferDescription, format) == 16);
#else
static_assert(sizeof(DirectSoundBufferDescription) == 24);
static_assert(offsetof(DirectSoundBufferDescription, format) == 16);
#endif
static_assert(offsetof(DirectSoundBufferDescription, flags) == 4);
static_assert(offsetof(DirectSoundBufferDescription, buffer_bytes) == 8);
static_assert(offsetof(DirectSoundBufferDescription, reserved) == 12);

// Buffer description flags.
inline constexpr uint32_t kBufferStatic = 0x2;
inline constexpr uint32_t kBufferFrequencyControl = 0x20;
inline constexpr uint32_t kBufferPanControl = 0x40;
inline constexpr uint32_t kBufferVolumeControl = 0x80;
inline constexpr uint32_t kBufferPositionMode2 = 0x10000;

// Cooperative level, speaker configuration and Play flags.
inline constexpr uint32_t kCooperativeNormal = 1;
inline constexpr uint32_t kSpeakerStereo = 4;
inline constexpr uint32_t kPlayLoopingFlag = 1;

// Buffer status bits (GetStatus).
inline constexpr uint32_t kStatusPlaying = 0x1;
inline constexpr uint32_t kStatusLooping = 0x4;

inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultGenericFailure = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kResultInvalidParameter = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kResultNoDriver = static_cast<int32_t>(0x88780078u);
inline constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// IDirectSound's methods in their published order.
struct DirectSoundMethods {
  int32_t(PLATFORM_CALL* QueryInterface)(IDirectSound* self, const void* interface_id,
                                         void** object);
  uint32_t(PLATFORM_CALL* AddRef)(IDirectSound* self);
  uint32_t(PLATFORM_CALL* Release)(IDirectSound* self);
  int32_t(PLATFORM_CALL* CreateSoundBuffer)(IDirectSound* self,
                                            const DirectSoundBufferDescription* description,
                                            IDirectSoundBuffer** buffer, void* outer);
  int32_t(PLATFORM_CALL* GetCaps)(IDirectSound* self, void* caps);
  int32_t(PLATFORM_CALL* DuplicateSoundBuffer)(IDirectSound* self, IDirectSoundBuffer* original,
                                               IDirectSoundBuffer** duplicate);
  int32_t(PLATFORM_CALL* SetCooperativeLevel)(IDirectSound* self, WindowHandle window,
                                              uint32_t level);
  int32_t(PLATFORM_CALL* Compact)(IDirectSound* self);
  int32_t(PLATFORM_CALL* GetSpeakerConfig)(IDirectSound* self, uint32_t* config);
  int32_t(PLATFORM_CALL* SetSpeakerConfig)(IDirectSound* self, uint32_t config);
  int32_t(PLATFORM_CALL* Initialize)(IDirectSound* self, const void* device_id);
};

// IDirectSoundBuffer's methods in their published order.
struct DirectSoundBufferMethods {
  int32_t(PLATFORM_CALL* QueryInterface)(IDirectSoundBuffer* self, const void* interface_id,
                                         void** object);
  uint32_t(PLATFORM_CALL* AddRef)(IDirectSoundBuffer* self);
  uint32_t(PLATFORM_CALL* Release)(IDirectSoundBuffer* self);
  int32_t(PLATFORM_CALL* GetCaps)(IDirectSoundBuffer* self, void* caps);
  int32_t(PLATFORM_CALL* GetCurrentPosition)(IDirectSoundBuffer* self, uint32_t* play,
                                             uint32_t* write);
  int32_t(PLATFORM_CALL* GetFormat)(IDirectSoundBuffer* self, void* format, uint32_t size,
                                    uint32_t* written);
  int32_t(PLATFORM_CALL* GetVolume)(IDirectSoundBuffer* self, int32_t* volume);
  int32_t(PLATFORM_CALL* GetPan)(IDirectSoundBuffer* self, int32_t* pan);
  int32_t(PLATFORM_CALL* GetFrequency)(IDirectSoundBuffer* self, uint32_t* frequency);
  int32_t(PLATFORM_CALL* GetStatus)(IDirectSoundBuffer* self, uint32_t* status);
  int32_t(PLATFORM_CALL* Initialize)(IDirectSoundBuffer* self, IDirectSound* device,
                                     const DirectSoundBufferDescription* description);
  int32_t(PLATFORM_CALL* Lock)(IDirectSoundBuffer* self, uint32_t offset, uint32_t bytes,
                               void** region1, uint32_t* count1, void** region2,
                               uint32_t* count2, uint32_t flags);
  int32_t(PLATFORM_CALL* Play)(IDirectSoundBuffer* self, uint32_t reserved, uint32_t priority,
                               uint32_t flags);
  int32_t(PLATFORM_CALL* SetCurrentPosition)(IDirectSoundBuffer* self, uint32_t position);
  int32_t(PLATFORM_CALL* SetFormat)(IDirectSoundBuffer* self, const void* format);
  int32_t(PLATFORM_CALL* SetVolume)(IDirectSoundBuffer* self, int32_t volume);
  int32_t(PLATFORM_CALL* SetPan)(IDirectSoundBuffer* self, int32_t pan);
  int32_t(PLATFORM_CALL* SetFrequency)(IDirectSoundBuffer* self, uint32_t frequency);
  int32_t(PLATFORM_CALL* Stop)(IDirectSoundBuffer* self);
  int32_t(PLATFORM_CALL* Unlock)(IDirectSoundBuffer* self, void* region1, uint32_t count1,
                                 void* region2, uint32_t count2);
  int32_t(PLATFORM_CALL* Restore)(IDirectSoundBuffer* self);
};

// A device object. [handed out by DirectSoundCreate; owned through its reference count]
struct IDirectSound {
  const DirectSoundMethods* methods;
};

// A sound buffer. [created by CreateSoundBuffer; owned through its reference count]
struct IDirectSoundBuffer {
  const DirectSoundBufferMethods* methods;
};

// Opens a device object on the device named by `device_id` (null: the default device).
// 0 and a device object in *device on success, a negative result otherwise.
PLATFORM_IMPORT int32_t PLATFORM_CALL DirectSoundCreate(const void* device_id,
                                                        IDirectSound** device, void* outer);
