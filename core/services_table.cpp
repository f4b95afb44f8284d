/*
 * Builds the native services table, in which each function pointer leads to one service of the
 * host. HostServices walks the entries with ForEachService, and SetNativeEntry picks the
 * NativeEntry instance for each. A call then packs its arguments into 64-bit words and goes
 * through Serve to the active PanelHost.
 */
#include "core/services_table.h"

namespace core {
namespace {

template <class T>
uint64_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return AddressOf(value);
  } else {
    return value;
  }
}

// A native entry: finds the active host and hands the call over.
template <Service S, class R, class... A>
R GAUGE_CALL NativeEntry(A... arguments) {
  // The trailing 0 keeps the array from being empty for an entry without arguments.
  const uint64_t words[] = {Word(arguments)..., 0};
  return static_cast<R>(Serve<S>(*PanelHost::Active(), nullptr, words));
}

// R and A are deduced from the table field, so its declaration alone decides the signature of the
// generated function.
template <Service S, class R, class... A>
void SetNativeEntry(R(GAUGE_CALL*& entry)(A...)) {
  entry = &NativeEntry<S, R, A...>;
}

}  // namespace

const char* ServiceName(Service service) {
  switch (service) {
    case Service::kQueryElements: return "QueryElements";
    case Service::kInstallElements: return "InstallElements";
    case Service::kInitializeElements: return "InitializeElements";
    case Service::kUpdateElements: return "UpdateElements";
    case Service::kGenerateElements: return "GenerateElements";
    case Service::kDrawElements: return "DrawElements";
    case Service::kKillElements: return "KillElements";
    case Service::kInstallMouseRects: return "InstallMouseRects";
    case Service::kRegisterMouseRects: return "RegisterMouseRects";
    case Service::kUnregisterMouseRects: return "UnregisterMouseRects";
    case Service::kTriggerKeyEvent: return "TriggerKeyEvent";
    case Service::kInitializeVariable: return "InitializeVariable";
    case Service::kLookupVariable: return "LookupVariable";
    case Service::kUnused: return "an unused panel service";
  }
  return "?";
}

// The table is built on the first call, and later callers share the same object.
PanelServices& HostServices() {
  static PanelServices services = [] {
    PanelServices table{};
    ForEachService(table, []<Service S>(auto& entry, ServiceTag<S>) { SetNativeEntry<S>(entry); });
    return table;
  }();
  return services;
}

}  // namespace core
