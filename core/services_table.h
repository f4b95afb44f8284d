// The panel services table a module receives, described once for both back ends: which
// service each entry is, and how a call to it reaches the host. The native table (function
// pointers) and the 32-bit one (emulator thunks) are both built by walking this list.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/panel_host.h"
#include "frame/records.h"

namespace core {

enum class Service {
  kQueryElements,
  kInstallElements,
  kInitializeElements,
  kUpdateElements,
  kGenerateElements,
  kDrawElements,
  kKillElements,
  kInstallMouseRects,
  kRegisterMouseRects,
  kUnregisterMouseRects,
  kTriggerKeyEvent,
  kInitializeVariable,
  kLookupVariable,
  kUnused,  // an entry the host does not provide
};

template <Service S>
using ServiceTag = std::integral_constant<Service, S>;

// Calls `visit(entry, ServiceTag<S>{})` for every entry of a services table of either
// layout, in table order.
template <class Table, class Visit>
void ForEachService(Table& table, Visit&& visit) {
  for (auto& unused : table.unused_00) visit(unused, ServiceTag<Service::kUnused>{});
  visit(table.QueryElements, ServiceTag<Service::kQueryElements>{});
  visit(table.InstallElements, ServiceTag<Service::kInstallElements>{});
  visit(table.InitializeElements, ServiceTag<Service::kInitializeElements>{});
  visit(table.UpdateElements, ServiceTag<Service::kUpdateElements>{});
  visit(table.GenerateElements, ServiceTag<Service::kGenerateElements>{});
  visit(table.DrawElements, ServiceTag<Service::kDrawElements>{});
  visit(table.unused_78, ServiceTag<Service::kUnused>{});
  visit(table.KillElements, ServiceTag<Service::kKillElements>{});
  visit(table.InstallMouseRects, ServiceTag<Service::kInstallMouseRects>{});
  visit(table.RegisterMouseRects, ServiceTag<Service::kRegisterMouseRects>{});
  visit(table.UnregisterMouseRects, ServiceTag<Service::kUnregisterMouseRects>{});
  visit(table.unused_8c, ServiceTag<Service::kUnused>{});
  visit(table.TriggerKeyEvent, ServiceTag<Service::kTriggerKeyEvent>{});
  visit(table.unused_94, ServiceTag<Service::kUnused>{});
  visit(table.InitializeVariable, ServiceTag<Service::kInitializeVariable>{});
  visit(table.unused_9c, ServiceTag<Service::kUnused>{});
  visit(table.LookupVariable, ServiceTag<Service::kLookupVariable>{});
}

// The entry's name in the table, as fault messages name it.
const char* ServiceName(Service service);

// Only UpdateElements runs module code (the element callbacks); every other service is host
// work alone.
constexpr bool ServiceCallsModule(Service service) { return service == Service::kUpdateElements; }

// Hands one call of service S to `host`: `from` is the module whose code called (null: some
// native module), `words` the arguments as the module passed them, addresses widened. Returns
// what the entry returns (QueryElements), else 0.
template <Service S>
uint32_t Serve(PanelHost& host, const Module* from, const uint64_t* words) {
  const auto word = [&](int i) { return static_cast<uint32_t>(words[i]); };
  if constexpr (S == Service::kQueryElements) {
    return host.ServiceQueryElements(from, words[0]);
  } else if constexpr (S == Service::kInstallElements) {
    host.ServiceElements(from, ElementOperation::kInstall, words[0], word(1));
  } else if constexpr (S == Service::kInitializeElements) {
    host.ServiceElements(from, ElementOperation::kInitialize, words[0], 0);
  } else if constexpr (S == Service::kUpdateElements) {
    host.ServiceElements(from, ElementOperation::kUpdate, words[0], 0);
  } else if constexpr (S == Service::kGenerateElements) {
    host.ServiceElements(from, ElementOperation::kGenerate, words[0], word(1));
  } else if constexpr (S == Service::kDrawElements) {
    host.ServiceElements(from, ElementOperation::kDraw, words[0], 0);
  } else if constexpr (S == Service::kKillElements) {
    host.ServiceElements(from, ElementOperation::kKill, words[0], 0);
  } else if constexpr (S == Service::kInstallMouseRects) {
    host.ServiceMouse(from, MouseOperation::kInstall, words[0], words[1], words[2]);
  } else if constexpr (S == Service::kRegisterMouseRects) {
    host.ServiceMouse(from, MouseOperation::kRegister, words[0], words[1], 0);
  } else if constexpr (S == Service::kUnregisterMouseRects) {
    host.ServiceMouse(from, MouseOperation::kUnregister, words[0], words[1], 0);
  } else if constexpr (S == Service::kTriggerKeyEvent) {
    host.ServiceKeyEvent(word(0), word(1));
  } else if constexpr (S == Service::kInitializeVariable) {
    host.ServiceVariable(from, false, words[0]);
  } else if constexpr (S == Service::kLookupVariable) {
    host.ServiceVariable(from, true, words[0]);
  } else {
    static_assert(S == Service::kUnused);
    host.ServiceUnused("an unused entry");
  }
  return 0;
}

// The shape of an entry of either layout: how many arguments it takes, whether it returns a
// value.
template <class Entry>
struct EntryShape;
template <class R, class... A>
struct EntryShape<R(GAUGE_CALL*)(A...)> {
  static constexpr int kArguments = sizeof...(A);
  static constexpr bool kReturns = !std::is_void_v<R>;
};
template <class F>
struct EntryShape<Address32<F>> : EntryShape<F> {};

}  // namespace core
