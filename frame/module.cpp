#include "frame/module.h"

// The host writes its service table into the pointer before it calls any gauge routine.
constinit HostImportTable ImportTable = {
    .identifier = kPanelServicesRequest,
    .services = nullptr,
    .end_identifier = 0,
    .end_pointer = nullptr,
};

namespace frame {
void GAUGE_CALL DoNothing() {}
}  // namespace frame
