// The host's sound system: a software DirectSound that modules reach through
// DirectSoundCreate, and the timeline of what sounded when. The bench mixes that timeline
// into audio (bench/mix.h).
//
// Device and buffer objects are COM-layout objects with our own method tables (see
// platform/directsound.h). The system keeps every buffer's format and sample bytes, its play
// position, looping and reference count, records every call in order, and lets tests make
// device creation, buffer creation, Lock or Play fail. Time is the device clock, which only
// Advance moves; nothing here reads the wall clock. Everything runs on the host's thread.
//
// Objects stay allocated until the SoundSystem is destroyed, even after their last Release,
// so a module that calls a released object is reported (violations()) instead of crashing.
// A buffer's samples go at its last Release; release listeners see them one last time.
//
// A new buffer's memory is not cleared when it is made: the module is about to fill it. The
// first Lock clears whatever lies outside the range it hands out, and a buffer read before
// any Lock (played, released, looked at) is cleared whole then, so every byte a module did
// not write reads as zero.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/checks.h"
#include "platform/directsound.h"

namespace core {

// Sample storage that is not cleared when it grows.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
};
using SampleBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// What the device plays: PCM, 8 or 16 bits, mono or stereo, at 100 to 100000 frames a
// second, as a sound card's buffers take it. Anything else is refused at CreateSoundBuffer.
inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kMaximumChannels = 2;
inline constexpr uint32_t kLowestRate = 100;
inline constexpr uint32_t kHighestRate = 100000;

// The sound memory the host grants: per buffer, per module and in all. A request beyond any
// of them fails as out of memory with a sound-memory check, so a module cannot make the host
// hold more than this however many buffers it asks for.
inline constexpr uint32_t kBufferBytesLimit = 16u << 20;
inline constexpr uint64_t kModuleSoundLimit = 64u << 20;
inline constexpr uint64_t kSoundLimit = 256u << 20;
// The buffers a module may hold at once. A gauge holds one per clip it speaks, a few dozen
// at most; past this a module is creating buffers without end, and each would cost the host
// its own object however small its samples.
inline constexpr int kModuleBufferLimit = 4096;

// Failures a test can inject. Each stays in force until the test clears it.
struct SoundFaults {
  bool create_device = false;  // DirectSoundCreate fails with no device object
  bool create_buffer = false;  // CreateSoundBuffer fails with no buffer
  bool lock = false;           // Lock fails and hands out no regions
  bool play = false;           // Play fails and the buffer stays silent
  bool split_lock = false;     // Lock hands out the range in two regions (not a failure)
};

// The part of a WAVE format record the mixer needs.
struct SoundFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;          // frames per second
  uint32_t average_rate = 0;  // bytes per second
  uint16_t block_align = 0;   // bytes per frame
  uint16_t bits = 0;          // bits per sample; derived from block_align when absent
};

// The host's view of one buffer. Buffer ids count from 1 in creation order.
struct BufferState {
  int id = 0;
  int device = 0;                  // id of the device object that created it
  std::string clip;                // the "WAV" resource holding its format record, or ""
  std::string module;              // file name of the module holding that resource, or ""
  const void* format_address = nullptr;
  const void* owner = nullptr;     // the module that created it, as the host names it
  SoundFormat format;
  uint32_t flags = 0;              // the description's flags
  SampleBytes samples;             // the buffer's bytes, exactly buffer_bytes long; empty once released
  uint32_t references = 0;
  bool released = false;           // the last reference went
  bool playing = false;
  bool looping = false;
  uint32_t position = 0;           // play position in bytes while stopped
  int locks = 0;                   // successful Lock calls
  int unlocks = 0;
  int plays = 0;                   // successful Play calls
  bool unsettled = false;          // no Lock yet and not cleared: the bytes are not defined
};

// One Play call. [recorded whatever Play answered]
struct PlayRecord {
  int buffer = 0;
  std::string_view clip;  // the buffer's clip name, held by the sound system
  uint32_t flags = 0;
  uint64_t update = 0;  // the active host's update count
  double time = 0;      // the device clock
  int32_t result = 0;
};

enum class ClipEventKind { kStart, kEnd, kCutOff };

// What happened to a sounding clip, in time order. kEnd: it played out; kCutOff: it was
// restarted, stopped or released while sounding.
struct ClipEvent {
  ClipEventKind kind = ClipEventKind::kStart;
  int buffer = 0;
  std::string_view clip;  // the buffer's clip name, held by the sound system
  double time = 0;
};

// One call a module made into the sound system, in order.
struct SoundCall {
  std::string_view operation;  // "DirectSoundCreate", "SetCooperativeLevel", "Lock", ... (constant text)
  int object = 0;          // device id for device methods, buffer id for buffer methods
  uint64_t first = 0;      // first argument where it is a number (level, config, flags, ...)
  uint64_t second = 0;     // second one (Lock: bytes; Play: priority)
  const void* pointer = nullptr;  // SetCooperativeLevel: the window
  size_t host_call = 0;    // how many host calls the active host had recorded by then
};

// What the sound system asks of the host that serves it.
class SoundHost {
 public:
  // The module resource that holds an address: module file, resource name, bytes from there
  // to the resource's end. Empty names when no resource holds it.
  struct Holder {
    std::string module;
    std::string clip;
    size_t bytes_left = 0;
  };
  virtual Holder HolderOf(const void* address) const = 0;
  virtual size_t call_count() const = 0;     // host calls recorded so far
  virtual uint64_t update_count() const = 0;  // updates run so far
  // Misuse of the device, reported with the host's own breaches of the contract.
  virtual void SoundViolation(Check check, std::string what) = 0;
  // Who is asking now (the calling module), for the per-module bound; null when unknown.
  virtual const void* sound_owner() const { return nullptr; }

 protected:
  ~SoundHost() = default;
};

// One stretch of a buffer sounding: from `start` (at byte `offset`) to `end`.
struct SoundSegment {
  int buffer = 0;
  double start = 0;
  uint32_t offset = 0;
  double end = std::numeric_limits<double>::infinity();  // open while sounding
  bool looping = false;
};

class SoundSystem {
 public:
  explicit SoundSystem(SoundHost* host = nullptr);
  ~SoundSystem();
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  // DirectSoundCreate for a module: 0 and a device object, or a negative result and null.
  int32_t CreateDevice(void** device);

  SoundFaults faults;

  // Called at a buffer's last Release, after its sound stopped and before its samples go,
  // for mixers that have not yet read all of them. Add returns the id Remove takes.
  using ReleaseListener = std::function<void(const BufferState&)>;
  int AddReleaseListener(ReleaseListener listener);
  void RemoveReleaseListener(int id);

  // ---- objects
  int device_requests() const { return device_requests_; }  // DirectSoundCreate calls
  int devices_created() const { return static_cast<int>(devices_.size()); }
  int devices_alive() const;
  int buffers_created() const { return static_cast<int>(buffers_.size()); }
  int buffers_alive() const { return buffers_alive_; }
  // Times the system allocated sample storage (once per buffer created).
  int sample_allocations() const { return sample_allocations_; }
  // A buffer by id, or by the object a module holds; null when unknown.
  const BufferState* Buffer(int id) const;
  const BufferState* Buffer(const void* object) const;
  // The most recently created buffer of that clip name; null when none.
  const BufferState* BufferOfClip(const std::string& clip) const;
  // The last cooperative level set and the window it was set for, per the latest call.
  const void* cooperative_window() const { return cooperative_window_; }

  // ---- records
  // The calls and plays since the last Clear, at most the latest kLogLimit of each: a full
  // log drops its older half, so that a run of any length holds a bounded log.
  static constexpr size_t kLogLimit = 4096;
  const std::vector<SoundCall>& calls() const { return calls_; }
  std::vector<std::string> CallNames() const;
  void ClearCalls() { calls_.clear(); }
  // Whether calls are logged; on by default, off under a host until it is asked to log.
  void LogCalls(bool on) { log_calls_ = on; }
  const std::vector<PlayRecord>& plays() const { return plays_; }
  void ClearPlays() { plays_.clear(); }
  // Misuse the system survived: calls on released objects, unmatched Unlock and so on; the
  // first kLogLimit of them, so that a module misusing a buffer on every update holds a
  // bounded list.
  // What the device's callers broke, each with its check.
  const std::vector<Breach>& violations() const { return violations_; }

  // ---- clock and mixer
  double now() const { return now_; }
  // Moves the device clock on; clips that play out meanwhile end at their own time.
  void Advance(double seconds);
  // Start, end and cut-off of every clip sounding so far, in time order, from the first not
  // yet dropped (see log readers below): entry i is event number first_event() + i.
  const std::vector<ClipEvent>& ClipEvents() const { return events_; }
  // Every stretch sounded so far, in the order they started, from the first not yet dropped:
  // entry i is segment number first_segment() + i.
  const std::vector<SoundSegment>& segments() const { return segments_; }
  // Events and segments are numbered from the first there ever was.
  uint64_t first_event() const { return events_dropped_; }
  uint64_t event_count() const { return events_dropped_ + events_.size(); }
  const ClipEvent& EventNumber(uint64_t number) const { return events_[number - events_dropped_]; }
  uint64_t first_segment() const { return segments_dropped_; }
  uint64_t segment_count() const { return segments_dropped_ + segments_.size(); }
  const SoundSegment& SegmentNumber(uint64_t number) const { return segments_[number - segments_dropped_]; }

  // ---- log readers
  // Those that follow the events and segments as a run goes (its trace, its mixes) say how
  // far they have read, and what every one of them has passed is dropped, so that a run of
  // any length holds only what is still to be read. Segments go only once they stopped
  // sounding, in order. With no reader, everything is kept.
  int AddLogReader();
  void RemoveLogReader(int id);
  // Events before number `events_from`, and segments before `segments_from`, are no longer
  // needed by reader `id`.
  void LogReaderAt(int id, uint64_t events_from, uint64_t segments_from);
  // Where a segment ends: its end, or for one still sounding, now() when it loops and its
  // natural end when it plays once.
  double SegmentEnd(const SoundSegment& segment) const;

  // ---- used by the object method tables
  struct Device;
  struct BufferObject;
  int32_t DeviceCreateBuffer(Device& device, const DirectSoundBufferDescription* description,
                             IDirectSoundBuffer** buffer);
  void Log(std::string_view operation, int object, uint64_t first = 0, uint64_t second = 0,
           const void* pointer = nullptr);
  void Violate(Check check, std::string what);
  BufferState& State(int id);
  void SetPosition(BufferState& buffer, uint32_t position);
  int32_t PlayBuffer(BufferState& buffer, uint32_t flags);
  void StopBuffer(BufferState& buffer, bool cut);
  uint32_t PositionNow(const BufferState& buffer) const;
  void NoteCooperativeWindow(const void* window) { cooperative_window_ = window; }
  void ReleaseSamples(BufferState& buffer);
  // Clears the bytes outside [offset, offset + bytes), wrapping, of a buffer not yet locked.
  void SettleForLock(BufferState& buffer, uint32_t offset, uint32_t bytes);

 private:
  using Segment = SoundSegment;
  double ByteRate(const BufferState& buffer) const;
  double NaturalEnd(const Segment& segment) const;
  Segment* OpenSegment(int buffer);
  void StartSegment(const Segment& segment);
  void CloseSegment(Segment& segment, double end);
  void Event(ClipEventKind kind, const BufferState& buffer, double time);
  // A buffer's bytes as far as anyone reads them: cleared if no Lock defined them yet.
  static void Settle(BufferState& buffer);

  SoundHost* host_ = nullptr;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<BufferObject>> buffers_;
  std::vector<Segment> segments_;
  std::vector<uint64_t> open_segments_;  // numbers of the segments still sounding
  struct Ending {
    double time;
    int buffer;
    size_t order;  // among the segments still sounding: equal times end in this order
  };
  std::vector<Ending> endings_;         // Advance's scratch, kept to reuse its memory
  std::vector<std::pair<int, ReleaseListener>> release_listeners_;
  int next_listener_ = 1;
  std::vector<SoundCall> calls_;
  bool log_calls_ = true;
  std::vector<PlayRecord> plays_;
  std::vector<ClipEvent> events_;
  uint64_t events_dropped_ = 0;
  uint64_t segments_dropped_ = 0;
  struct LogReader {
    int id;
    uint64_t events_from, segments_from;
  };
  std::vector<LogReader> log_readers_;
  int next_log_reader_ = 1;
  void DropReadEntries();
  std::vector<Breach> violations_;
  const void* cooperative_window_ = nullptr;
  double now_ = 0;
  int device_requests_ = 0;
  int sample_allocations_ = 0;
  // What the buffers not yet released hold, in all and per module (by sound_owner), kept as
  // buffers come and go so that a creation costs the same however many there are.
  struct Held {
    uint64_t bytes = 0;
    int buffers = 0;
    bool bound_reported = false;  // kSoundBuffers was reported for this module
  };
  Held& HeldBy(const void* owner) { return held_by_owner_[owner]; }
  std::unordered_map<const void*, Held> held_by_owner_;
  uint64_t held_bytes_ = 0;
  int buffers_alive_ = 0;
};

}  // namespace core
