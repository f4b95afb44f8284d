/*
 * Emulates DirectSound device and buffer objects in plain memory: nothing is played aloud, but
 * calls, faults of use and playing times are recorded so that the sound can be rendered
 * afterwards. Modules call through the method tables; those functions recover the owning object,
 * log the call and pass the real work to SoundSystem. Playing is kept as segments, stretches of
 * one buffer with a start, an end and a byte offset, where an infinite end means still open. Time
 * stands still until Advance moves the clock and closes the clips that ran out. Mix then turns the
 * segments into mono samples, and WriteWav stores them as 16-bit PCM.
 */
#include "host/sound_device.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/panel_host.h"

namespace bench {

// Owned through a unique_ptr in devices_, so the address a module holds stays put when the vector
// grows.
struct SoundSystem::Device {
  IDirectSound object;  // first: modules hold its address
  SoundSystem* system = nullptr;
  int id = 0;
  // Starts at 1 for the reference CreateDevice hands out. At 0 the object stays in devices_, so a
  // late call can still be recognised and reported.
  uint32_t references = 1;
};

// Pairs the object a module sees with its BufferState. Like Device, it outlives its last Release,
// which lets Mix read the samples of buffers already released.
struct SoundSystem::BufferObject {
  IDirectSoundBuffer object;  // first: modules hold its address
  SoundSystem* system = nullptr;
  BufferState state;
  // The regions of the latest Lock, until Unlock.
  bool locked = false;
  void* region1 = nullptr;
  uint32_t count1 = 0;
  void* region2 = nullptr;
  uint32_t count2 = 0;
};

namespace {

// The top bit is set in these three codes, so they are negative as int32_t, and the cast is needed
// because the literals do not fit that type.
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kAlreadyInitialized = static_cast<int32_t>(0x88780082u);
// The largest size accepted, 268,435,455 bytes; one byte more is refused before anything is
// allocated.
constexpr uint32_t kMaximumBufferBytes = 0x0FFFFFFF;
constexpr uint16_t kFormatPcm = 1;

using Device = SoundSystem::Device;
using BufferObject = SoundSystem::BufferObject;

// The cast relies on `object` being the first member, so that its address is also the address of
// the whole Device. Moving that member would break each call that comes in from a module.
Device& Of(IDirectSound* self) { return *reinterpret_cast<Device*>(self); }
BufferObject& Of(IDirectSoundBuffer* self) { return *reinterpret_cast<BufferObject*>(self); }

// Every method first checks that the object is still referenced.
bool Alive(Device& device, const char* operation) {
  if (device.references > 0) return true;
  device.system->Violate(std::string(operation) + " on device object " +
                         std::to_string(device.id) + " after its last Release");
  return false;
}
// Tests the `released` flag rather than the count. BufferRelease sets the flag when the count
// reaches 0.
bool Alive(BufferObject& buffer, const char* operation) {
  if (!buffer.state.released) return true;
  buffer.system->Violate(std::string(operation) + " on buffer " + std::to_string(buffer.state.id) +
                         " (" + buffer.state.clip + ") after its last Release");
  return false;
}

// ---- IDirectSound

int32_t PLATFORM_CALL DeviceQueryInterface(IDirectSound* self, const void*, void** object) {
  // Logs and refuses whatever state the object is in, and clears the output so the caller is not
  // left with a stale pointer.
  Of(self).system->Log("QueryInterface", Of(self).id);
  if (object != nullptr) *object = nullptr;
  return kNoInterface;
}

uint32_t PLATFORM_CALL DeviceAddRef(IDirectSound* self) {
  Device& device = Of(self);
  device.system->Log("AddRef", device.id);
  // A dead object is not revived: the count stays at 0 and the violation is noted.
  if (!Alive(device, "AddRef")) return 0;
  return ++device.references;
}

uint32_t PLATFORM_CALL DeviceRelease(IDirectSound* self) {
  Device& device = Of(self);
  device.system->Log("Release", device.id);
  // The check also keeps the unsigned count from wrapping: a decrement at 0 would give 4294967295
  // and make the object look alive again.
  if (!Alive(device, "Release")) return 0;
  return --device.references;
}

int32_t PLATFORM_CALL DeviceCreateSoundBuffer(IDirectSound* self,
                                              const DirectSoundBufferDescription* description,
                                              IDirectSoundBuffer** buffer, void* outer) {
  Device& device = Of(self);
  // The description is read here before it has been checked, hence the null tests; a null one is
  // logged as size 0 and flags 0.
  device.system->Log("CreateSoundBuffer", device.id,
                     description != nullptr ? description->buffer_bytes : 0,
                     description != nullptr ? description->flags : 0);
  if (!Alive(device, "CreateSoundBuffer")) return kResultGenericFailure;
  // Aggregation is not supported, so a non-null outer object is refused, with the output cleared
  // as on other failures.
  if (outer != nullptr) {
    if (buffer != nullptr) *buffer = nullptr;
    return kResultInvalidParameter;
  }
  return device.system->DeviceCreateBuffer(device, description, buffer);
}

int32_t PLATFORM_CALL DeviceGetCaps(IDirectSound* self, void*) {
  Of(self).system->Log("GetCaps", Of(self).id);
  return kNotImplemented;
}

// Duplication is refused with a null output, so each buffer here comes from DeviceCreateBuffer and
// owns its samples.
int32_t PLATFORM_CALL DeviceDuplicateSoundBuffer(IDirectSound* self, IDirectSoundBuffer*,
                                                 IDirectSoundBuffer** duplicate) {
  Of(self).system->Log("DuplicateSoundBuffer", Of(self).id);
  if (duplicate != nullptr) *duplicate = nullptr;
  return kNotImplemented;
}

int32_t PLATFORM_CALL DeviceSetCooperativeLevel(IDirectSound* self, WindowHandle window,
                                                uint32_t level) {
  Device& device = Of(self);
  device.system->Log("SetCooperativeLevel", device.id, level, 0, window);
  if (!Alive(device, "SetCooperativeLevel")) return kResultGenericFailure;
  // Levels 1 to 4 are accepted. The level itself is logged and has no further effect here; the
  // window is passed on to the system.
  if (window == nullptr || level < 1 || level > 4) return kResultInvalidParameter;
  device.system->NoteCooperativeWindow(window);
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceCompact(IDirectSound* self) {
  Of(self).system->Log("Compact", Of(self).id);
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceGetSpeakerConfig(IDirectSound* self, uint32_t* config) {
  Of(self).system->Log("GetSpeakerConfig", Of(self).id);
  if (config == nullptr) return kResultInvalidParameter;
  *config = kSpeakerStereo;
  return kResultOk;
}

// The setting is logged but not stored, so DeviceGetSpeakerConfig goes on answering stereo.
int32_t PLATFORM_CALL DeviceSetSpeakerConfig(IDirectSound* self, uint32_t config) {
  Device& device = Of(self);
  device.system->Log("SetSpeakerConfig", device.id, config);
  if (!Alive(device, "SetSpeakerConfig")) return kResultGenericFailure;
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceInitialize(IDirectSound* self, const void*) {
  Of(self).system->Log("Initialize", Of(self).id);
  return kAlreadyInitialized;
}

// Modules reach the functions above through the pointer to this table that CreateDevice puts in
// the object. The table has static lifetime, so all devices can share it. Designated initialisers
// must keep the order in which the struct declares its members.
constexpr DirectSoundMethods kDeviceMethods = {
    .QueryInterface = DeviceQueryInterface,
    .AddRef = DeviceAddRef,
    .Release = DeviceRelease,
    .CreateSoundBuffer = DeviceCreateSoundBuffer,
    .GetCaps = DeviceGetCaps,
    .DuplicateSoundBuffer = DeviceDuplicateSoundBuffer,
    .SetCooperativeLevel = DeviceSetCooperativeLevel,
    .Compact = DeviceCompact,
    .GetSpeakerConfig = DeviceGetSpeakerConfig,
    .SetSpeakerConfig = DeviceSetSpeakerConfig,
    .Initialize = DeviceInitialize,
};

// ---- IDirectSoundBuffer

int32_t PLATFORM_CALL BufferQueryInterface(IDirectSoundBuffer* self, const void*, void** object) {
  Of(self).system->Log("QueryInterface", Of(self).state.id);
  if (object != nullptr) *object = nullptr;
  return kNoInterface;
}

uint32_t PLATFORM_CALL BufferAddRef(IDirectSoundBuffer* self) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("AddRef", buffer.state.id);
  if (!Alive(buffer, "AddRef")) return 0;
  return ++buffer.state.references;
}

uint32_t PLATFORM_CALL BufferRelease(IDirectSoundBuffer* self) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("Release", buffer.state.id);
  if (!Alive(buffer, "Release")) return 0;
  // The sound is stopped while the buffer still counts as live, so its segment is closed at the
  // current time and a cut-off event is recorded. The state stays in buffers_ for later queries
  // and for Mix.
  if (--buffer.state.references == 0) {
    buffer.system->StopBuffer(buffer.state, true);
    buffer.state.released = true;
  }
  return buffer.state.references;
}

int32_t PLATFORM_CALL BufferGetCaps(IDirectSoundBuffer* self, void*) {
  Of(self).system->Log("GetCaps", Of(self).state.id);
  return kNotImplemented;
}

int32_t PLATFORM_CALL BufferGetCurrentPosition(IDirectSoundBuffer* self, uint32_t* play,
                                               uint32_t* write) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("GetCurrentPosition", buffer.state.id);
  if (!Alive(buffer, "GetCurrentPosition")) return kResultGenericFailure;
  // Both cursors get the same value, since samples are read at mixing time and no write cursor
  // runs ahead of the play cursor.
  const uint32_t position = buffer.system->PositionNow(buffer.state);
  if (play != nullptr) *play = position;
  if (write != nullptr) *write = position;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferGetFormat(IDirectSoundBuffer* self, void*, uint32_t, uint32_t*) {
  Of(self).system->Log("GetFormat", Of(self).state.id);
  return kNotImplemented;
}

// Answers 0 whatever was set before, because BufferSetVolume only logs its value. Pan works the
// same way.
int32_t PLATFORM_CALL BufferGetVolume(IDirectSoundBuffer* self, int32_t* volume) {
  Of(self).system->Log("GetVolume", Of(self).state.id);
  if (volume == nullptr) return kResultInvalidParameter;
  *volume = 0;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferGetPan(IDirectSoundBuffer* self, int32_t* pan) {
  Of(self).system->Log("GetPan", Of(self).state.id);
  if (pan == nullptr) return kResultInvalidParameter;
  *pan = 0;
  return kResultOk;
}

// This is the rate from the creation format. BufferSetFrequency refuses changes, so the two cannot
// drift apart.
int32_t PLATFORM_CALL BufferGetFrequency(IDirectSoundBuffer* self, uint32_t* frequency) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("GetFrequency", buffer.state.id);
  if (frequency == nullptr) return kResultInvalidParameter;
  *frequency = buffer.state.format.rate;
  return kResultOk;
}

// Reports the state as of the last Advance, Play, Stop or position change. The looping bit also
// depends on `playing`, because StopBuffer leaves `looping` as it was.
int32_t PLATFORM_CALL BufferGetStatus(IDirectSoundBuffer* self, uint32_t* status) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("GetStatus", buffer.state.id);
  if (status == nullptr) return kResultInvalidParameter;
  *status = (buffer.state.playing ? kStatusPlaying : 0) |
            (buffer.state.playing && buffer.state.looping ? kStatusLooping : 0);
  return kResultOk;
}

int32_t PLATFORM_CALL BufferInitialize(IDirectSoundBuffer* self, IDirectSound*,
                                       const DirectSoundBufferDescription*) {
  Of(self).system->Log("Initialize", Of(self).state.id);
  return kAlreadyInitialized;
}

// Hands out pointers straight into the sample vector, so writes take effect at once and Unlock
// copies nothing. The vector must therefore not be resized while a module may hold these pointers.
int32_t PLATFORM_CALL BufferLock(IDirectSoundBuffer* self, uint32_t offset, uint32_t bytes,
                                 void** region1, uint32_t* count1, void** region2,
                                 uint32_t* count2, uint32_t flags) {
  BufferObject& buffer = Of(self);
  SoundSystem& system = *buffer.system;
  system.Log("Lock", buffer.state.id, offset, bytes);
  // Outputs are cleared before any check, so each refusal below leaves null regions and zero
  // counts.
  if (region1 != nullptr) *region1 = nullptr;
  if (count1 != nullptr) *count1 = 0;
  if (region2 != nullptr) *region2 = nullptr;
  if (count2 != nullptr) *count2 = 0;
  if (!Alive(buffer, "Lock")) return kResultGenericFailure;
  if (system.faults.lock) return kResultGenericFailure;
  // With an empty buffer `size` is 0, so any offset fails the range test and the lock is refused.
  const uint32_t size = static_cast<uint32_t>(buffer.state.samples.size());
  if (region1 == nullptr || count1 == nullptr || flags != 0 || offset >= size || bytes == 0 ||
      bytes > size) {
    return kResultInvalidParameter;
  }
  // A second Lock is reported but still granted. Its regions replace the remembered ones, so
  // Unlock then expects the newer set.
  if (buffer.locked) system.Violate("Lock of buffer " + std::to_string(buffer.state.id) +
                                    " while it is still locked");
  uint8_t* data = buffer.state.samples.data();
  // The range wraps past the end into a second region, as a circular buffer does.
  uint32_t first = std::min(bytes, size - offset);
  // For a buffer of 100 bytes, offset 80 and 50 bytes give a first region of 20 at byte 80 and a
  // second of 30 at byte 0.
  uint32_t second = bytes - first;
  // This fault forces two regions on a range that would fit in one, to exercise callers that
  // handle just the first. Nine bytes at offset 0 become 4 and 5, the second starting at byte 4.
  // The second count must be computed before `first` is halved.
  if (system.faults.split_lock && second == 0 && first > 1) {
    second = first - first / 2;
    first /= 2;
  }
  // Tested before the outputs are filled, so a caller without room for a second region gets
  // nothing rather than part of its range.
  if (second != 0 && (region2 == nullptr || count2 == nullptr)) return kResultInvalidParameter;
  *region1 = data + offset;
  *count1 = first;
  // A forced split continues right after the first region, while a real wrap has offset + first
  // equal to size and starts again at the first byte.
  if (second != 0) {
    *region2 = offset + first < size ? data + offset + first : data;
    *count2 = second;
  }
  // What was handed out is remembered so that BufferUnlock can compare it. An absent second region
  // is kept as null and 0.
  buffer.locked = true;
  buffer.region1 = *region1;
  buffer.count1 = first;
  buffer.region2 = second != 0 ? *region2 : nullptr;
  buffer.count2 = second;
  ++buffer.state.locks;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferPlay(IDirectSoundBuffer* self, uint32_t reserved, uint32_t priority,
                                 uint32_t flags) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("Play", buffer.state.id, flags, priority);
  if (!Alive(buffer, "Play")) return kResultGenericFailure;
  // Unexpected arguments are reported as a violation, but the buffer is played all the same;
  // PlayBuffer looks at the looping bit of the flags and ignores the rest.
  if (reserved != 0 || priority != 0 || (flags & ~kPlayLoopingFlag) != 0) {
    buffer.system->Violate("Play of buffer " + std::to_string(buffer.state.id) +
                           " with reserved " + std::to_string(reserved) + ", priority " +
                           std::to_string(priority) + ", flags " + std::to_string(flags));
  }
  return buffer.system->PlayBuffer(buffer.state, flags);
}

int32_t PLATFORM_CALL BufferSetCurrentPosition(IDirectSoundBuffer* self, uint32_t position) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("SetCurrentPosition", buffer.state.id, position);
  if (!Alive(buffer, "SetCurrentPosition")) return kResultGenericFailure;
  // A position equal to the size is accepted. On a stopped buffer, PlayBuffer later turns it into
  // a start from 0.
  if (position > buffer.state.samples.size()) return kResultInvalidParameter;
  buffer.system->SetPosition(buffer.state, position);
  return kResultOk;
}

int32_t PLATFORM_CALL BufferSetFormat(IDirectSoundBuffer* self, const void*) {
  Of(self).system->Log("SetFormat", Of(self).state.id);
  return kNotImplemented;
}

int32_t PLATFORM_CALL BufferSetVolume(IDirectSoundBuffer* self, int32_t volume) {
  Of(self).system->Log("SetVolume", Of(self).state.id, static_cast<uint32_t>(volume));
  return kResultOk;
}

int32_t PLATFORM_CALL BufferSetPan(IDirectSoundBuffer* self, int32_t pan) {
  Of(self).system->Log("SetPan", Of(self).state.id, static_cast<uint32_t>(pan));
  return kResultOk;
}

int32_t PLATFORM_CALL BufferSetFrequency(IDirectSoundBuffer* self, uint32_t frequency) {
  Of(self).system->Log("SetFrequency", Of(self).state.id, frequency);
  return kNotImplemented;
}

int32_t PLATFORM_CALL BufferStop(IDirectSoundBuffer* self) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("Stop", buffer.state.id);
  if (!Alive(buffer, "Stop")) return kResultGenericFailure;
  // On a buffer that is not playing this does nothing, so repeated Stop calls add no further
  // cut-off events.
  buffer.system->StopBuffer(buffer.state, true);
  return kResultOk;
}

int32_t PLATFORM_CALL BufferUnlock(IDirectSoundBuffer* self, void* region1, uint32_t count1,
                                   void* region2, uint32_t count2) {
  BufferObject& buffer = Of(self);
  SoundSystem& system = *buffer.system;
  system.Log("Unlock", buffer.state.id, count1, count2);
  if (!Alive(buffer, "Unlock")) return kResultGenericFailure;
  // All four values must match the latest Lock; after a lock with one region the caller must pass
  // null and 0 for the second. A mismatch leaves the buffer locked, so a correct Unlock can still
  // follow.
  if (!buffer.locked || region1 != buffer.region1 || count1 != buffer.count1 ||
      region2 != buffer.region2 || count2 != buffer.count2) {
    system.Violate("Unlock of buffer " + std::to_string(buffer.state.id) +
                   " does not hand back the regions and counts that Lock gave");
    return kResultInvalidParameter;
  }
  buffer.locked = false;
  ++buffer.state.unlocks;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferRestore(IDirectSoundBuffer* self) {
  Of(self).system->Log("Restore", Of(self).state.id);
  return kResultOk;
}

// Shared by all buffers, in the same way as the device table, and set by DeviceCreateBuffer.
constexpr DirectSoundBufferMethods kBufferMethods = {
    .QueryInterface = BufferQueryInterface,
    .AddRef = BufferAddRef,
    .Release = BufferRelease,
    .GetCaps = BufferGetCaps,
    .GetCurrentPosition = BufferGetCurrentPosition,
    .GetFormat = BufferGetFormat,
    .GetVolume = BufferGetVolume,
    .GetPan = BufferGetPan,
    .GetFrequency = BufferGetFrequency,
    .GetStatus = BufferGetStatus,
    .Initialize = BufferInitialize,
    .Lock = BufferLock,
    .Play = BufferPlay,
    .SetCurrentPosition = BufferSetCurrentPosition,
    .SetFormat = BufferSetFormat,
    .SetVolume = BufferSetVolume,
    .SetPan = BufferSetPan,
    .SetFrequency = BufferSetFrequency,
    .Stop = BufferStop,
    .Unlock = BufferUnlock,
    .Restore = BufferRestore,
};

// Builds the value from single bytes, low byte first, so the address need not be aligned. Bytes
// 0x22 0x56 give 0x5622, which is 22050.
uint16_t ReadUint16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
// Each byte is widened to unsigned before shifting; otherwise a top byte of 0x80 or more would be
// shifted into the sign bit of an int.
uint32_t ReadUint32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The module resource that holds `address`, if any: (module file, resource, bytes left).
struct Holder {
  std::string module;
  std::string clip;
  size_t bytes_left = 0;
};
// Searches the resources of the gauges in the active host and stops at the first match. Without a
// host or a match the strings are empty and bytes_left is 0, which callers read as an address of
// unknown extent.
Holder FindHolder(const void* address) {
  Holder holder;
  PanelHost* host = PanelHost::Active();
  if (host == nullptr) return holder;
  const auto* wanted = static_cast<const uint8_t*>(address);
  for (const auto& gauge : host->gauges()) {
    const ModuleResourceDirectory& directory = gauge->module().resources();
    for (uint32_t i = 0; i < directory.count; ++i) {
      const ModuleResource& entry = directory.entries[i];
      // Entries without data cannot contain an address.
      if (entry.data == nullptr || entry.size == 0) continue;
      // Compare as integers: the address need not point into this resource at all.
      const auto begin = reinterpret_cast<uintptr_t>(entry.data);
      const auto at = reinterpret_cast<uintptr_t>(wanted);
      // Subtracting after the first comparison avoids computing begin + size, which could
      // overflow. A resource at 1000 of 100 bytes holds address 1020, with 80 bytes left.
      if (at >= begin && at - begin < entry.size) {
        holder.module = gauge->module().file_name();
        // Resources without a name are identified by their number, written as text.
        holder.clip = entry.name != nullptr ? entry.name : std::to_string(entry.id);
        holder.bytes_left = entry.size - (at - begin);
        return holder;
      }
    }
  }
  return holder;
}

}  // namespace

SoundSystem::SoundSystem() = default;
// Defined here because destroying the owned Device and BufferObject instances needs their complete
// types, which this source supplies.
SoundSystem::~SoundSystem() = default;

int32_t SoundSystem::CreateDevice(void** device) {
  // Counted and logged before any check, so refused requests show up as well. The log uses object
  // 0 because no device exists yet.
  ++device_requests_;
  Log("DirectSoundCreate", 0);
  if (device == nullptr) return kResultInvalidParameter;
  *device = nullptr;
  if (faults.create_device) return kResultNoDriver;
  auto object = std::make_unique<Device>();
  object->object.methods = &kDeviceMethods;
  object->system = this;
  // Ids start at 1 and follow creation order.
  object->id = static_cast<int>(devices_.size()) + 1;
  *device = &object->object;
  devices_.push_back(std::move(object));
  return kResultOk;
}

int32_t SoundSystem::DeviceCreateBuffer(Device& device,
                                        const DirectSoundBufferDescription* description,
                                        IDirectSoundBuffer** buffer) {
  // The output pointer is checked first so that it can be cleared before the other refusals.
  if (buffer == nullptr) return kResultInvalidParameter;
  *buffer = nullptr;
  // The size field must match this structure exactly, which rejects descriptions laid out
  // differently before their other fields are used.
  if (description == nullptr || description->size != sizeof(DirectSoundBufferDescription) ||
      description->format == nullptr || description->buffer_bytes > kMaximumBufferBytes) {
    return kResultInvalidParameter;
  }
  if (faults.create_buffer) return kResultOutOfMemory;

  // The format record: 14 bytes, and the bits per sample when the record has them.
  const Holder holder = FindHolder(description->format);
  // If the record lies in a known resource, its extent is checked before the first byte is read.
  // For an address outside known resources no extent is available, and 16 bytes are read.
  if (!holder.clip.empty() && holder.bytes_left < 14) return kResultInvalidParameter;
  const auto* record = static_cast<const uint8_t*>(description->format);
  SoundFormat format;
  format.tag = ReadUint16(record);
  format.channels = ReadUint16(record + 2);
  format.rate = ReadUint32(record + 4);
  format.average_rate = ReadUint32(record + 8);
  format.block_align = ReadUint16(record + 12);
  if (holder.clip.empty() || holder.bytes_left >= 16) format.bits = ReadUint16(record + 14);
  // When the bit depth is missing or neither 8 nor 16, it is worked out from the frame size: 4
  // bytes for 2 channels gives 4 * 8 / 2 = 16. Testing the channels first avoids a division by
  // zero.
  if (format.channels != 0 && (format.bits != 8 && format.bits != 16)) {
    format.bits = static_cast<uint16_t>(format.block_align * 8 / format.channels);
  }
  // Later code depends on these checks: rate and block_align are non-zero, so ByteRate can be a
  // divisor, and samples are 8 or 16 bits wide, the two cases FrameValue knows. Two 16-bit
  // channels must have a block_align of 4.
  if (format.tag != kFormatPcm || format.channels == 0 || format.rate == 0 ||
      (format.bits != 8 && format.bits != 16) ||
      format.block_align != format.channels * format.bits / 8) {
    Violate("CreateSoundBuffer with a format this device does not play (" + holder.clip + ")");
    return kResultInvalidParameter;
  }

  auto object = std::make_unique<BufferObject>();
  object->object.methods = &kBufferMethods;
  object->system = this;
  BufferState& state = object->state;
  // The id is the index in buffers_ plus one. State, NaturalEnd and Mix look buffers up as id - 1,
  // so entries must not be removed or reordered.
  state.id = static_cast<int>(buffers_.size()) + 1;
  state.device = device.id;
  state.clip = holder.clip;
  state.module = holder.module;
  state.format_address = description->format;
  state.format = format;
  state.flags = description->flags;
  // The module fills these bytes later through Lock; until then they are zero.
  state.samples.assign(description->buffer_bytes, 0);
  ++sample_allocations_;
  state.references = 1;
  *buffer = &object->object;
  buffers_.push_back(std::move(object));
  return kResultOk;
}

// Stores the number of host calls made so far with each entry, which places sound calls among the
// host's own; it is 0 without an active host.
void SoundSystem::Log(std::string operation, int object, uint64_t first, uint64_t second,
                      const void* pointer) {
  PanelHost* host = PanelHost::Active();
  calls_.push_back({.operation = std::move(operation), .object = object, .first = first,
                    .second = second, .pointer = pointer,
                    .host_call = host != nullptr ? host->calls().size() : 0});
}

std::vector<std::string> SoundSystem::CallNames() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.operation);
  return names;
}

int SoundSystem::devices_alive() const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [](const auto& d) { return d->references > 0; }));
}

int SoundSystem::buffers_alive() const {
  return static_cast<int>(std::count_if(buffers_.begin(), buffers_.end(),
                                        [](const auto& b) { return !b->state.released; }));
}

// Does no range check: the id must come from an existing buffer. The lookup by id below returns
// null for unknown ids instead.
BufferState& SoundSystem::State(int id) { return buffers_[id - 1]->state; }

const BufferState* SoundSystem::Buffer(int id) const {
  if (id < 1 || id > static_cast<int>(buffers_.size())) return nullptr;
  return &buffers_[id - 1]->state;
}

// Finds the state behind the interface pointer a module holds, by comparing addresses without
// dereferencing the argument. Released buffers are found too.
const BufferState* SoundSystem::Buffer(const void* object) const {
  for (const auto& buffer : buffers_) {
    if (&buffer->object == object) return &buffer->state;
  }
  return nullptr;
}

// Searches from the newest buffer back, so a clip loaded several times yields its latest copy,
// released or not.
const BufferState* SoundSystem::BufferOfClip(const std::string& clip) const {
  for (auto it = buffers_.rbegin(); it != buffers_.rend(); ++it) {
    if ((*it)->state.clip == clip) return &(*it)->state;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Playing and the clock

double SoundSystem::ByteRate(const BufferState& buffer) const {
  // Bytes per second: 22050 frames of 2 bytes make 44100.
  return static_cast<double>(buffer.format.rate) * buffer.format.block_align;
}

// Gives the time at which a segment runs out of samples if nothing stops it. A clip of 44100 bytes
// at 44100 bytes per second, started at offset 22050, ends 0.5 seconds after its start. An offset
// at or past the end gives the start time itself.
double SoundSystem::NaturalEnd(const Segment& segment) const {
  const BufferState& buffer = buffers_[segment.buffer - 1]->state;
  if (segment.looping) return std::numeric_limits<double>::infinity();
  const double left = static_cast<double>(buffer.samples.size()) - segment.offset;
  return segment.start + std::max(0.0, left) / ByteRate(buffer);
}

// A buffer has at most one open segment, because PlayBuffer adds one only when it is silent and
// SetPosition closes the old one first. The pointer is valid until segments_ next grows.
SoundSystem::Segment* SoundSystem::OpenSegment(int buffer) {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->buffer == buffer && std::isinf(it->end)) return &*it;
  }
  return nullptr;
}

void SoundSystem::Event(ClipEventKind kind, const BufferState& buffer, double time) {
  events_.push_back({.kind = kind, .buffer = buffer.id, .clip = buffer.clip, .time = time});
}

// Derives the position from the clock instead of storing it while playing. At 44100 bytes per
// second, 0.5 seconds from offset 0 is byte 22050; in a looping buffer of 10000 bytes that is byte
// 2050.
uint32_t SoundSystem::PositionNow(const BufferState& buffer) const {
  if (!buffer.playing) return buffer.position;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->buffer != buffer.id || !std::isinf(it->end)) continue;
    const double size = static_cast<double>(buffer.samples.size());
    if (size == 0) return 0;
    double bytes = it->offset + (now_ - it->start) * ByteRate(buffer);
    if (it->looping) bytes = std::fmod(bytes, size);
    // A clip played once that has reached its end is held inside the buffer, so the result is a
    // valid byte index.
    bytes = std::min(bytes, size - 1);
    // Whole frames only.
    const uint32_t frame = buffer.format.block_align;
    return static_cast<uint32_t>(bytes) / frame * frame;
  }
  return buffer.position;
}

void SoundSystem::StopBuffer(BufferState& buffer, bool cut) {
  if (!buffer.playing) return;
  // The position must be taken first: PositionNow needs both the playing flag and the open
  // segment, and the next two steps end them.
  buffer.position = PositionNow(buffer);
  if (Segment* segment = OpenSegment(buffer.id)) segment->end = now_;
  buffer.playing = false;
  if (cut) Event(ClipEventKind::kCutOff, buffer, now_);
}

void SoundSystem::SetPosition(BufferState& buffer, uint32_t position) {
  const uint32_t frame = std::max<uint32_t>(1, buffer.format.block_align);
  // Rounds down to a whole frame, so with 4-byte frames position 10 becomes 8. Otherwise playing
  // could start in the middle of a sample.
  position = position / frame * frame;
  if (!buffer.playing) {
    buffer.position = position;
    return;
  }
  // A sounding buffer jumps: what played so far is cut off and it sounds on from there.
  const bool looping = buffer.looping;
  // StopBuffer stores the old playing position, so the new one has to be assigned after it. The
  // events then read as a cut-off and a start at the same time.
  StopBuffer(buffer, true);
  buffer.position = position;
  buffer.looping = looping;
  buffer.playing = true;
  segments_.push_back({.buffer = buffer.id, .start = now_, .offset = position, .looping = looping});
  Event(ClipEventKind::kStart, buffer, now_);
}

int32_t SoundSystem::PlayBuffer(BufferState& buffer, uint32_t flags) {
  PanelHost* host = PanelHost::Active();
  PlayRecord record{.buffer = buffer.id, .clip = buffer.clip, .flags = flags,
                    .update = host != nullptr ? host->update_count() : 0, .time = now_,
                    .result = kResultOk};
  // A failed Play is still recorded with its result, but it does not count in `plays` and changes
  // nothing else.
  if (faults.play) {
    record.result = kResultGenericFailure;
    plays_.push_back(record);
    return record.result;
  }
  plays_.push_back(record);
  ++buffer.plays;
  const bool looping = (flags & kPlayLoopingFlag) != 0;
  if (buffer.playing) {
    // Already sounding: it carries on from where it is, with the new looping choice.
    buffer.looping = looping;
    // The open segment has a single looping flag, so the change applies to the whole segment,
    // including the part already played. No new start event is recorded.
    if (Segment* segment = OpenSegment(buffer.id)) segment->looping = looping;
    return kResultOk;
  }
  // An empty buffer reports success without becoming active, so no segment without samples is
  // created.
  if (buffer.samples.empty()) return kResultOk;
  // Play resumes from the stored position, for example after Stop; a position at the end starts
  // over.
  if (buffer.position >= buffer.samples.size()) buffer.position = 0;
  buffer.playing = true;
  buffer.looping = looping;
  segments_.push_back(
      {.buffer = buffer.id, .start = now_, .offset = buffer.position, .looping = looping});
  Event(ClipEventKind::kStart, buffer, now_);
  return kResultOk;
}

// Moves the clock forward and closes the clips that run out on the way. Looping segments stay open
// until they are stopped or stop looping.
void SoundSystem::Advance(double seconds) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative steps.
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  const double until = now_ + seconds;
  // Clips played once end at their own time, in time order.
  struct Ending {
    double time;
    int buffer;
  };
  std::vector<Ending> endings;
  for (auto& segment : segments_) {
    if (!std::isinf(segment.end) || segment.looping) continue;
    const double end = NaturalEnd(segment);
    // A clip ending exactly at the new time is closed in this step. From 1.0, a step of 0.5 closes
    // a clip that ends at 1.5.
    if (end <= until) endings.push_back({end, segment.buffer});
  }
  // Segments are stored in order of start, not of end, so sorting is needed for the events to come
  // out in time order. The stable sort keeps start order for equal times.
  std::stable_sort(endings.begin(), endings.end(),
                   [](const Ending& a, const Ending& b) { return a.time < b.time; });
  for (const Ending& ending : endings) {
    BufferState& buffer = State(ending.buffer);
    // The segment gets its own end time rather than the end of the step, so the size of the steps
    // does not shift the recorded end.
    if (Segment* segment = OpenSegment(ending.buffer)) segment->end = ending.time;
    buffer.playing = false;
    // After a natural end the next Play starts at the beginning, whereas StopBuffer keeps the
    // place reached.
    buffer.position = 0;
    Event(ClipEventKind::kEnd, buffer, ending.time);
  }
  now_ = until;
}

// ---------------------------------------------------------------------------------------
// Mixing

namespace {

// One frame of the buffer as a mono value in [-1, 1].
float FrameValue(const BufferState& buffer, size_t frame) {
  const size_t base = frame * buffer.format.block_align;
  float sum = 0;
  for (uint16_t channel = 0; channel < buffer.format.channels; ++channel) {
    if (buffer.format.bits == 8) {
      sum += (static_cast<float>(buffer.samples[base + channel]) - 128.0f) / 128.0f;
    } else {
      const size_t at = base + channel * 2u;
      const auto value = static_cast<int16_t>(buffer.samples[at] | buffer.samples[at + 1] << 8);
      sum += static_cast<float>(value) / 32768.0f;
    }
  }
  return sum / buffer.format.channels;
}

}  // namespace

// Renders each segment at the clip's own rate, resamples it if needed and adds it at its start
// time. It reads the samples as they are now, so data written after a clip sounded is what gets
// mixed. The sum is not limited here; WriteWav clamps it.
std::vector<float> SoundSystem::Mix(uint32_t output_rate, std::string* error) const {
  std::vector<float> mix;
  if (output_rate == 0) {
    if (error) *error = "output rate 0";
    return {};
  }
  for (const Segment& segment : segments_) {
    const BufferState& buffer = buffers_[segment.buffer - 1]->state;
    const size_t frames_in_buffer = buffer.samples.size() / buffer.format.block_align;
    if (frames_in_buffer == 0) continue;
    double end = segment.end;
    // Open segments need a finite end: a looping one is rendered up to the present, a clip played
    // once to its natural end, which may lie after now_.
    if (std::isinf(end)) end = segment.looping ? now_ : NaturalEnd(segment);
    const double seconds = std::max(0.0, end - segment.start);
    // The clip's own frames for this stretch, looping round as it does.
    const auto count = static_cast<size_t>(std::llround(seconds * buffer.format.rate));
    std::vector<float> source(count);
    size_t frame = segment.offset / buffer.format.block_align;
    for (size_t i = 0; i < count; ++i, ++frame) {
      // A looping segment goes back to the first frame. For a clip played once, rounding the
      // duration can ask for a frame more than the buffer holds, so the output is cut there.
      if (frame >= frames_in_buffer) {
        if (!segment.looping) {
          source.resize(i);
          break;
        }
        frame = 0;
      }
      source[i] = FrameValue(buffer, frame);
    }
    std::vector<float> output;
    if (buffer.format.rate == output_rate) {
      output = std::move(source);
    } else if (!source.empty()) {
      // From 22050 to 44100 the ratio is 2, so 11025 input frames need room for 22050. The 16
      // extra frames are spare space, and the vector is trimmed below to what was really produced.
      const double ratio = static_cast<double>(output_rate) / buffer.format.rate;
      output.resize(static_cast<size_t>(std::ceil(source.size() * ratio)) + 16);
      SRC_DATA data{};
      data.data_in = source.data();
      data.input_frames = static_cast<long>(source.size());
      data.data_out = output.data();
      data.output_frames = static_cast<long>(output.size());
      data.src_ratio = ratio;
      // The last argument is the channel count, 1 because FrameValue has already merged the
      // channels.
      const int failed = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
      if (failed != 0) {
        if (error) *error = std::string("resampling failed: ") + src_strerror(failed);
        // One failed segment discards the whole mix, so a caller does not get a partial result.
        return {};
      }
      output.resize(static_cast<size_t>(data.output_frames_gen));
    }
    // A segment starting at 1.5 seconds begins at sample 66150 for a rate of 44100. Growing the
    // mix fills gaps with silence, and overlapping clips add up.
    const auto first = static_cast<size_t>(std::llround(segment.start * output_rate));
    if (mix.size() < first + output.size()) mix.resize(first + output.size(), 0.0f);
    for (size_t i = 0; i < output.size(); ++i) mix[first + i] += output[i];
  }
  // Pads with silence up to the current time, so the length also covers a quiet stretch after the
  // last clip.
  const auto until_now = static_cast<size_t>(std::llround(now_ * output_rate));
  if (mix.size() < until_now) mix.resize(until_now, 0.0f);
  return mix;
}

bool SoundSystem::WriteWav(const std::filesystem::path& path, uint32_t output_rate,
                           std::string* error) const {
  // A local string catches the error even when the caller passes none. An empty mix alone is not a
  // failure and gives a file with a header and no samples.
  std::string why;
  const std::vector<float> mix = Mix(output_rate, &why);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  const uint64_t data_bytes = mix.size() * 2;
  // Sizes in the header are 32 bits wide. The limit leaves room for the 36 header bytes added to
  // the data size below.
  if (data_bytes > 0xFFFFFF00u) {
    if (error) *error = "mix too long for a WAVE file";
    return false;
  }
  std::vector<uint8_t> file;
  // Writes the low byte first, as WAVE requires, whatever the byte order of the machine.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* id) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(id[i]));
  };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: of the 44 header bytes, 36 remain, plus
  // the data.
  put32(static_cast<uint32_t>(36 + data_bytes));
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(kFormatPcm);
  // One channel of 16 bits gives 2 bytes per frame, so the byte rate is twice the sample rate:
  // 88200 for 44100.
  put16(1);
  put32(output_rate);
  put32(output_rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(static_cast<uint32_t>(data_bytes));
  for (float value : mix) {
    // Overlapping clips can add up to more than 1. A sum of 1.4 would scale to about 45874, which
    // does not fit in 16 bits, so it is held at 32767.
    const float clamped = std::clamp(value, -1.0f, 1.0f);
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(clamped * 32767.0f))));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // Also catches a file that could not be opened, because writing to a stream in a failed state
  // leaves it failed.
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace bench
