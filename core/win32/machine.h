// One 32-bit Windows module running on an emulated i386 CPU, in its own 32-bit address space.
//
// The module's image, a stack, a heap the host fills (text buffers, service tables, COM
// objects), a fill region the module writes for the host (locked sound-buffer regions) and a
// region of host thunks are mapped from host memory, so the host reads and writes the
// module's records in place. Emulated code reaches the host only through thunks:
// the module's imports, and any function the host hands it (MakeThunk). A thunk's handler
// runs on the host and may call back into emulated code (Call), to any depth.
//
// Every call into the module is checked as the host's caller would need: the callee pops
// exactly its arguments (__stdcall), keeps EBX, ESI, EDI and EBP, leaves the direction flag
// clear, the x87 stack empty (or holding just the result) and the x87 control word as it
// found it. A fault (bad memory access, invalid instruction, runaway loop, a call into
// something the host does not provide) ends the call and every call it is nested in; the
// machine's memory stays readable afterwards.
//
// Single-threaded: a Machine and everything it hands out is used on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/checks.h"
#include "core/win32/pe_image.h"

struct uc_struct;   // the emulator's engine

namespace core::win32 {

class Machine;
class HeapAllocator;
class InstructionCounter;

// A thunk's view of the call that reached it. [valid during the handler only]
class ImportCall {
 public:
  Machine& machine() const { return machine_; }
  const std::string& name() const { return name_; }
  uint32_t stack() const { return esp_; }  // points at the return address

  // The 32-bit argument `index` (0 = first). An unreadable one is 0 and faults the call.
  uint32_t Arg(int index);
  // A double passed in two stack words starting at word `word_index`.
  double DoubleArg(int word_index);
  // The NUL-terminated string argument `index` of at most `limit` bytes; nullopt for a null
  // pointer, and a fault when it is unreadable or longer.
  std::optional<std::string> StringArg(int index, size_t limit = 1024);

  void ReturnInt(uint32_t value) { result_ = value; }
  // Ends the emulated call: a bad pointer handed to the host, a misuse it cannot survive.
  // The first fault wins.
  void Fault(std::string message, Check check = Check::kFaultHostFunction);

 private:
  friend class Machine;
  ImportCall(Machine& machine, const std::string& name, uint32_t esp)
      : machine_(machine), name_(name), esp_(esp) {}
  Machine& machine_;
  const std::string& name_;
  uint32_t esp_;
  uint32_t result_ = 0;
  std::string fault_;
  Check fault_check_ = Check::kFaultHostFunction;
};

using Handler = std::function<void(ImportCall&)>;

// Whether a handler may call into emulated code (Machine::Call). kNever lets the machine run
// it from inside the emulator, without stopping it; such a handler that calls anyway gets a
// fault instead of a call, which ends the call it was reached from.
enum class CallsBack : uint8_t { kMay, kNever };

// A host function as the module sees it.
struct HostFunction {
  uint32_t argument_bytes = 0;  // popped on return: 4 per argument for __stdcall, 0 for cdecl
  Handler handler;              // empty: not provided
  CallsBack calls_back = CallsBack::kMay;
};

// Gives the host function for one import, or one with an empty handler when the host does
// not provide it (the load then fails naming the import).
using ImportResolver = std::function<HostFunction(const PeImport& import)>;

enum class ReturnKind { kNone, kInt32, kDouble };

// Why a host function refuses to write where a module asked it to.
inline constexpr std::string_view kReadOnlyTarget =
    "read-only memory, which the system never writes for a module";

struct CallResult {
  uint32_t value = 0;  // EAX, for kInt32
  double real = 0;     // ST(0), for kDouble
  // Why the call did not finish: its check (one of the kFault ones), the routine's label,
  // and what happened where. Empty when it returned.
  std::optional<Breach> fault;
  // Each way a call that did return broke the calling convention (the kCall checks).
  std::vector<Breach> breaches;

  bool ok() const { return !fault && breaches.empty(); }
  std::string Describe() const;  // the fault and breaches, one per line
};

// Why a step of setting up a machine failed: an import the host lacks, or the emulator's
// own trouble, and what happened. Steps give nullopt when they succeed.
struct SetupFailure {
  Check check = Check::kFaultEmulator;
  std::string what;
};

struct LoadOptions {
  // The module's path as GetModuleFileNameA reports it; by default the path loaded, or
  // "module.dll" for bytes.
  std::string file_name;
  uint32_t base = 0;  // where to map the image; 0: its preferred base when free
  // A top-level call (with everything nested in it) may run this many translated blocks;
  // every block is at least one instruction, so this also bounds instructions.
  uint64_t block_budget = 50'000'000;
  // A top-level call may also use this much of the thread's processor time, the host
  // functions it reaches included, so that a call that spends its blocks in host functions
  // (a loop creating sound buffers) ends as surely as one that spins. Far beyond what any
  // gauge routine takes (well under a millisecond).
  std::chrono::nanoseconds time_budget = std::chrono::seconds(2);
  uint32_t heap_bytes = 16u << 20;
  uint32_t stack_bytes = 1u << 20;
  bool run_entry = true;  // call the entry point with DLL_PROCESS_ATTACH
};

class Machine {
 public:
  struct LoadResult {
    std::unique_ptr<Machine> machine;  // null on failure
    std::string error;                 // names the file's problem, or the unresolved import
    // The check the module failed: the file's shape, its imports, or the entry point's own
    // fault or refusal (in_entry_point).
    Check check = Check::kModuleFile;
    bool in_entry_point = false;
  };

  static LoadResult Load(std::span<const uint8_t> file, const ImportResolver& resolve,
                         LoadOptions options = {});
  static LoadResult Load(const std::filesystem::path& path, const ImportResolver& resolve,
                         LoadOptions options = {});

  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Calls the entry point with DLL_PROCESS_DETACH, once; later calls return an empty result.
  CallResult Unload();

  // ---- the image
  const PeImage& image() const { return image_; }
  uint32_t base() const { return base_; }
  const std::string& file_name() const { return file_name_; }
  uint32_t Export(std::string_view name) const;  // address, or 0 when absent
  // The laid-out image, for resource look-ups.
  std::span<const uint8_t> ImageBytes() const;

  // ---- memory
  // Host pointers to [address, address + size), or null unless all of it is mapped.
  const uint8_t* Bytes(uint32_t address, uint32_t size) const;
  uint8_t* MutableBytes(uint32_t address, uint32_t size);
  // As MutableBytes, for a write made on the module's behalf: null unless every page of the
  // range is writable by the module, as the system would check before writing for it.
  uint8_t* GuestWritableBytes(uint32_t address, uint32_t size);
  // The 32-bit address of a host pointer into mapped memory, or 0.
  uint32_t Address(const void* host_pointer) const;
  std::optional<uint32_t> Read32(uint32_t address) const;
  bool Write32(uint32_t address, uint32_t value);
  // A NUL-terminated string of at most `limit` bytes; nullopt when unreadable or longer.
  std::optional<std::string> ReadString(uint32_t address, size_t limit) const;

  // Host-owned memory the module can see, zero-filled; 0 when the heap is full.
  // `align` is a power of two up to 4096.
  uint32_t Allocate(uint32_t size, uint32_t align = 8);
  // As Allocate, in the fill region: memory the module writes and the host reads back, such
  // as a locked sound buffer. The emulator reaches it through callbacks, whose stores cost
  // about half those to ordinary memory and whose loads cost ten times as much; code there
  // never runs.
  uint32_t AllocateFill(uint32_t size, uint32_t align = 16);
  // Frees a block of either kind; other addresses are ignored.
  void Free(uint32_t address);
  // Host-written code in the heap must be announced before it runs.
  void CodeWritten(uint32_t address, uint32_t size);

  // ---- host functions
  // A host function callable from emulated code at the returned address; an empty handler
  // makes one whose call faults as not provided. 0 when the thunk region is full.
  uint32_t MakeThunk(std::string name, uint32_t argument_bytes, Handler handler,
                     CallsBack calls_back = CallsBack::kMay);

  // ---- calls
  // Calls `function` as __stdcall with `arguments` (first argument first). `label` names the
  // routine in every message.
  CallResult Call(uint32_t function, std::span<const uint32_t> arguments, ReturnKind kind,
                  std::string_view label);
  CallResult Call(uint32_t function, std::initializer_list<uint32_t> arguments, ReturnKind kind,
                  std::string_view label) {
    return Call(function, std::span<const uint32_t>(arguments.begin(), arguments.size()), kind,
                label);
  }
  int depth() const { return static_cast<int>(frames_.size()); }
  void set_block_budget(uint64_t blocks) { block_budget_ = blocks; }
  void set_time_budget(std::chrono::nanoseconds budget) { time_budget_ = budget; }
  uint64_t blocks_run() const { return blocks_; }  // by the latest top-level call so far
  // Instructions emulated since the machine was made, every call and the code they reached
  // included; the difference across a call is that call's cost. Counted by whole translated
  // blocks (InstructionCounter), so the same calls on the same inputs give the same count.
  uint64_t instructions_run() const { return instructions_; }

  // Per-machine state of host components (the sound shims), created on first use and
  // destroyed with the machine.
  template <class T>
  T& Extension() {
    static const char key = 0;
    auto& slot = extensions_[&key];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

  // The address layout, fixed for every machine. The stack lies lowest, below every image,
  // as a main thread's stack does: the emulator looks up its lowest mapping first, and the
  // stack is where the module loads and stores most through callbacks.
  static constexpr uint32_t kStackTop = 0x05000000;
  static constexpr uint32_t kHeapBase = 0x60000000;
  // As large as the heap, up to kFillMaxSize.
  static constexpr uint32_t kFillBase = 0x70000000;
  static constexpr uint32_t kFillMaxSize = 0x08000000;
  static constexpr uint32_t kThunkBase = 0x7FF00000;
  static constexpr uint32_t kThunkRegionSize = 0x10000;
  static constexpr uint32_t kThunkSize = 8;

 private:
  struct Region;
  struct Thunk {
    std::string name;
    uint32_t argument_bytes = 0;
    Handler handler;
    bool in_emulator = false;  // runs from the thunk hook; its slot holds `ret N`
  };
  struct Frame;
  struct Stop;
  struct Hooks;
  // Host memory the emulator reaches through callbacks rather than as its own memory.
  struct CallbackMemory {
    uint8_t* host = nullptr;
    uint32_t size = 0;
  };

  Machine();
  [[nodiscard]] std::optional<SetupFailure> Map(uint32_t address, uint32_t size, uint8_t* host,
                                                uint32_t protection);
  [[nodiscard]] std::optional<SetupFailure> MapThroughCallbacks(uint32_t address,
                                                                CallbackMemory& memory);
  [[nodiscard]] std::optional<SetupFailure> LoadImage(std::span<const uint8_t> file,
                                                      const ImportResolver& resolve, uint32_t base,
                                                      const LoadOptions& options);
  const Region* RegionOf(uint32_t address, uint32_t size) const;
  // A zero-filled block of `heap`, whose offsets start at guest address `base`; 0 when full.
  uint32_t AllocateIn(HeapAllocator& heap, uint32_t base, uint32_t size, uint32_t align);
  uint32_t stack_bottom() const { return kStackTop - stack_.size; }
  CallResult Run(uint32_t eip, Frame& frame, ReturnKind kind, std::string_view label);
  // Runs the handler and sets EAX. With `stopped_call` (the call whose code stopped at the
  // host function), also pops the return address and the arguments as the function's
  // return would, gives the return address in `resume_at`, and puts back the registers a
  // call back into the module may have changed. Gives the fault that ends the call, if any,
  // without its routine: the call it ends names that.
  std::optional<Breach> RunHandler(const Thunk& thunk, Frame* stopped_call, uint32_t* resume_at);
  // The thunk whose handler runs inside the emulator at `address`, or null.
  const Thunk* InEmulatorThunkAt(uint64_t address) const;
  // Runs such a handler from the thunk hook; false when the call must end (the stop and its
  // reason are recorded).
  bool RunInEmulator(const Thunk& thunk, uint64_t address);
  Breach DescribeStop(std::string_view label, int error) const;
  void CheckReturn(const Frame& frame, ReturnKind kind, std::string_view label,
                   CallResult& result);
  // A register, or nullopt when the emulator cannot read it.
  std::optional<uint32_t> Reg(int id) const;

  uc_struct* uc_ = nullptr;
  std::vector<Region> regions_;
  struct Mapping {
    uint32_t base = 0, size = 0, protection = 0;
  };
  std::vector<Mapping> mappings_;  // as mapped into the emulator, with their protections
  std::deque<Thunk> thunks_;  // a deque: handlers may add thunks while one runs
  std::vector<Frame*> frames_;
  std::unique_ptr<Stop> stop_;
  std::unique_ptr<HeapAllocator> heap_;
  CallbackMemory stack_;  // from stack_bottom() to kStackTop; the page below is the guard
  CallbackMemory fill_;
  std::unique_ptr<HeapAllocator> fill_heap_;
  PeImage image_;
  uint32_t base_ = 0;
  std::string file_name_;
  bool attached_ = false;
  uint64_t block_budget_ = 0;
  uint64_t blocks_ = 0;
  uint64_t instructions_ = 0;
  std::unique_ptr<InstructionCounter> counter_;
  std::chrono::nanoseconds time_budget_{};
  // The thread's processor time at which the latest top-level call is over its time budget.
  std::chrono::nanoseconds time_deadline_{};
  // The fault that ends every call in progress, innermost first; empty when none.
  std::optional<Breach> unwinding_;
  // Why the emulator could not drop translated code of rewritten bytes; the next top-level
  // call faults rather than run stale code.
  std::optional<std::string> stale_code_;
  // The handler running inside the emulator, if any; it must not start a call.
  const Thunk* in_emulator_ = nullptr;
  // Why a handler run inside the emulator ended the call: its fault, or what it threw, which
  // goes on from Run once the emulator has returned.
  std::optional<Breach> handler_fault_;
  std::exception_ptr handler_exception_;
  bool started_ = false;  // emulation has run, so translated code may exist
  std::map<const void*, std::shared_ptr<void>> extensions_;
};

}  // namespace core::win32
