// What a panel builder needs to know about a panel before the simulator shows it: gauges
// that overlap or stand outside their window, mouse areas a click cannot reach, modules that
// are missing or hold another gauge than the line names, a module placed twice.
#pragma once

#include <string>
#include <vector>

#include "bench/panel.h"

namespace bench {

// One line per problem, each naming the panel file and line. The panel's gauges must be
// installed (their mouse areas are read from the host). Boxes of gauges that did not load
// are checked where their line gives their size.
std::vector<std::string> CheckPanel(const Panel& panel, const PanelLayout& layout,
                                    const std::filesystem::path& module_folder);

// The FILE!NAME lines whose module holds another gauge than NAME: the simulator would show
// nothing there. One line each, with the nearest name the module does hold.
std::vector<std::string> WrongGaugeNames(const Panel& panel, const PanelLayout& layout);

}  // namespace bench
