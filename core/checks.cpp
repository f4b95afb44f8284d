/*
 * Keeps a constant table of checks, each with its id and the statement it stands for, and hands it
 * out whole or one row at a time. A row is found by position, using the enumerator's number as the
 * index, so nothing is searched and the order of the rows carries meaning. A compile-time walk
 * compares each row's position with its enumerator. The table is never written and lives as long
 * as the program, so the views and references given out need no owner and no locking.
 */
#include "core/checks.h"

#include <array>

namespace core {
namespace {

// The array takes its length from the rows, so no count has to be edited when a row is added. A
// row states only the first three fields of CheckInfo; the rest keep their defaults, an empty
// `likely` and kLifecycleContract for `counts_toward`. A new row belongs at the position of its
// enumerator, not simply at the end, and an id should stay as it is once reports carry it.
constexpr std::array kChecks = {
    CheckInfo{Check::kModuleFile, "module-file",
              "the module is a regular file the loader can open"},
    CheckInfo{Check::kRecordMissing, "record-missing",
              "the module exports ModuleEntry, Linkage, ImportTable and (native) ModuleResources"},
    CheckInfo{Check::kRecordOutside, "record-outside",
              "every record and every pointer a record holds lies in the module's own memory"},
    CheckInfo{Check::kRecordReadOnly, "record-readonly",
              "records the host writes (ImportTable, elements, variables) lie in writable memory"},
    CheckInfo{Check::kRecordField, "record-field",
              "every record field holds a value within the bounds the host states"},
    CheckInfo{Check::kRecordUnended, "record-unended",
              "the element and mouse lists end within the host's limit"},
    CheckInfo{Check::kGaugeFault, "gauge-fault",
              "gauge code runs without faulting; a gauge that faults is stopped"},
    CheckInfo{Check::kCallConvention, "call-convention",
              "32-bit code returns with the stack, registers, flags and x87 state of __stdcall"},
    CheckInfo{Check::kUnusedService, "unused-service",
              "a gauge calls only the services the host provides"},
    CheckInfo{Check::kServiceCaller, "service-caller",
              "a service names the gauge whose routine is running"},
    CheckInfo{Check::kUnknownRoot, "unknown-root",
              "element services get the root element of a loaded gauge"},
    CheckInfo{Check::kUnknownGauge, "unknown-gauge",
              "mouse services get the gauge header of a loaded gauge"},
    CheckInfo{Check::kElementsBeforeInstall, "elements-before-install",
              "every element service but InstallElements comes after InstallElements"},
    CheckInfo{Check::kElementsInstallTwice, "elements-install-twice",
              "InstallElements comes once per cycle: never again before KillElements"},
    CheckInfo{Check::kElementsAfterKill, "elements-after-kill",
              "after KillElements no element service comes but a new InstallElements"},
    CheckInfo{Check::kMouseBeforeElements, "mouse-before-elements",
              "InstallMouseRects comes after InstallElements and before KillElements"},
    CheckInfo{Check::kMouseImageAddress, "mouse-image-address",
              "InstallMouseRects gets the root's image record address plus 4"},
    CheckInfo{Check::kMouseRegisterUninstalled, "mouse-register-uninstalled",
              "RegisterMouseRects comes after InstallMouseRects"},
    CheckInfo{Check::kMouseRegisterTwice, "mouse-register-twice",
              "a registered mouse list is not registered again"},
    CheckInfo{Check::kMouseUnregisterUnregistered, "mouse-unregister-unregistered",
              "UnregisterMouseRects comes only while the list is registered"},
    CheckInfo{Check::kMouseListMismatch, "mouse-list-mismatch",
              "Register and UnregisterMouseRects name the list InstallMouseRects installed"},
    CheckInfo{Check::kKillWhileRegistered, "kill-while-registered",
              "KillElements comes after the mouse list is unregistered"},
    CheckInfo{Check::kVariableAddress, "variable-address",
              "variable services get a variable in the calling gauge's writable memory"},
    CheckInfo{Check::kBindStage, "bind-stage",
              "InitializeVariable is called from install or initialize"},
    CheckInfo{Check::kLookupUnbound, "lookup-unbound",
              "LookupVariable is made only on a variable InitializeVariable bound"},
    CheckInfo{Check::kLookupStage, "lookup-stage",
              "LookupVariable is made while the gauge runs: in update, generate, draw or a handler"},
    CheckInfo{Check::kTextOverrun, "text-overrun",
              "string callbacks write no more than max_chars + 1 bytes of text"},
    CheckInfo{Check::kTextUnterminated, "text-unterminated",
              "string callbacks leave their text NUL-terminated inside the buffer"},
    CheckInfo{Check::kHandlerReturn, "handler-return", "mouse handlers return 0"},
    CheckInfo{Check::kBitmapMissing, "bitmap-missing",
              "every bitmap an element names is in the module"},
    CheckInfo{Check::kBitmapMalformed, "bitmap-malformed",
              "every bitmap an element names decodes"},
    CheckInfo{Check::kSoundReleasedObject, "sound-released-object",
              "no sound object is called after its last Release"},
    CheckInfo{Check::kSoundLockTwice, "sound-lock-twice",
              "a sound buffer is unlocked before it is locked again"},
    CheckInfo{Check::kSoundUnlockMismatch, "sound-unlock-mismatch",
              "Unlock hands back the regions and counts Lock gave"},
    CheckInfo{Check::kSoundPlayArguments, "sound-play-arguments",
              "Play gets reserved 0, priority 0 and only the looping flag"},
    CheckInfo{Check::kSoundFormat, "sound-format",
              "sound buffers are created with a PCM format of 8 or 16 bits the device plays"},
    CheckInfo{Check::kElementsInCallback, "elements-in-callback",
              "no element service but QueryElements is called from the gauge's element callbacks"},
    CheckInfo{Check::kSoundMemory, "sound-memory",
              "sound buffers stay within the host's bounds per buffer, per module and in all"},
    CheckInfo{Check::kHostWriteReadOnly, "host-write-readonly",
              "host functions are asked to write only into memory the module may write"},
    CheckInfo{Check::kSystemCall, "system-call",
              "gauge code makes no direct system call (sysenter, syscall, int 2e)"},
    CheckInfo{Check::kStackOverflow, "stack-overflow",
              "gauge code stays within its stack; no unbounded recursion"},
};

// The table is indexed by the enum; keep them in step.
constexpr bool InOrder() {
  // One misplaced row is enough to fail: kRecordMissing has the value 1, so if its row stood
  // first, the walk would compare 1 with index 0 and return false at once. A row left out or
  // listed twice in the middle shifts those after it and is caught the same way.
  for (size_t i = 0; i < kChecks.size(); ++i) {
    // Check is a scoped enum and does not convert to a number by itself, hence the cast before
    // comparing.
    if (static_cast<size_t>(kChecks[i].check) != i) return false;
  }
  return true;
}
// Evaluated by the compiler, which is why both the table and InOrder are constexpr. A row out of
// step stops the build instead of giving a breach another check's words at run time.
static_assert(InOrder());

}  // namespace

// A view of the table, not a copy; position i in it is the row for the enumerator with value i.
std::span<const CheckInfo> Checks() { return kChecks; }

// Plain indexing with no range check, so the enumerator passed in must have a row. kRecordField,
// for example, has the value 4 and selects the fifth row, "record-field". The reference points
// into the table and may be kept.
const CheckInfo& Describe(Check check) { return kChecks[static_cast<size_t>(check)]; }

}  // namespace core
