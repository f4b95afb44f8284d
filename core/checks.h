// Every check the host makes, in one table: the module file and its records, the 32-bit
// machine's faults and calling convention, the panel services and their stages, what gauge
// code hands back, the sound device, and the checks `panelbench validate` reports. A breach
// carries its check; a report, a test or `validate` tells checks apart by the enumerator,
// never by the words of a message.
//
// Header only, so that the 32-bit engine (core/win32), which depends on nothing else in
// core/, names its faults with the same enumerators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

enum class Check : uint8_t {
  // The module file and its records, checked at load (the module is rejected) and again
  // where the host reads a record later (the gauge is stopped).
  kModuleFile,
  kRecordMissing,
  kRecordOutside,
  kRecordReadOnly,
  kRecordField,
  kRecordUnended,
  kEntryRefused,
  // Faults of 32-bit gauge code: each ends the call and stops the gauge.
  kFaultRunaway,
  kFaultUnmappedMemory,
  kFaultReadOnlyMemory,
  kFaultMemory,
  kFaultNonExecutable,
  kFaultInvalidInstruction,
  kFaultDivide,
  kFaultTrap,
  kFaultMissingFunction,
  kFaultOuterReturn,
  kFaultHostRegion,
  kFaultNesting,
  kFaultCallsBack,
  kFaultStackRoom,
  kFaultHostFunction,
  kFaultEmulator,
  // The calling convention, checked on every return from 32-bit code.
  kCallStack,
  kCallRegisters,
  kCallDirectionFlag,
  kCallX87ControlWord,
  kCallX87Stack,
  // The services and the stage of the gauge that calls them.
  kUnusedService,
  kServiceCaller,
  kUnknownRoot,
  kUnknownGauge,
  kElementsBeforeInstall,
  kElementsInstallTwice,
  kElementsAfterKill,
  kMouseBeforeElements,
  kMouseImageAddress,
  kMouseRegisterUninstalled,
  kMouseRegisterTwice,
  kMouseUnregisterUnregistered,
  kMouseListMismatch,
  kKillWhileRegistered,
  kVariableAddress,
  kBindStage,
  kLookupUnbound,
  kLookupStage,
  // What gauge code hands back.
  kTextOverrun,
  kTextUnterminated,
  kHandlerReturn,
  kBitmapMissing,
  kBitmapMalformed,
  // The sound device.
  kSoundReleasedObject,
  kSoundLockTwice,
  kSoundUnlockMismatch,
  kSoundPlayArguments,
  kSoundFormat,
  // A hostile or careless module: what it asks of the host beyond the contract.
  kElementsInCallback,
  kSoundMemory,
  kHostWriteReadOnly,
  kSystemCall,
  kStackOverflow,
  // What `panelbench validate` reports of a 32-bit module: the file, then its run through
  // the host, where each check above counts toward one of these.
  kPeShape,
  kPeExports,
  kPeImports,
  kPeInstructions,
  kPeTls,
  kPeRelocations,
  kRecords,
  kRecordsInstall,
  kLifecycleRun,
  kLifecycleStack,
  kLifecycleRegisters,
  kLifecycleFlags,
  kLifecycleX87,
  kLifecycleContract,
  kSweepInputs,
  kRandomRound,
  kCostUpdate,
  kLoadCycles,
  kProcess,
  // More of what a hostile or careless module asks of the host.
  kSoundBuffers,
};

struct CheckInfo {
  Check check;
  std::string_view id;         // short, stable, lower case with hyphens: "text-overrun"
  std::string_view statement;  // what the check proves when it stays quiet, one line
  std::string_view likely;     // what a failure most likely means; empty: its message says
  // The validate check a breach of this one fails in a run through the host. Contract
  // checks found while the host reads the records at install count toward kRecordsInstall.
  Check counts_toward = Check::kLifecycleContract;
};

namespace checks_detail {

constexpr std::string_view kCrashed = "the module's code crashed under the host";

constexpr CheckInfo Entry(Check check, std::string_view id, std::string_view statement,
                          std::string_view likely = {},
                          Check counts_toward = Check::kLifecycleContract) {
  return {.check = check, .id = id, .statement = statement, .likely = likely,
          .counts_toward = counts_toward};
}

inline constexpr std::array kChecks = {
    Entry(Check::kModuleFile, "module-file",
          "the module is a regular file the loader can open"),
    Entry(Check::kRecordMissing, "record-missing",
          "the module exports ModuleEntry, Linkage, ImportTable and (native) ModuleResources"),
    Entry(Check::kRecordOutside, "record-outside",
          "every record and every pointer a record holds lies in the module's own memory"),
    Entry(Check::kRecordReadOnly, "record-readonly",
          "records the host writes (ImportTable, elements, variables) lie in writable memory"),
    Entry(Check::kRecordField, "record-field",
          "every record field holds a value within the bounds the host states"),
    Entry(Check::kRecordUnended, "record-unended",
          "the element and mouse lists end within the host's limit"),
    Entry(Check::kEntryRefused, "entry-refused",
          "the DLL entry point returns TRUE for process attach", {}, Check::kLifecycleRun),

    Entry(Check::kFaultRunaway, "fault-runaway",
          "every call returns within the machine's budgets of translated blocks and of "
          "processor time",
          "an endless loop: a routine that waits for something that changes only between "
          "calls, or a jump to itself",
          Check::kLifecycleRun),
    Entry(Check::kFaultUnmappedMemory, "fault-unmapped-memory",
          "gauge code reads, writes and jumps only within mapped memory",
          "a bad pointer: a record or buffer used outside the module's memory, or a jump "
          "through a damaged function pointer",
          Check::kLifecycleRun),
    Entry(Check::kFaultReadOnlyMemory, "fault-read-only-memory",
          "gauge code writes only to writable memory",
          "a write to constant data (a record the host owns, or a string literal)",
          Check::kLifecycleRun),
    Entry(Check::kFaultMemory, "fault-memory",
          "gauge code reads only memory it may read", kCrashed, Check::kLifecycleRun),
    Entry(Check::kFaultNonExecutable, "fault-non-executable",
          "gauge code jumps only into executable memory",
          "a jump into data: a damaged function pointer or return address",
          Check::kLifecycleRun),
    Entry(Check::kFaultInvalidInstruction, "fault-invalid-instruction",
          "gauge code runs only instructions the emulated i686 has",
          "an instruction the emulated i686 lacks, or code that runs into data",
          Check::kLifecycleRun),
    Entry(Check::kFaultDivide, "fault-divide", "gauge code never divides by zero",
          "an integer division by zero", Check::kLifecycleRun),
    Entry(Check::kFaultTrap, "fault-trap",
          "gauge code raises no processor trap (breakpoint, overflow, bound, protection)",
          kCrashed, Check::kLifecycleRun),
    Entry(Check::kFaultMissingFunction, "fault-missing-function",
          "gauge code calls only the functions and panel services the host provides",
          "a call to a system function or panel service the host does not give gauges",
          Check::kLifecycleRun),
    Entry(Check::kFaultOuterReturn, "fault-outer-return",
          "every call returns to its own caller",
          "a corrupted stack: an overrun of a local buffer, or a mismatched calling convention",
          Check::kLifecycleRun),
    Entry(Check::kFaultHostRegion, "fault-host-region",
          "gauge code enters the host's thunk region only where a function starts", kCrashed,
          Check::kLifecycleRun),
    Entry(Check::kFaultNesting, "fault-nesting",
          "calls through the host's services nest at most 64 deep",
          "unbounded recursion through the host's services", Check::kLifecycleRun),
    Entry(Check::kFaultCallsBack, "fault-calls-back",
          "a host function declared never to call back into the module does not", kCrashed,
          Check::kLifecycleRun),
    Entry(Check::kFaultStackRoom, "fault-stack-room",
          "the stack leaves room for every call's frame", kCrashed, Check::kLifecycleRun),
    Entry(Check::kFaultHostFunction, "fault-host-function",
          "host functions get arguments they can use: readable pointers, strings within "
          "their limits, live objects",
          kCrashed, Check::kLifecycleRun),
    Entry(Check::kFaultEmulator, "fault-emulator",
          "the emulator runs gauge code until it returns", kCrashed, Check::kLifecycleRun),

    Entry(Check::kCallStack, "call-stack",
          "32-bit code pops exactly its arguments on return (__stdcall)", {},
          Check::kLifecycleStack),
    Entry(Check::kCallRegisters, "call-registers",
          "32-bit code keeps EBX, ESI, EDI and EBP", {}, Check::kLifecycleRegisters),
    Entry(Check::kCallDirectionFlag, "call-direction-flag",
          "32-bit code returns with the direction flag clear", {}, Check::kLifecycleFlags),
    Entry(Check::kCallX87ControlWord, "call-x87-control-word",
          "32-bit code returns with the x87 control word as it found it", {},
          Check::kLifecycleX87),
    Entry(Check::kCallX87Stack, "call-x87-stack",
          "32-bit code returns with the x87 stack empty, or holding just its double result",
          {}, Check::kLifecycleX87),

    Entry(Check::kUnusedService, "unused-service",
          "a gauge calls only the services the host provides"),
    Entry(Check::kServiceCaller, "service-caller",
          "a service names the gauge whose routine is running"),
    Entry(Check::kUnknownRoot, "unknown-root",
          "element services get the root element of a loaded gauge"),
    Entry(Check::kUnknownGauge, "unknown-gauge",
          "mouse services get the gauge header of a loaded gauge"),
    Entry(Check::kElementsBeforeInstall, "elements-before-install",
          "every element service but InstallElements comes after InstallElements"),
    Entry(Check::kElementsInstallTwice, "elements-install-twice",
          "InstallElements comes once per cycle: never again before KillElements"),
    Entry(Check::kElementsAfterKill, "elements-after-kill",
          "after KillElements no element service comes but a new InstallElements"),
    Entry(Check::kMouseBeforeElements, "mouse-before-elements",
          "InstallMouseRects comes after InstallElements and before KillElements"),
    Entry(Check::kMouseImageAddress, "mouse-image-address",
          "InstallMouseRects gets the root's image record address plus 4"),
    Entry(Check::kMouseRegisterUninstalled, "mouse-register-uninstalled",
          "RegisterMouseRects comes after InstallMouseRects"),
    Entry(Check::kMouseRegisterTwice, "mouse-register-twice",
          "a registered mouse list is not registered again"),
    Entry(Check::kMouseUnregisterUnregistered, "mouse-unregister-unregistered",
          "UnregisterMouseRects comes only while the list is registered"),
    Entry(Check::kMouseListMismatch, "mouse-list-mismatch",
          "Register and UnregisterMouseRects name the list InstallMouseRects installed"),
    Entry(Check::kKillWhileRegistered, "kill-while-registered",
          "KillElements comes after the mouse list is unregistered"),
    Entry(Check::kVariableAddress, "variable-address",
          "variable services get a variable in the calling gauge's writable memory"),
    Entry(Check::kBindStage, "bind-stage",
          "InitializeVariable is called from install or initialize"),
    Entry(Check::kLookupUnbound, "lookup-unbound",
          "LookupVariable is made only on a variable InitializeVariable bound"),
    Entry(Check::kLookupStage, "lookup-stage",
          "LookupVariable is made while the gauge runs: in update, generate, draw or a handler"),

    Entry(Check::kTextOverrun, "text-overrun",
          "string callbacks write no more than max_chars + 1 bytes of text"),
    Entry(Check::kTextUnterminated, "text-unterminated",
          "string callbacks leave their text NUL-terminated inside the buffer"),
    Entry(Check::kHandlerReturn, "handler-return", "mouse handlers return 0"),
    Entry(Check::kBitmapMissing, "bitmap-missing",
          "every bitmap an element names is in the module"),
    Entry(Check::kBitmapMalformed, "bitmap-malformed",
          "every bitmap an element names decodes"),

    Entry(Check::kSoundReleasedObject, "sound-released-object",
          "no sound object is called after its last Release"),
    Entry(Check::kSoundLockTwice, "sound-lock-twice",
          "a sound buffer is unlocked before it is locked again"),
    Entry(Check::kSoundUnlockMismatch, "sound-unlock-mismatch",
          "Unlock hands back the regions and counts Lock gave"),
    Entry(Check::kSoundPlayArguments, "sound-play-arguments",
          "Play gets reserved 0, priority 0 and only the looping flag"),
    Entry(Check::kSoundFormat, "sound-format",
          "sound buffers are created with a PCM format of 8 or 16 bits the device plays"),

    Entry(Check::kElementsInCallback, "elements-in-callback",
          "no element service but QueryElements is called from the gauge's element callbacks"),
    Entry(Check::kSoundMemory, "sound-memory",
          "sound buffers stay within the host's bounds per buffer, per module and in all"),
    Entry(Check::kHostWriteReadOnly, "host-write-readonly",
          "host functions are asked to write only into memory the module may write",
          "a host function asked to write into constant data or code: a string literal or "
          "a pointer to the wrong buffer",
          Check::kLifecycleRun),
    Entry(Check::kSystemCall, "system-call",
          "gauge code makes no direct system call (sysenter, syscall, int 2e)",
          "code that enters the system itself (sysenter, syscall, int 2e) instead of "
          "calling the functions it imports; it faults on Windows",
          Check::kLifecycleRun),
    Entry(Check::kStackOverflow, "stack-overflow",
          "gauge code stays within its stack; no unbounded recursion",
          "unbounded recursion, or locals too large for the stack",
          Check::kLifecycleRun),

    Entry(Check::kPeShape, "pe-shape",
          "a PE32 image for i386, marked as a DLL, whose headers and tables read cleanly",
          "not a 32-bit Windows DLL: built for another target (64-bit, another CPU, a "
          "program rather than a DLL), or the file is damaged or cut short",
          Check::kPeShape),
    Entry(Check::kPeExports, "pe-exports",
          "exports exactly Linkage and ImportTable, the two records the host looks up",
          "other symbols are exported (dllexport on other code, or a linker default that "
          "exports everything); a gauge module exports only its two records",
          Check::kPeExports),
    Entry(Check::kPeImports, "pe-imports",
          "imports only what a gauge may use: KERNEL32 GetModuleFileNameA GetModuleHandleA "
          "FindResourceA LoadResource LockResource SizeofResource, USER32 GetActiveWindow "
          "wsprintfA, DSOUND DirectSoundCreate",
          "the module calls system functions the gauge host does not provide, often pulled "
          "in by a C runtime or a library call; it will not load",
          Check::kPeImports),
    Entry(Check::kPeInstructions, "pe-instructions",
          "executable sections hold only i686 instructions (no MMX, SSE, AVX or later "
          "extensions) and no direct system call (sysenter, syscall, int 2e)",
          "compiled for a newer processor (an -march/-msse option, or vectorised library "
          "code), whose instructions the simulator's machines need not have; or code that "
          "enters the system directly, which faults on Windows",
          Check::kPeInstructions),
    Entry(Check::kPeTls, "pe-tls",
          "no TLS directory, so no TLS callback runs before the host calls in",
          "thread-local storage (thread_local, or a C runtime that registers TLS "
          "callbacks): code that runs on load, outside the gauge routines; the host "
          "refuses such a module",
          Check::kPeTls),
    Entry(Check::kPeRelocations, "pe-relocations",
          "carries base relocations and is not marked relocations-stripped, so it loads "
          "at any base",
          "linked without relocations (a fixed base); the module fails to load wherever "
          "its preferred base is already taken",
          Check::kPeRelocations),
    Entry(Check::kRecords, "records",
          "Linkage, ImportTable, the gauge header and its root element are well formed at "
          "their 32-bit offsets",
          "the records do not match the 32-bit layout: built with another structure "
          "packing or pointer size, a wrong identifier or version, or a missing routine",
          Check::kRecords),
    Entry(Check::kRecordsInstall, "records-install",
          "at install the host read the element tree and mouse list without complaint "
          "(known kinds, bitmaps present and decodable, lists ended within the module)",
          "an element or mouse record names a bitmap the module lacks, has a count beyond "
          "the host's limits, or a list misses its end entry",
          Check::kRecordsInstall),
    Entry(Check::kLifecycleRun, "lifecycle-run",
          "load, install, initialize, the updates, a click in every mouse area, kill and "
          "unload all ran without a fault",
          kCrashed, Check::kLifecycleRun),
    Entry(Check::kLifecycleStack, "lifecycle-stack",
          "every routine, callback and handler popped exactly its arguments (__stdcall)",
          "a routine compiled with another calling convention (__cdecl or __fastcall) "
          "where the host calls __stdcall",
          Check::kLifecycleStack),
    Entry(Check::kLifecycleRegisters, "lifecycle-registers",
          "every call kept EBX, ESI, EDI and EBP",
          "a routine written without __stdcall or with inline assembly that clobbers "
          "callee-saved registers",
          Check::kLifecycleRegisters),
    Entry(Check::kLifecycleFlags, "lifecycle-flags",
          "every call returned with the direction flag clear",
          "inline assembly that sets the direction flag (std) and returns without clearing "
          "it (cld)",
          Check::kLifecycleFlags),
    Entry(Check::kLifecycleX87, "lifecycle-x87",
          "every call left the x87 stack empty (or holding just its double result) and its "
          "control word as it found it",
          "floating-point code that changes precision or rounding without restoring it, or "
          "a routine declared with another return type than the host calls it with",
          Check::kLifecycleX87),
    Entry(Check::kLifecycleContract, "lifecycle-contract",
          "the gauge used the panel services as the host expects (no contract breach "
          "reported)",
          "the gauge calls a service out of order or with records the host does not know, "
          "writes past a text buffer, or a handler returns non-zero",
          Check::kLifecycleContract),
    Entry(Check::kSweepInputs, "sweep-inputs",
          "every input the gauge reads, set in turn to 0, -0, +-1, the ends of its range, "
          "+-1e9, +-1e300, the smallest denormal, +-inf and NaN, was updated and drawn "
          "without a fault or a contract breach",
          "code that trusts its input: a value out of range used as an index or a count, "
          "text formatted without a bound, a division by a value that can be zero",
          Check::kSweepInputs),
    Entry(Check::kRandomRound, "random-round",
          "a seeded random round of input values, clicks in every mouse area and kill and "
          "re-install cycles ran without a fault or a contract breach",
          "state that goes wrong over several events: a counter of clicks or updates that "
          "overflows its table, or state a kill and a new install leave stale",
          Check::kRandomRound),
    Entry(Check::kCostUpdate, "cost-update",
          "every update with its element callbacks ran within 833333 instructions: 5 % of "
          "one 18 Hz frame of a 300 MHz Pentium II class processor of 1998, which runs about "
          "one instruction per clock (counted on the 32-bit back end)",
          "an update that does too much each frame: a long loop, work that could be done "
          "once at initialize, or a search where a table would do",
          Check::kCostUpdate),
    Entry(Check::kLoadCycles, "load-cycles",
          "the module loaded, ran, was killed and unloaded again and again without a fault "
          "or a contract breach",
          "state kept across a load that the next load does not expect, or an unload that "
          "leaves something behind",
          Check::kLoadCycles),
    Entry(Check::kProcess, "process",
          "the validation ran to its end in its own process within the time limit",
          "the module, or the host reading it, crashed or hung", Check::kProcess),

    Entry(Check::kSoundBuffers, "sound-buffers",
          "a module holds at most 4096 sound buffers at once",
          "buffers created without end: a buffer made for every play and never released, "
          "or a loop that creates them until one fails"),
};

// The table is indexed by the enum; keep them in step.
constexpr bool InOrder() {
  for (size_t i = 0; i < kChecks.size(); ++i) {
    if (static_cast<size_t>(kChecks[i].check) != i) return false;
  }
  return kChecks.back().check == Check::kSoundBuffers;
}
static_assert(InOrder(), "core/checks.h: the table and the enum must list the checks alike");

}  // namespace checks_detail

// Every check, in the order of the enum.
constexpr std::span<const CheckInfo> Checks() { return checks_detail::kChecks; }
constexpr const CheckInfo& Describe(Check check) {
  return checks_detail::kChecks[static_cast<size_t>(check)];
}
constexpr std::string_view CheckId(Check check) { return Describe(check).id; }
// The check of an id, as a report or another process wrote it.
constexpr std::optional<Check> FindCheck(std::string_view id) {
  for (const CheckInfo& info : Checks()) {
    if (info.id == id) return info.check;
  }
  return std::nullopt;
}

// One breach of a check: which check, the gauge and the routine that broke it, and what was
// found, worded with its values and the likely bug. The engine that finds a breach leaves
// `gauge` empty; the host fills it in.
struct Breach {
  Check check = Check::kFaultEmulator;
  std::string gauge;
  std::string routine;  // the routine or callback running, as the host names it; may be empty
  std::string what;

  std::string_view id() const { return CheckId(check); }
  // "routine: what", or just what with no routine.
  std::string Message() const { return routine.empty() ? what : routine + ": " + what; }
  bool operator==(const Breach&) const = default;
};

// The bounds the host states for module records. A record beyond them is malformed.
inline constexpr int kElementListLimit = 256;     // entries of the root's next list
inline constexpr int kMouseListLimit = 256;       // entries of a mouse list, its end included
inline constexpr uint32_t kCalibrationLimit = 1024;  // calibration points of a needle
inline constexpr uint32_t kIconStateLimit = 16;   // states of an icon
inline constexpr int32_t kTextLimit = 4096;       // a string's max_chars
inline constexpr int32_t kCoordinateLimit = 32767;  // |x|, |y|, sizes, in gauge pixels
inline constexpr uint32_t kResourceLimit = 4096;  // entries of a native resource directory
inline constexpr size_t kNameLimit = 256;         // bytes of a name, its NUL included
inline constexpr uint64_t kModuleFileLimit = 256u << 20;  // bytes of a module file

}  // namespace core
