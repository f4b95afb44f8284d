// What every module exports, and the way gauge code reaches the host.
#pragma once

#include "frame/records.h"

// The two records the host looks for in every module.
MODULE_EXPORT ModuleLinkage Linkage;
MODULE_EXPORT HostImportTable ImportTable;

// The module's own instance handle, kept by the entry of modules that read their own
// resources. [written by the loader's thread at load and unload]
extern "C" void* ModuleInstance;

namespace frame {

void GAUGE_CALL DoNothing();

// The Linkage record of a module whose one gauge is `gauge`.
constexpr ModuleLinkage LinkageFor(GaugeHeader* gauge) {
  return ModuleLinkage{
      .identifier = kLinkageIdentifier,
      .init = DoNothing,
      .deinit = DoNothing,
      .host = {},
      .gauges = {gauge, nullptr},
  };
}

// The host's services, as the host stored them before calling any routine.
inline PanelServices& Services() { return *ImportTable.services; }

}  // namespace frame
