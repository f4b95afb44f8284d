// The gauge routines the host runs, and the stage rules of the services stated in them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace core {

// The gauge code the host runs: the seven routines and the mouse handlers. Element
// callbacks run inside UpdateElements, so within the routine that called it.
enum class Routine : uint8_t {
  kNone, kQuery, kInstall, kInitialize, kUpdate, kGenerate, kDraw, kKill, kMouseHandler
};
// "install", "mouse handler", "no routine": as messages and call labels name them.
std::string_view RoutineName(Routine routine);

// A set of routines, for the stage rules of the services.
class RoutineSet {
 public:
  constexpr RoutineSet(std::initializer_list<Routine> routines) {
    for (Routine routine : routines) bits_ |= Bit(routine);
  }
  constexpr bool Has(Routine routine) const { return (bits_ & Bit(routine)) != 0; }

 private:
  static constexpr uint32_t Bit(Routine routine) { return 1u << static_cast<unsigned>(routine); }
  uint32_t bits_ = 0;
};

// The routines each variable service may be called from: the bracketed tags of
// InitializeVariable and LookupVariable in the services table (frame/records.h) in the
// host's terms. The element and mouse services follow the element stage instead
// (ElementStage), as their tags say.
inline constexpr RoutineSet kInitializeVariableFrom = {Routine::kInstall, Routine::kInitialize};
inline constexpr RoutineSet kLookupVariableFrom = {Routine::kUpdate, Routine::kGenerate,
                                                   Routine::kDraw, Routine::kMouseHandler};

}  // namespace core
