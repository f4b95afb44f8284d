// The contract checks the host makes, one table of them. Every breach the host reports and
// every reason it rejects a module carries one of these ids, so a report, a test or a reader
// can tell which rule a gauge broke; the message beside it names the likely bug.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace core {

enum class Check {
  // The module file and its records, checked at load (the module is rejected) and again
  // where the host reads a record later (the gauge is stopped).
  kModuleFile,
  kRecordMissing,
  kRecordOutside,
  kRecordReadOnly,
  kRecordField,
  kRecordUnended,
  // Gauge code.
  kGaugeFault,
  kCallConvention,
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
};

struct CheckInfo {
  Check check;
  std::string_view id;         // short and stable: "text-overrun"
  std::string_view statement;  // what the check proves when it stays quiet
};

// Every check, in the order above.
std::span<const CheckInfo> Checks();
const CheckInfo& Describe(Check check);
inline std::string_view CheckId(Check check) { return Describe(check).id; }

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
