// What a panel builder needs to know about a panel before the simulator shows it: gauges
// that overlap or stand outside their window, mouse areas a click cannot reach, modules that
// are missing or hold another gauge than the line names.
#pragma once

#include <string>
#include <vector>

#include "bench/panel.h"
#include "bench/panel_config.h"

namespace bench {

// One line per problem, each naming the panel file and line. The panel's gauges must be
// installed (their mouse areas are read from the host). `window`, when the layout is a
// configuration's, gives the gauge names its FILE!NAME lines expect.
std::vector<std::string> CheckPanel(const Panel& panel, const PanelLayout& layout,
                                    const std::filesystem::path& module_folder,
                                    const ConfigWindow* window = nullptr);

}  // namespace bench
