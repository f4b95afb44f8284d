#include "core/win32/directsound32.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "core/win32/le_bytes.h"

namespace core::win32 {
namespace {

constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
// Five 32-bit words, read by Description at offsets 0, 4, 8, 12 and 16: size, flags, buffer bytes,
// reserved and the format's address.
constexpr uint32_t kDescriptionSize = 20;        // the first, short form
constexpr uint32_t kLongDescriptionSize = 36;    // with the 3D algorithm id
constexpr uint32_t kGuidSize = 16;
constexpr uint32_t kFormatSize = 14;             // the fields every format record has
// A caps record states its own size, so GetCaps checks that many bytes for writing, but no more
// than this.
constexpr uint32_t kCapsLimit = 256;

// The shims of one machine.
struct SoundShims {
  // What one 32-bit address stands for. The flag tells which interface the untyped pointer has,
  // and Self checks it before anyone casts.
  struct Object {
    void* native = nullptr;
    bool buffer = false;
  };
  // A Lock waiting for its Unlock. The scratch memory is one block, with count1 bytes for the
  // first region and count2 bytes right after them for the second; the native pointers say where
  // those bytes must go back to.
  struct PendingLock {
    uint32_t scratch = 0;
    uint8_t* native1 = nullptr;
    uint32_t count1 = 0;
    uint8_t* native2 = nullptr;
    uint32_t count2 = 0;
  };
  // Zero until Create builds the tables; one pair serves every object of the machine.
  uint32_t device_table = 0;
  uint32_t buffer_table = 0;
  std::map<uint32_t, Object> objects;     // by 32-bit address
  std::map<uint32_t, PendingLock> locks;  // by buffer address
};

using Options = std::shared_ptr<const DirectSoundShimOptions>;

// A host pointer for a pointer argument of at least `size` bytes; null stays null, an
// unmapped one faults the call.
uint8_t* Pointer(ImportCall& call, uint32_t address, uint32_t size, const char* what) {
  // Null comes back both for a null argument and after a fault, so a caller that lets null through
  // must test the address as well to tell them apart.
  if (address == 0) return nullptr;
  uint8_t* bytes = call.machine().MutableBytes(address, size);
  if (bytes == nullptr) call.Fault(std::string(what) + " " + Hex(address) + " is not mapped");
  return bytes;
}

// As Pointer, for an argument the call writes through: it must be writable by the module.
uint8_t* OutPointer(ImportCall& call, uint32_t address, uint32_t size) {
  if (address == 0) return nullptr;
  uint8_t* bytes = call.machine().GuestWritableBytes(address, size);
  if (bytes == nullptr) {
    // Memory that is mapped but not writable is reported under its own check, apart from an
    // address that is not mapped at all.
    if (call.machine().Bytes(address, size) != nullptr) {
      call.Fault("out pointer " + Hex(address) + " is " + std::string(kReadOnlyTarget),
                 Check::kHostWriteReadOnly);
    } else {
      call.Fault("out pointer " + Hex(address) + " is not mapped");
    }
  }
  return bytes;
}

// Runs `native` with a host word for the out-pointer argument `index`, then copies it back.
template <class Word, class Native>
int32_t WithOut(ImportCall& call, int index, Native native) {
  const uint32_t address = call.Arg(index);
  // Checked before the native call, so that a bad address faults without the device having done
  // anything.
  if (address != 0 && OutPointer(call, address, 4) == nullptr) return kResultInvalidParameter;
  // Starts at zero because it is written back even when the native call fails; the module then
  // reads zero unless the device set something.
  Word value = 0;
  const int32_t result = native(address != 0 ? &value : nullptr);
  if (address != 0) call.machine().Write32(address, static_cast<uint32_t>(value));
  return result;
}

// Finds the object a method was called on and makes sure it is of the kind that method belongs to.
// On null the call has already faulted, so the caller just returns.
SoundShims::Object* Self(ImportCall& call, SoundShims& shims, bool buffer) {
  const uint32_t self = call.Arg(0);
  auto it = shims.objects.find(self);
  if (it == shims.objects.end() || it->second.buffer != buffer) {
    call.Fault("called on " + Hex(self) + ", which is not a live sound object");
    return nullptr;
  }
  return &it->second;
}

uint32_t Wrap(Machine& machine, SoundShims& shims, void* native, bool buffer);

// The native form of a 32-bit buffer description, or nullopt after a fault.
std::optional<DirectSoundBufferDescription> Description(ImportCall& call, uint32_t address) {
  const uint8_t* bytes = Pointer(call, address, kDescriptionSize, "buffer description");
  if (bytes == nullptr) return std::nullopt;
  // Only the short form is read, even when the record claims the long one; what lies beyond these
  // 20 bytes does not reach the device.
  const std::span<const uint8_t> record(bytes, kDescriptionSize);
  const uint32_t size = Le32(record, 0);
  const uint32_t format = Le32(record, 16);
  // Cleared first, so that any native field not filled in below is zero.
  DirectSoundBufferDescription native{};
  // A size the system does not know stays wrong, so the device refuses it as the system would.
  native.size = size == kDescriptionSize || size == kLongDescriptionSize
                    ? sizeof(DirectSoundBufferDescription) : 0;
  native.flags = Le32(record, 4);
  native.buffer_bytes = Le32(record, 8);
  native.reserved = Le32(record, 12);
  native.format = Pointer(call, format, kFormatSize, "format record");
  // A null format is passed on for the device to judge; only an address that is not mapped ends
  // the call.
  if (format != 0 && native.format == nullptr) return std::nullopt;
  return native;
}

// Hands the module a 32-bit object for a native one the device just made, through the
// out-pointer at `out`.
void HandOut(ImportCall& call, SoundShims& shims, uint32_t out, void* native, bool buffer) {
  // When the module gave no out-pointer, the callers gave the device none either, so native is
  // null here and no object is wrapped that nobody could release.
  const uint32_t object = native != nullptr ? Wrap(call.machine(), shims, native, buffer) : 0;
  if (out != 0) call.machine().Write32(out, object);
}

void ReleaseUnknown(void* object) {
  // Every COM object starts with IUnknown, whose Release is the third method.
  auto* unknown = static_cast<IDirectSound*>(object);
  unknown->methods->Release(unknown);
}

// ---- IDirectSound

using Run = void (*)(ImportCall&, SoundShims&, const DirectSoundShimOptions&);
// One row of a method table. The argument bytes count 4 for each argument, the object itself
// included: Lock takes the object and seven more, so 32.
struct Method {
  const char* name;
  uint32_t argument_bytes;
  Run run;
};

// The cast holds because Self has checked that the address belongs to a device and not to a
// buffer.
IDirectSound* Device(ImportCall& call, SoundShims& shims) {
  auto* self = Self(call, shims, false);
  return self != nullptr ? static_cast<IDirectSound*>(self->native) : nullptr;
}
IDirectSoundBuffer* Buffer(ImportCall& call, SoundShims& shims) {
  auto* self = Self(call, shims, true);
  return self != nullptr ? static_cast<IDirectSoundBuffer*>(self->native) : nullptr;
}

// Forgets an object after its last native Release. A lock still pending loses its scratch memory
// without being copied back, since its native regions belonged to the buffer that was just
// released.
void Drop(Machine& machine, SoundShims& shims, uint32_t object) {
  if (auto lock = shims.locks.find(object); lock != shims.locks.end()) {
    machine.Free(lock->second.scratch);
    shims.locks.erase(lock);
  }
  shims.objects.erase(object);
  machine.Free(object);
}

// The device is asked, but the module gets no interface whatever the answer. A reference the
// device hands out is given back at once, or the native object would stay alive for good.
template <class Object>
void QueryInterface(ImportCall& call, Object* native) {
  const uint32_t out = call.Arg(2);
  void* object = nullptr;
  const uint8_t* id = Pointer(call, call.Arg(1), kGuidSize, "interface id");
  const int32_t result = native->methods->QueryInterface(native, id, &object);
  // No other interface is wrapped; an object the device hands back goes straight back.
  if (result >= 0 && object != nullptr) ReleaseUnknown(object);
  if (out != 0 && OutPointer(call, out, 4) != nullptr) call.machine().Write32(out, 0);
  call.ReturnInt(static_cast<uint32_t>(kNoInterface));
}

// The native count alone decides when the 32-bit object goes; no second count is kept here. Drop
// needs the module's address for the object, which is argument 0.
template <class Object>
void Release(ImportCall& call, SoundShims& shims, Object* native) {
  const uint32_t left = native->methods->Release(native);
  if (left == 0) Drop(call.machine(), shims, call.Arg(0));
  call.ReturnInt(left);
}

// The module calls methods by their place in the table, so the rows must stay in the order of the
// native method table.
const Method kDeviceMethods[] = {
    {"QueryInterface", 12, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       if (auto* d = Device(c, s)) QueryInterface(c, d);
     }},
    {"AddRef", 4, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       if (auto* d = Device(c, s)) c.ReturnInt(d->methods->AddRef(d));
     }},
    {"Release", 4, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       if (auto* d = Device(c, s)) Release(c, s, d);
     }},
    {"CreateSoundBuffer", 16, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       auto* d = Device(c, s);
       const uint32_t description = c.Arg(1), out = c.Arg(2), outer = c.Arg(3);
       // The out-pointer is tested before anything is created, so the device never makes a buffer
       // that could not be handed over.
       if (d == nullptr || (out != 0 && OutPointer(c, out, 4) == nullptr)) return;
       // Filled from the start so that only a failed Description leaves it empty. Without a
       // description the device gets null, not this blank one.
       std::optional<DirectSoundBufferDescription> native{DirectSoundBufferDescription{}};
       if (description != 0 && !(native = Description(c, description))) return;
       IDirectSoundBuffer* buffer = nullptr;
       // An outer object is never valid here; the device only tests it for null.
       const int32_t result = d->methods->CreateSoundBuffer(
           d, description != 0 ? &*native : nullptr, out != 0 ? &buffer : nullptr,
           outer != 0 ? reinterpret_cast<void*>(uintptr_t{outer}) : nullptr);
       HandOut(c, s, out, result >= 0 ? buffer : nullptr, true);
       c.ReturnInt(static_cast<uint32_t>(result));
     }},
    {"GetCaps", 8, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       auto* d = Device(c, s);
       if (d == nullptr) return;
       // The first 4 bytes are read to learn the record's size, then that much must be writable: a
       // size of 96 checks 96 bytes, a size of 1000 only 256. The device gets a pointer straight
       // into the machine's memory.
       uint8_t* caps = Pointer(c, c.Arg(1), 4, "caps record");
       if (caps != nullptr) caps = OutPointer(c, c.Arg(1), std::min(Le32({caps, 4}, 0), kCapsLimit));
       c.ReturnInt(static_cast<uint32_t>(d->methods->GetCaps(d, caps)));
     }},
    {"DuplicateSoundBuffer", 12, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       auto* d = Device(c, s);
       const uint32_t original = c.Arg(1), out = c.Arg(2);
       if (d == nullptr || (out != 0 && OutPointer(c, out, 4) == nullptr)) return;
       // An unknown address, or one that belongs to a device, becomes null and is left for the
       // native call to answer.
       auto it = s.objects.find(original);
       auto* native_original = it != s.objects.end() && it->second.buffer
                                   ? static_cast<IDirectSoundBuffer*>(it->second.native) : nullptr;
       IDirectSoundBuffer* duplicate = nullptr;
       const int32_t result = d->methods->DuplicateSoundBuffer(d, native_original,
                                                              out != 0 ? &duplicate : nullptr);
       HandOut(c, s, out, result >= 0 ? duplicate : nullptr, true);
       c.ReturnInt(static_cast<uint32_t>(result));
     }},
    {"SetCooperativeLevel", 12, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions& o) {
       auto* d = Device(c, s);
       if (d == nullptr) return;
       const uint32_t window = c.Arg(1);
       // The options may map the module's window number to a host window; without such a function,
       // the number itself is widened to a pointer.
       void* native_window = o.window ? o.window(window) : reinterpret_cast<void*>(uintptr_t{window});
       c.ReturnInt(static_cast<uint32_t>(d->methods->SetCooperativeLevel(d, native_window, c.Arg(2))));
     }},
    {"Compact", 4, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       if (auto* d = Device(c, s)) c.ReturnInt(static_cast<uint32_t>(d->methods->Compact(d)));
     }},
    {"GetSpeakerConfig", 8, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       auto* d = Device(c, s);
       if (d == nullptr) return;
       c.ReturnInt(static_cast<uint32_t>(WithOut<uint32_t>(c, 1, [&](uint32_t* config) {
         return d->methods->GetSpeakerConfig(d, config);
       })));
     }},
    {"SetSpeakerConfig", 8, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       if (auto* d = Device(c, s)) c.ReturnInt(static_cast<uint32_t>(d->methods->SetSpeakerConfig(d, c.Arg(1))));
     }},
    {"Initialize", 8, [](ImportCall& c, SoundShims& s, const DirectSoundShimOptions&) {
       auto* d = Device(c, s);
       if (d == nullptr) return;
       const uint8_t* id = Pointer(c, c.Arg(1), kGuidSize, "device id");
       c.ReturnInt(static_cast<uint32_t>(d->methods->Initialize(d, id)));
     }},
};
// Fails the build when a row is missing or added, since the native struct holds one pointer per
// method. Two rows in the wrong order would still pass.
static_assert(std::size(kDeviceMethods) == sizeof(DirectSoundMethods) / sizeof(void*));

// ---- IDirectSoundBuffer

template <class Word, class Getter>
void GetWord(ImportCall& c, SoundShims& s, Getter getter) {
  // Shared by the getters whose only argument is an out-pointer. Signed values keep their bits on
  // the way: a volume of -600 is written as 0xFFFFFDA8.
  auto* b = Buffer(c, s);
  if (b == nullptr) return;
  c.ReturnInt(static_cast<uint32_t>(WithOut<Word>(c, 1, [&](Word* value) { return getter(b, value); })));
}

// Lock hands the module scratch regions in its own memory, holding the buffer's bytes; they
// sit in the fill region, since a module mostly copies clips into them.
void Lock(ImportCall& c, SoundShims& s) {
  auto* b = Buffer(c, s);
  const uint32_t out_region1 = c.Arg(3), out_count1 = c.Arg(4);
  const uint32_t out_region2 = c.Arg(5), out_count2 = c.Arg(6);
  if (b == nullptr) return;
  // All four are tested before the native Lock, so a bad pointer cannot leave the device holding a
  // lock the module knows nothing of.
  for (uint32_t out : {out_region1, out_count1, out_region2, out_count2}) {
    if (out != 0 && OutPointer(c, out, 4) == nullptr) return;
  }
  // The device's own regions are host pointers, which do not fit the module's 32-bit words, so
  // they are received here and kept in the pending lock.
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t count1 = 0, count2 = 0;
  const int32_t result = b->methods->Lock(
      b, c.Arg(1), c.Arg(2), out_region1 != 0 ? &region1 : nullptr,
      out_count1 != 0 ? &count1 : nullptr, out_region2 != 0 ? &region2 : nullptr,
      out_count2 != 0 ? &count2 : nullptr, c.Arg(7));
  Machine& machine = c.machine();
  SoundShims::PendingLock lock;
  if (result >= 0) {
    // A region the module did not ask for, or the device did not give, counts as empty, so nothing
    // is copied from a null pointer below.
    if (region1 == nullptr) count1 = 0;
    if (region2 == nullptr) count2 = 0;
    lock = {0, static_cast<uint8_t*>(region1), count1, static_cast<uint8_t*>(region2), count2};
    // The sum is tested for overflow before it is used as a size: 0xFFFFFFF0 and 0x20 would wrap
    // to 0x10, far too little for the copies that follow.
    if (count1 > UINT32_MAX - count2 || (lock.scratch = machine.AllocateFill(count1 + count2)) == 0) {
      // Takes back the native lock before the call faults, because no pending entry is stored that
      // a later Unlock could use.
      b->methods->Unlock(b, region1, count1, region2, count2);
      return c.Fault("Lock of " + std::to_string(uint64_t{count1} + count2) +
                     " bytes does not fit the machine's fill region");
    }
    uint8_t* scratch = machine.MutableBytes(lock.scratch, count1 + count2);
    // The scratch memory starts with the buffer's present bytes. Unlock copies whole ranges back,
    // so bytes the module leaves alone must already hold their old values.
    if (count1 != 0) std::memcpy(scratch, region1, count1);
    if (count2 != 0) std::memcpy(scratch + count1, region2, count2);
    const uint32_t self = c.Arg(0);
    // One lock is remembered per buffer. A second Lock before an Unlock throws away the first
    // scratch block, and what was written there is not copied back.
    if (auto old = s.locks.find(self); old != s.locks.end()) machine.Free(old->second.scratch);
    s.locks[self] = lock;
  }
  const bool locked = result >= 0;
  // After a failure all the out values are zero. On success with regions of 600 and 400 bytes, the
  // module gets the scratch address and that address plus 600; an empty region gets address 0.
  if (out_region1 != 0) machine.Write32(out_region1, locked && count1 != 0 ? lock.scratch : 0);
  if (out_count1 != 0) machine.Write32(out_count1, locked ? count1 : 0);
  if (out_region2 != 0) machine.Write32(out_region2, locked && count2 != 0 ? lock.scratch + count1 : 0);
  if (out_count2 != 0) machine.Write32(out_count2, locked ? count2 : 0);
  c.ReturnInt(static_cast<uint32_t>(result));
}

// Unlock copies what the module wrote into the native regions, then unlocks them.
void Unlock(ImportCall& c, SoundShims& s) {
  auto* b = Buffer(c, s);
  if (b == nullptr) return;
  const uint32_t self = c.Arg(0);
  const uint32_t region1 = c.Arg(1), count1 = c.Arg(2), region2 = c.Arg(3), count2 = c.Arg(4);
  Machine& machine = c.machine();
  auto it = s.locks.find(self);
  void* native1 = nullptr;
  void* native2 = nullptr;
  if (it != s.locks.end()) {
    const SoundShims::PendingLock& lock = it->second;
    const uint8_t* scratch = machine.Bytes(lock.scratch, lock.count1 + lock.count2);
    // Only the exact address Lock handed out is matched to the native region. The module may
    // report fewer bytes than it locked, and then only those are copied: 300 of 600 copies 300,
    // while 900 is held to 600.
    if (region1 != 0 && region1 == lock.scratch) {
      native1 = lock.native1;
      std::memcpy(lock.native1, scratch, std::min(count1, lock.count1));
    }
    // Without the test for zero, an empty second region would match the address just past the end
    // of the first.
    if (region2 != 0 && lock.count2 != 0 && region2 == lock.scratch + lock.count1) {
      native2 = lock.native2;
      std::memcpy(lock.native2, scratch + lock.count1, std::min(count2, lock.count2));
    }
  }
  // Regions the module did not get from Lock go through as they are, for the device to refuse.
  if (native1 == nullptr && region1 != 0) native1 = machine.MutableBytes(region1, 1);
  if (native2 == nullptr && region2 != 0) native2 = machine.MutableBytes(region2, 1);
  // The device receives the counts as the module gave them, not the limited ones used for copying,
  // so it can judge them itself.
  const int32_t result = b->methods->Unlock(b, native1, count1, native2, count2);
  // A refused Unlock keeps the scratch memory and its entry, so the module can still call again
  // with the right regions.
  if (result >= 0 && it != s.locks.end()) {
    machine.Free(it->second.scratch);
    s.locks.erase(it);
  }
  c.ReturnInt(static_cast<uint32_t>(result));
}

using Options0 = const DirectSoundShimOptions&;

// Again in the order of the native table, since a module picks a method by its slot.
const Method kBufferMethods[] = {
    {"QueryInterface", 12, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) QueryInterface(c, b);
     }},
    {"AddRef", 4, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(b->methods->AddRef(b));
     }},
    {"Release", 4, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) Release(c, s, b);
     }},
    {"GetCaps", 8, [](ImportCall& c, SoundShims& s, Options0) {
       auto* b = Buffer(c, s);
       if (b == nullptr) return;
       uint8_t* caps = Pointer(c, c.Arg(1), 4, "caps record");
       if (caps != nullptr) caps = OutPointer(c, c.Arg(1), std::min(Le32({caps, 4}, 0), kCapsLimit));
       c.ReturnInt(static_cast<uint32_t>(b->methods->GetCaps(b, caps)));
     }},
    {"GetCurrentPosition", 12, [](ImportCall& c, SoundShims& s, Options0) {
       auto* b = Buffer(c, s);
       if (b == nullptr) return;
       uint32_t write = 0;
       const uint32_t write_at = c.Arg(2);
       // WithOut looks after one out-pointer only, so the second is tested here, also before the
       // device is called.
       if (write_at != 0 && OutPointer(c, write_at, 4) == nullptr) return;
       const int32_t result = WithOut<uint32_t>(c, 1, [&](uint32_t* play) {
         return b->methods->GetCurrentPosition(b, play, write_at != 0 ? &write : nullptr);
       });
       // Written whatever the result; it stays zero if the device stored nothing.
       if (write_at != 0) c.machine().Write32(write_at, write);
       c.ReturnInt(static_cast<uint32_t>(result));
     }},
    {"GetFormat", 16, [](ImportCall& c, SoundShims& s, Options0) {
       auto* b = Buffer(c, s);
       if (b == nullptr) return;
       const uint32_t size = c.Arg(2);
       uint8_t* format = Pointer(c, c.Arg(1), size, "format record");
       // A null record address is passed on to the device, together with the size the module gave;
       // only an address that is not mapped ends the call.
       if (c.Arg(1) != 0 && format == nullptr) return;
       c.ReturnInt(static_cast<uint32_t>(WithOut<uint32_t>(c, 3, [&](uint32_t* written) {
         return b->methods->GetFormat(b, format, size, written);
       })));
     }},
    {"GetVolume", 8, [](ImportCall& c, SoundShims& s, Options0) {
       GetWord<int32_t>(c, s, [](IDirectSoundBuffer* b, int32_t* v) { return b->methods->GetVolume(b, v); });
     }},
    {"GetPan", 8, [](ImportCall& c, SoundShims& s, Options0) {
       GetWord<int32_t>(c, s, [](IDirectSoundBuffer* b, int32_t* v) { return b->methods->GetPan(b, v); });
     }},
    {"GetFrequency", 8, [](ImportCall& c, SoundShims& s, Options0) {
       GetWord<uint32_t>(c, s, [](IDirectSoundBuffer* b, uint32_t* v) { return b->methods->GetFrequency(b, v); });
     }},
    {"GetStatus", 8, [](ImportCall& c, SoundShims& s, Options0) {
       GetWord<uint32_t>(c, s, [](IDirectSoundBuffer* b, uint32_t* v) { return b->methods->GetStatus(b, v); });
     }},
    {"Initialize", 12, [](ImportCall& c, SoundShims& s, Options0) {
       auto* b = Buffer(c, s);
       if (b == nullptr) return;
       // The device argument must be a 32-bit object of this machine to be translated. Any other
       // address, a buffer's included, reaches the native method as null.
       auto device = s.objects.find(c.Arg(1));
       auto* native_device = device != s.objects.end() && !device->second.buffer
                                 ? static_cast<IDirectSound*>(device->second.native) : nullptr;
       std::optional<DirectSoundBufferDescription> native{DirectSoundBufferDescription{}};
       if (c.Arg(2) != 0 && !(native = Description(c, c.Arg(2)))) return;
       c.ReturnInt(static_cast<uint32_t>(
           b->methods->Initialize(b, native_device, c.Arg(2) != 0 ? &*native : nullptr)));
     }},
    {"Lock", 32, [](ImportCall& c, SoundShims& s, Options0) { Lock(c, s); }},
    {"Play", 16, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->Play(b, c.Arg(1), c.Arg(2), c.Arg(3))));
     }},
    {"SetCurrentPosition", 8, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->SetCurrentPosition(b, c.Arg(1))));
     }},
    {"SetFormat", 8, [](ImportCall& c, SoundShims& s, Options0) {
       auto* b = Buffer(c, s);
       if (b == nullptr) return;
       const uint8_t* format = Pointer(c, c.Arg(1), kFormatSize, "format record");
       if (c.Arg(1) != 0 && format == nullptr) return;
       c.ReturnInt(static_cast<uint32_t>(b->methods->SetFormat(b, format)));
     }},
    {"SetVolume", 8, [](ImportCall& c, SoundShims& s, Options0) {
       // Arguments arrive as unsigned words, so the cast brings back the sign: 0xFFFFFDA8 becomes
       // -600 again.
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->SetVolume(b, static_cast<int32_t>(c.Arg(1)))));
     }},
    {"SetPan", 8, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->SetPan(b, static_cast<int32_t>(c.Arg(1)))));
     }},
    {"SetFrequency", 8, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->SetFrequency(b, c.Arg(1))));
     }},
    {"Stop", 4, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->Stop(b)));
     }},
    {"Unlock", 20, [](ImportCall& c, SoundShims& s, Options0) { Unlock(c, s); }},
    {"Restore", 4, [](ImportCall& c, SoundShims& s, Options0) {
       if (auto* b = Buffer(c, s)) c.ReturnInt(static_cast<uint32_t>(b->methods->Restore(b)));
     }},
};
static_assert(std::size(kBufferMethods) == sizeof(DirectSoundBufferMethods) / sizeof(void*));


// Builds one interface's method table in the machine's memory, 4 bytes per method: 44 for the 11
// device methods and 84 for the 21 buffer methods. Zero means there was no memory for it, and Wrap
// then refuses to make objects.
uint32_t Table(Machine& machine, const char* interface_name, std::span<const Method> methods,
               const Options& options) {
  const uint32_t table = machine.Allocate(static_cast<uint32_t>(methods.size() * 4), 4);
  if (table == 0) return 0;
  for (size_t i = 0; i < methods.size(); ++i) {
    const Method& method = methods[i];
    // Each thunk holds its own share of the options, so they live as long as any thunk may need
    // them. The shims are looked up in the calling machine on each call instead of being captured.
    const uint32_t thunk = machine.MakeThunk(
        std::string(interface_name) + "::" + method.name, method.argument_bytes,
        [run = method.run, options](ImportCall& call) {
          run(call, call.machine().Extension<SoundShims>(), *options);
        },
        CallsBack::kNever);
    machine.Write32(table + static_cast<uint32_t>(i) * 4, thunk);
  }
  return table;
}

// Makes the 32-bit object the module holds. Its first word is the address of the method table, as
// a COM caller expects; this code leaves the second word unset.
uint32_t Wrap(Machine& machine, SoundShims& shims, void* native, bool buffer) {
  const uint32_t table = buffer ? shims.buffer_table : shims.device_table;
  const uint32_t object = machine.Allocate(8, 8);
  if (object == 0 || table == 0) {
    // The module will never learn of this object and so could not release it; the reference the
    // device gave is returned here instead.
    ReleaseUnknown(native);
    if (object != 0) machine.Free(object);
    return 0;
  }
  machine.Write32(object, table);
  // From here on the entry stands for the reference the device handed out, and the module's own
  // Release calls give it back.
  shims.objects[object] = {native, buffer};
  return object;
}

// The host process's own DirectSoundCreate, found at run time so the engine links into
// programs that have none; they get no device.
using CreateFunction = int32_t (*)(const void*, IDirectSound**, void*);
// Looked up once, on the first call, and remembered even when the answer is null.
CreateFunction ProcessDirectSoundCreate() {
  static const auto function =
      reinterpret_cast<CreateFunction>(dlsym(RTLD_DEFAULT, "DirectSoundCreate"));
  return function;
}

// Serves the module's DirectSoundCreate. A create function in the options comes first, then the
// process's own; with neither, the result is kResultNoDriver and the module gets a null device.
void Create(ImportCall& call, const Options& options) {
  Machine& machine = call.machine();
  SoundShims& shims = machine.Extension<SoundShims>();
  // The tables are built at the first call, not when the import is set up, and are kept for all
  // later devices of the machine.
  if (shims.device_table == 0) {
    shims.device_table = Table(machine, "IDirectSound", kDeviceMethods, options);
    shims.buffer_table = Table(machine, "IDirectSoundBuffer", kBufferMethods, options);
  }
  const uint32_t out = call.Arg(1), outer = call.Arg(2);
  // Tested before a device is made, as for buffers, so that none is created without a place to
  // hand it to.
  if (out != 0 && OutPointer(call, out, 4) == nullptr) return;
  const uint8_t* id = Pointer(call, call.Arg(0), kGuidSize, "device id");
  IDirectSound* device = nullptr;
  void* native_outer = outer != 0 ? reinterpret_cast<void*>(uintptr_t{outer}) : nullptr;
  IDirectSound** device_out = out != 0 ? &device : nullptr;
  int32_t result = kResultNoDriver;
  if (options->create) {
    result = options->create(id, device_out, native_outer);
  } else if (auto* process_create = ProcessDirectSoundCreate()) {
    result = process_create(id, device_out, native_outer);
  }
  // A device counts only with a result that is not negative; otherwise the module's pointer is set
  // to zero.
  HandOut(call, shims, out, result >= 0 ? device : nullptr, false);
  call.ReturnInt(static_cast<uint32_t>(result));
}

}  // namespace

std::vector<ImportEntry> DirectSoundImports(DirectSoundShimOptions options) {
  // The options move into shared, read-only storage, because the import and every thunk made later
  // refer to the same copy.
  auto shared = std::make_shared<const DirectSoundShimOptions>(std::move(options));
  // The shims only forward to the native device, which never runs module code.
  const HostFunction create{12, [shared](ImportCall& call) { Create(call, shared); },
                            CallsBack::kNever};
  return {{"DSOUND.dll", "DirectSoundCreate", 1, create}};
}

}  // namespace core::win32
