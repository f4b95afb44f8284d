/*
 * Implements in-process DirectSound devices and buffers that a module calls through method tables.
 * CreateDevice hands out a Device, whose CreateSoundBuffer reaches DeviceCreateBuffer, which
 * checks format and memory bounds and adds a BufferObject. Each method casts the interface pointer
 * back to its object, logs the call, then answers from the object's state or calls on the
 * SoundSystem, where misuse is recorded through Violate. The last Release of a buffer stops it and
 * frees its samples but leaves the object in the list, so later calls are recognised. Sample bytes
 * start uncleared and are settled at the first Lock, lookup or release.
 */
#include "core/sound_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/le_bytes.h"

namespace core {

// The object behind an IDirectSound pointer. It stays in devices_ when the count falls to zero,
// because Alive must still read the count on a later call.
struct SoundSystem::Device {
  IDirectSound object;  // first: modules hold its address
  SoundSystem* system = nullptr;
  int id = 0;
  // Starts at one for the caller of DirectSoundCreate, who owes the matching Release.
  uint32_t references = 1;
};

struct SoundSystem::BufferObject {
  IDirectSoundBuffer object;  // first: modules hold its address
  SoundSystem* system = nullptr;
  // The part that Buffer and State hand out, reference count included; the lock regions below are
  // not visible to their readers.
  BufferState state;
  // The regions of the latest Lock, until Unlock.
  bool locked = false;
  // BufferUnlock compares its arguments with these four values exactly, so they hold what the
  // module was given, with null and 0 when there is no second region.
  void* region1 = nullptr;
  uint32_t count1 = 0;
  void* region2 = nullptr;
  uint32_t count2 = 0;
};

namespace {

// The casts turn codes with the top bit set into negative values, which the usual test for a
// result below zero takes as failure.
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kAlreadyInitialized = static_cast<int32_t>(0x88780082u);

using Device = SoundSystem::Device;
using BufferObject = SoundSystem::BufferObject;

// Turns the address a module passes back into the enclosing object. The cast holds only while the
// interface is the first member, at offset zero.
Device& Of(IDirectSound* self) { return *reinterpret_cast<Device*>(self); }
BufferObject& Of(IDirectSoundBuffer* self) { return *reinterpret_cast<BufferObject*>(self); }

// Every method first checks that the object is still referenced.
bool Alive(Device& device, const char* operation) {
  if (device.references > 0) return true;
  device.system->Violate(Check::kSoundReleasedObject,
                         std::string(operation) + " on device object " +
                         std::to_string(device.id) + " after its last Release");
  return false;
}
// Looks at the released flag, which ReleaseSamples sets. The samples are gone by then, but id and
// clip remain for the message.
bool Alive(BufferObject& buffer, const char* operation) {
  if (!buffer.state.released) return true;
  buffer.system->Violate(Check::kSoundReleasedObject,
                         std::string(operation) + " on buffer " + std::to_string(buffer.state.id) +
                         " (" + buffer.state.clip + ") after its last Release");
  return false;
}

// ---- IDirectSound

int32_t PLATFORM_CALL DeviceQueryInterface(IDirectSound* self, const void*, void** object) {
  // No other interface is offered: whatever is asked for, the output is nulled and no reference is
  // added.
  Of(self).system->Log("QueryInterface", Of(self).id);
  if (object != nullptr) *object = nullptr;
  return kNoInterface;
}

// Logs before the Alive check, so a call on a released object still shows in the log. A count that
// has reached zero cannot be raised again.
uint32_t PLATFORM_CALL DeviceAddRef(IDirectSound* self) {
  Device& device = Of(self);
  device.system->Log("AddRef", device.id);
  if (!Alive(device, "AddRef")) return 0;
  return ++device.references;
}

// Lowers the count and nothing more: the object stays allocated, and buffers made from this device
// are left as they are.
uint32_t PLATFORM_CALL DeviceRelease(IDirectSound* self) {
  Device& device = Of(self);
  device.system->Log("Release", device.id);
  if (!Alive(device, "Release")) return 0;
  return --device.references;
}

int32_t PLATFORM_CALL DeviceCreateSoundBuffer(IDirectSound* self,
                                              const DirectSoundBufferDescription* description,
                                              IDirectSoundBuffer** buffer, void* outer) {
  Device& device = Of(self);
  // The description may be null at this point, so zeros are logged for it; DeviceCreateBuffer
  // refuses it afterwards.
  device.system->Log("CreateSoundBuffer", device.id,
                     description != nullptr ? description->buffer_bytes : 0,
                     description != nullptr ? description->flags : 0);
  if (!Alive(device, "CreateSoundBuffer")) return kResultGenericFailure;
  // Aggregation is not supported, so a non-null outer fails, with the output nulled first.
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
  // Levels 1 to 4 are accepted, so 0 and 5 are refused, and a refused window does not reach
  // NoteCooperativeWindow.
  if (window == nullptr || level < 1 || level > 4) return kResultInvalidParameter;
  device.system->NoteCooperativeWindow(window);
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceCompact(IDirectSound* self) {
  Of(self).system->Log("Compact", Of(self).id);
  return kResultOk;
}

// The answer is stereo whatever DeviceSetSpeakerConfig was given, since that method logs the value
// without storing it.
int32_t PLATFORM_CALL DeviceGetSpeakerConfig(IDirectSound* self, uint32_t* config) {
  Of(self).system->Log("GetSpeakerConfig", Of(self).id);
  if (config == nullptr) return kResultInvalidParameter;
  *config = kSpeakerStereo;
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceSetSpeakerConfig(IDirectSound* self, uint32_t config) {
  Device& device = Of(self);
  device.system->Log("SetSpeakerConfig", device.id, config);
  if (!Alive(device, "SetSpeakerConfig")) return kResultGenericFailure;
  return kResultOk;
}

int32_t PLATFORM_CALL DeviceInitialize(IDirectSound* self, const void*) {
  Of(self).system->Log("Initialize", Of(self).id);
  // CreateDevice hands the object out ready for use, so a further Initialize is refused.
  return kAlreadyInitialized;
}

// One constant table serves every device: CreateDevice stores its address in the object. The
// designated initialisers must follow the order in which DirectSoundMethods declares its fields.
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
  // The order matters: StopBuffer runs while the samples are still there, and ReleaseSamples then
  // empties them. The object itself is kept, so the state can still be read for the return value.
  if (--buffer.state.references == 0) {
    buffer.system->StopBuffer(buffer.state, true);
    buffer.system->ReleaseSamples(buffer.state);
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
  // Play and write get the same position, with no gap between them, and either pointer may be
  // null.
  const uint32_t position = buffer.system->PositionNow(buffer.state);
  if (play != nullptr) *play = position;
  if (write != nullptr) *write = position;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferGetFormat(IDirectSoundBuffer* self, void*, uint32_t, uint32_t*) {
  Of(self).system->Log("GetFormat", Of(self).state.id);
  return kNotImplemented;
}

int32_t PLATFORM_CALL BufferGetVolume(IDirectSoundBuffer* self, int32_t* volume) {
  Of(self).system->Log("GetVolume", Of(self).state.id);
  // BufferSetVolume stores nothing, so the answer is 0, which in DirectSound means no attenuation.
  if (volume == nullptr) return kResultInvalidParameter;
  *volume = 0;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferGetPan(IDirectSoundBuffer* self, int32_t* pan) {
  Of(self).system->Log("GetPan", Of(self).state.id);
  // The answer 0 is the centre, which BufferSetPan does not change.
  if (pan == nullptr) return kResultInvalidParameter;
  *pan = 0;
  return kResultOk;
}

// Reports the rate that DeviceCreateBuffer read from the format record; BufferSetFrequency refuses
// to change it.
int32_t PLATFORM_CALL BufferGetFrequency(IDirectSoundBuffer* self, uint32_t* frequency) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("GetFrequency", buffer.state.id);
  if (frequency == nullptr) return kResultInvalidParameter;
  *frequency = buffer.state.format.rate;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferGetStatus(IDirectSoundBuffer* self, uint32_t* status) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("GetStatus", buffer.state.id);
  // Looping is reported only together with playing, so a stopped buffer whose looping flag is
  // still set answers 0.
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

// Gives the module one or two regions of the sample bytes to write directly, and remembers them
// for BufferUnlock. The offset must lie inside the buffer and bytes between 1 and its size, so an
// empty buffer cannot be locked.
int32_t PLATFORM_CALL BufferLock(IDirectSoundBuffer* self, uint32_t offset, uint32_t bytes,
                                 void** region1, uint32_t* count1, void** region2,
                                 uint32_t* count2, uint32_t flags) {
  BufferObject& buffer = Of(self);
  SoundSystem& system = *buffer.system;
  system.Log("Lock", buffer.state.id, offset, bytes);
  // The outputs are cleared before the first return, so a caller that ignores a failure finds null
  // and 0 instead of stale regions.
  if (region1 != nullptr) *region1 = nullptr;
  if (count1 != nullptr) *count1 = 0;
  if (region2 != nullptr) *region2 = nullptr;
  if (count2 != nullptr) *count2 = 0;
  if (!Alive(buffer, "Lock")) return kResultGenericFailure;
  if (system.faults.lock) return kResultGenericFailure;
  const uint32_t size = static_cast<uint32_t>(buffer.state.samples.size());
  if (region1 == nullptr || count1 == nullptr || flags != 0 || offset >= size || bytes == 0 ||
      bytes > size) {
    return kResultInvalidParameter;
  }
  // A second Lock is recorded but still served. Its regions replace the earlier ones, and
  // BufferUnlock then accepts only the new ones.
  if (buffer.locked) system.Violate(Check::kSoundLockTwice, "Lock of buffer " + std::to_string(buffer.state.id) +
                                    " while it is still locked");
  // On a buffer that is still unsettled this clears the bytes outside the requested range; the
  // module is expected to fill those inside it.
  system.SettleForLock(buffer.state, offset, bytes);
  uint8_t* data = buffer.state.samples.data();
  // The range wraps past the end into a second region, as a circular buffer does.
  uint32_t first = std::min(bytes, size - offset);
  // In a buffer of 1000 bytes, offset 800 with 300 bytes gives first = 200 and second = 100, the
  // latter at the start of the data.
  uint32_t second = bytes - first;
  // The split_lock fault cuts a range that does not wrap into two: 101 bytes become 50 and 51. A
  // single byte cannot be cut, hence first > 1.
  if (system.faults.split_lock && second == 0 && first > 1) {
    second = first - first / 2;
    first /= 2;
  }
  if (second != 0 && (region2 == nullptr || count2 == nullptr)) return kResultInvalidParameter;
  *region1 = data + offset;
  *count1 = first;
  // A forced split continues right behind the first region. After a wrap, offset + first equals
  // size, so the second region begins at data.
  if (second != 0) {
    *region2 = offset + first < size ? data + offset + first : data;
    *count2 = second;
  }
  buffer.locked = true;
  buffer.region1 = *region1;
  buffer.count1 = first;
  buffer.region2 = second != 0 ? *region2 : nullptr;
  buffer.count2 = second;
  // Counts successful locks only, as unlocks counts successful Unlock calls.
  ++buffer.state.locks;
  return kResultOk;
}

int32_t PLATFORM_CALL BufferPlay(IDirectSoundBuffer* self, uint32_t reserved, uint32_t priority,
                                 uint32_t flags) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("Play", buffer.state.id, flags, priority);
  if (!Alive(buffer, "Play")) return kResultGenericFailure;
  // Unexpected arguments are recorded but do not stop the call: PlayBuffer still runs and gets the
  // flags as they were passed.
  if (reserved != 0 || priority != 0 || (flags & ~kPlayLoopingFlag) != 0) {
    buffer.system->Violate(Check::kSoundPlayArguments, "Play of buffer " + std::to_string(buffer.state.id) +
                           " with reserved " + std::to_string(reserved) + ", priority " +
                           std::to_string(priority) + ", flags " + std::to_string(flags));
  }
  return buffer.system->PlayBuffer(buffer.state, flags);
}

int32_t PLATFORM_CALL BufferSetCurrentPosition(IDirectSoundBuffer* self, uint32_t position) {
  BufferObject& buffer = Of(self);
  buffer.system->Log("SetCurrentPosition", buffer.state.id, position);
  if (!Alive(buffer, "SetCurrentPosition")) return kResultGenericFailure;
  // A position equal to the size is accepted; only one beyond it is refused.
  if (position > buffer.state.samples.size()) return kResultInvalidParameter;
  buffer.system->SetPosition(buffer.state, position);
  return kResultOk;
}

int32_t PLATFORM_CALL BufferSetFormat(IDirectSoundBuffer* self, const void*) {
  Of(self).system->Log("SetFormat", Of(self).state.id);
  return kNotImplemented;
}

int32_t PLATFORM_CALL BufferSetVolume(IDirectSoundBuffer* self, int32_t volume) {
  // The log takes unsigned values, so a volume of -600 is logged as 4294966696 and a reader must
  // cast it back to int32_t.
  Of(self).system->Log("SetVolume", Of(self).state.id, static_cast<uint32_t>(volume));
  return kResultOk;
}

int32_t PLATFORM_CALL BufferSetPan(IDirectSoundBuffer* self, int32_t pan) {
  // Converted as in BufferSetVolume: a pan to the left is negative and is logged as a large
  // number.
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
  buffer.system->StopBuffer(buffer.state, true);
  return kResultOk;
}

// Accepts only the exact regions and counts of the latest Lock. After a mismatch the buffer stays
// locked, so a correct Unlock can still follow.
int32_t PLATFORM_CALL BufferUnlock(IDirectSoundBuffer* self, void* region1, uint32_t count1,
                                   void* region2, uint32_t count2) {
  BufferObject& buffer = Of(self);
  SoundSystem& system = *buffer.system;
  system.Log("Unlock", buffer.state.id, count1, count2);
  if (!Alive(buffer, "Unlock")) return kResultGenericFailure;
  // A lock that gave no second region must be handed back with null and 0 for it.
  if (!buffer.locked || region1 != buffer.region1 || count1 != buffer.count1 ||
      region2 != buffer.region2 || count2 != buffer.count2) {
    system.Violate(Check::kSoundUnlockMismatch, "Unlock of buffer " + std::to_string(buffer.state.id) +
                   " does not hand back the regions and counts that Lock gave");
    return kResultInvalidParameter;
  }
  buffer.locked = false;
  ++buffer.state.unlocks;
  return kResultOk;
}

// No method here reports a buffer as lost, so there is nothing to bring back and the call
// succeeds.
int32_t PLATFORM_CALL BufferRestore(IDirectSoundBuffer* self) {
  Of(self).system->Log("Restore", Of(self).state.id);
  return kResultOk;
}

// Shared by all buffers in the same way as kDeviceMethods by the devices.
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


// Drops the older half of a full log in place, so that it never reallocates.
template <class Log>
void MakeRoom(Log& log, size_t limit) {
  if (log.capacity() < limit) log.reserve(limit);
  if (log.size() < limit) return;
  // With a limit of 1000, the call that finds 1000 entries drops the oldest 500, so entries are
  // shifted once in 500 appends. Positions in the log change when this happens.
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(limit / 2));
}

}  // namespace

// The host may be null, and the uses of host_ below test for it. Reserving kLogLimit entries up
// front lets Log append to calls_ without allocating.
SoundSystem::SoundSystem(SoundHost* host) : host_(host) {
  calls_.reserve(kLogLimit);
  plays_.reserve(kLogLimit);
  open_segments_.reserve(64);
  endings_.reserve(64);
}

// The host is told first, because push_back moves the text out of what. Once the list holds
// kLogLimit entries it takes no more, but the host still hears of each violation.
void SoundSystem::Violate(Check check, std::string what) {
  if (host_ != nullptr) host_->SoundViolation(check, what);
  if (violations_.size() < kLogLimit) violations_.push_back({.check = check, .what = std::move(what)});
}

// Defined here because destroying the owned Device and BufferObject instances needs their complete
// types, which are defined above.
SoundSystem::~SoundSystem() = default;

int32_t SoundSystem::CreateDevice(void** device) {
  // Counted before any check, so refused requests are included.
  ++device_requests_;
  Log("DirectSoundCreate", 0);
  if (device == nullptr) return kResultInvalidParameter;
  *device = nullptr;
  if (faults.create_device) return kResultNoDriver;
  auto object = std::make_unique<Device>();
  object->object.methods = &kDeviceMethods;
  object->system = this;
  // The id is the position in devices_ plus one, starting at 1. Removing an entry from the list
  // would let a later id repeat.
  object->id = static_cast<int>(devices_.size()) + 1;
  *device = &object->object;
  // The move passes on ownership without moving the Device itself, so the address just handed out
  // stays valid.
  devices_.push_back(std::move(object));
  return kResultOk;
}

// Checks the pointers and the record size, then the forced fault, the format and the memory
// bounds. The buffer is built and charged only after all of these pass, so a refusal leaves the
// totals as they were.
int32_t SoundSystem::DeviceCreateBuffer(Device& device,
                                        const DirectSoundBufferDescription* description,
                                        IDirectSoundBuffer** buffer) {
  if (buffer == nullptr) return kResultInvalidParameter;
  *buffer = nullptr;
  if (description == nullptr || description->size != sizeof(DirectSoundBufferDescription) ||
      description->format == nullptr) {
    return kResultInvalidParameter;
  }
  if (faults.create_buffer) return kResultOutOfMemory;

  // The format record: 14 bytes, and the bits per sample when the record has them.
  const SoundHost::Holder holder =
      host_ != nullptr ? host_->HolderOf(description->format) : SoundHost::Holder{};
  // A holder with a clip name tells how many bytes remain behind the pointer, so a record cut
  // short is refused before it is read.
  if (!holder.clip.empty() && holder.bytes_left < 14) return kResultInvalidParameter;
  const auto* record = static_cast<const uint8_t*>(description->format);
  SoundFormat format;
  format.tag = common::Le16(record);
  format.channels = common::Le16(record + 2);
  format.rate = common::Le32(record + 4);
  format.average_rate = common::Le32(record + 8);
  format.block_align = common::Le16(record + 12);
  if (holder.clip.empty() || holder.bytes_left >= 16) format.bits = common::Le16(record + 14);
  // Other bit counts are worked out from the block size: block_align 4 with 2 channels gives 4 * 8
  // / 2 = 16. The test for channels avoids a division by zero.
  if (format.channels != 0 && (format.bits != 8 && format.bits != 16)) {
    format.bits = static_cast<uint16_t>(format.block_align * 8 / format.channels);
  }
  // Both rate bounds are inclusive. The last condition makes the fields agree: 2 channels of 16
  // bits need a block_align of 4.
  if (format.tag != kFormatPcm || format.channels == 0 || format.channels > kMaximumChannels ||
      format.rate < kLowestRate || format.rate > kHighestRate ||
      (format.bits != 8 && format.bits != 16) ||
      format.block_align != format.channels * format.bits / 8) {
    Violate(Check::kSoundFormat, "CreateSoundBuffer with a format this device does not play (" + holder.clip + ")");
    return kResultInvalidParameter;
  }

  // Bounded memory: by the buffer, by what its module holds, by what all hold; and a bounded
  // number of buffers per module.
  const void* owner = host_ != nullptr ? host_->sound_owner() : nullptr;
  Held& module = HeldBy(owner);
  // Held in 64 bits so that the sums below do not wrap as 32-bit sums could.
  const uint64_t wanted = description->buffer_bytes;
  if (module.buffers >= kModuleBufferLimit) {
    // Once per module: a module at the bound is most likely asking in a loop, and its
    // requests must neither fill the host's list nor cost more than a refusal.
    if (!module.bound_reported) {
      module.bound_reported = true;
      Violate(Check::kSoundBuffers, "CreateSoundBuffer while the module holds " +
                                        std::to_string(module.buffers) +
                                        " buffers, the most it may hold; this request and every "
                                        "later one beyond the bound are refused, reported once");
    }
    return kResultOutOfMemory;
  }
  // Unlike the bound on the number of buffers, these refusals are recorded each time.
  const auto refuse = [&](const std::string& why) {
    Violate(Check::kSoundMemory, "CreateSoundBuffer of " + std::to_string(wanted) + " bytes: " + why);
    return kResultOutOfMemory;
  };
  // The limits are inclusive here and below: a request that lands exactly on one is granted. The
  // shift by 20 turns bytes into MiB for the message.
  if (wanted > kBufferBytesLimit) {
    return refuse("more than the " + std::to_string(kBufferBytesLimit >> 20) + " MiB a buffer may hold");
  }
  if (module.bytes + wanted > kModuleSoundLimit) {
    return refuse("the module's buffers would hold more than " +
                  std::to_string(kModuleSoundLimit >> 20) + " MiB");
  }
  if (held_bytes_ + wanted > kSoundLimit) {
    return refuse("the panel's buffers would hold more than " + std::to_string(kSoundLimit >> 20) +
                  " MiB");
  }

  auto object = std::make_unique<BufferObject>();
  object->object.methods = &kBufferMethods;
  object->system = this;
  BufferState& state = object->state;
  // Buffer and State index the list with this id less one, so entries must keep their places in
  // buffers_.
  state.id = static_cast<int>(buffers_.size()) + 1;
  state.device = device.id;
  state.clip = holder.clip;
  state.module = holder.module;
  state.format_address = description->format;
  // Kept so that ReleaseSamples returns the bytes to the account that was charged, whichever
  // module is running by then.
  state.owner = owner;
  state.format = format;
  state.flags = description->flags;
  // Not cleared here: the module fills it next (see Settle).
  state.samples.resize(description->buffer_bytes);
  state.unsettled = true;
  ++sample_allocations_;
  state.references = 1;
  *buffer = &object->object;
  buffers_.push_back(std::move(object));
  // ReleaseSamples takes back each of these four totals, so a change on one side needs the same
  // change on the other.
  module.bytes += wanted;
  ++module.buffers;
  held_bytes_ += wanted;
  ++buffers_alive_;
  return kResultOk;
}

// Does nothing while log_calls_ is off. The host's call count is stored with the entry and places
// the sound call among the host's own calls; without a host it is 0.
void SoundSystem::Log(std::string_view operation, int object, uint64_t first, uint64_t second,
                      const void* pointer) {
  if (!log_calls_) return;
  MakeRoom(calls_, kLogLimit);
  calls_.push_back({.operation = operation, .object = object, .first = first,
                    .second = second, .pointer = pointer,
                    .host_call = host_ != nullptr ? host_->call_count() : 0});
}

// Lists the operations from oldest to newest, without those MakeRoom has already dropped.
std::vector<std::string> SoundSystem::CallNames() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.emplace_back(call.operation);
  return names;
}

void SoundSystem::ReleaseSamples(BufferState& buffer) {
  // Whoever reads the samples of what sounded takes them now: they go with the buffer.
  Settle(buffer);
  // The loop runs over the list itself, so a listener must not add or remove listeners during the
  // call.
  for (const auto& [id, listener] : release_listeners_) listener(buffer);
  buffer.released = true;
  Held& module = HeldBy(buffer.owner);
  // The sizes must be taken before the swap below, after which size() is 0.
  module.bytes -= buffer.samples.size();
  --module.buffers;
  held_bytes_ -= buffer.samples.size();
  --buffers_alive_;
  // Swapping with an empty temporary frees the memory, whereas clear would keep the capacity.
  SampleBytes().swap(buffer.samples);
}

// Ids count up and are not reused, so an old id cannot remove a newer listener.
int SoundSystem::AddReleaseListener(ReleaseListener listener) {
  release_listeners_.emplace_back(next_listener_, std::move(listener));
  return next_listener_++;
}

void SoundSystem::RemoveReleaseListener(int id) {
  std::erase_if(release_listeners_, [id](const auto& entry) { return entry.first == id; });
}

// Zeroes the bytes at most once per buffer. The flag is dropped so that a later read does not wipe
// what the module has written since.
void SoundSystem::Settle(BufferState& buffer) {
  if (!buffer.unsettled) return;
  buffer.unsettled = false;
  std::fill(buffer.samples.begin(), buffer.samples.end(), uint8_t{0});
}

// Settles a buffer at its first Lock but skips the bytes about to be written, so locking the whole
// buffer clears nothing. Relies on the range checks in BufferLock: offset below the size, bytes no
// more than the size.
void SoundSystem::SettleForLock(BufferState& buffer, uint32_t offset, uint32_t bytes) {
  if (!buffer.unsettled) return;
  buffer.unsettled = false;
  uint8_t* data = buffer.samples.data();
  const size_t size = buffer.samples.size();
  const size_t end = static_cast<size_t>(offset) + bytes;
  // With 1000 bytes, offset 200 and 300 bytes, this clears 0 to 199 and 500 to 999.
  if (end <= size) {
    std::fill(data, data + offset, uint8_t{0});
    std::fill(data + end, data + size, uint8_t{0});
  } else {
    // The range wraps: offset 800 with 300 bytes ends at 1100, so it covers 800 to 999 and 0 to
    // 99, and 100 to 799 is cleared.
    std::fill(data + (end - size), data + offset, uint8_t{0});
  }
}

// Released devices stay in the list, so its size would count too many.
int SoundSystem::devices_alive() const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [](const auto& d) { return d->references > 0; }));
}

// Checks no range and settles nothing: the id must lie between 1 and the number of buffers, and
// the samples may still be uncleared.
BufferState& SoundSystem::State(int id) { return buffers_[id - 1]->state; }

// The buffers belong to this system; a reader sees their bytes settled.
const BufferState* SoundSystem::Buffer(int id) const {
  // Ids start at 1, so 0 gives null and 1 gives the first entry. A released buffer is still found,
  // with empty samples.
  if (id < 1 || id > static_cast<int>(buffers_.size())) return nullptr;
  Settle(buffers_[id - 1]->state);
  return &buffers_[id - 1]->state;
}

// Looks a buffer up by the interface address that a module holds, and gives null for an address
// that is not in the list.
const BufferState* SoundSystem::Buffer(const void* object) const {
  for (const auto& buffer : buffers_) {
    if (&buffer->object == object) {
      Settle(buffer->state);
      return &buffer->state;
    }
  }
  return nullptr;
}

// Searches from the newest entry, so of several buffers made from one clip the latest is returned,
// even if it has been released.
const BufferState* SoundSystem::BufferOfClip(const std::string& clip) const {
  for (auto it = buffers_.rbegin(); it != buffers_.rend(); ++it) {
    if ((*it)->state.clip == clip) {
      Settle((*it)->state);
      return &(*it)->state;
    }
  }
  return nullptr;
}

}  // namespace core
