// The default panel completed with the gauges of the build's list it does not place. Apart
// from the rest of the list, so that what reads the list alone (the table of variables, the
// scenario reader and its fuzzer) needs no host.
#include <algorithm>

#include "bench/gauge_list.h"
#include "bench/panel.h"

namespace bench {
namespace {

// Between gauges placed in a row below the panel's own.
constexpr int kGap = 10;

}  // namespace

void PlaceListedGauges(PanelLayout& layout, const std::vector<ListedGauge>& gauges,
                       const std::filesystem::path& modules, std::vector<std::string>* notes) {
  const auto note = [&](const std::string& text) {
    if (notes) notes->push_back(text);
  };
  std::vector<std::string> placed;
  int bottom = 0;
  for (const PanelPlacement& placement : layout.gauges) {
    placed.push_back(std::filesystem::path(placement.module).stem().string());
    bottom = std::max(bottom, placement.y + placement.height);
  }
  int x = kGap;
  for (const ListedGauge& gauge : gauges) {
    if (std::find(placed.begin(), placed.end(), gauge.name) != placed.end()) continue;
    PanelPlacement placement{.module = gauge.name, .x = x, .y = bottom + kGap, .line = 0,
                             .width = 0, .height = 0, .scales = false};
    const std::filesystem::path file = ModulePath(layout, placement, modules);
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
      note(gauge.name + " (" + gauge.folder + ") is not on " + layout.file + " and cannot be placed: " +
           modules.string() + " has no module of it (not built yet?)");
      continue;
    }
    // Its size is known once it has loaded.
    PanelHost host;
    std::string problem;
    GaugeInstance* loaded = host.Load(file, &problem);
    if (loaded != nullptr) host.StartAll();
    if (loaded == nullptr || loaded->failed() || loaded->width() <= 0) {
      note(gauge.name + " (" + gauge.folder + ") is not on " + layout.file + " and cannot be placed: " +
           file.string() + " " + (problem.empty() ? "did not install" : "did not load: " + problem));
      continue;
    }
    placement.width = loaded->width();
    placement.height = loaded->height();
    host.KillAll();
    note(gauge.name + " (" + gauge.folder + ") is not on " + layout.file + "; it is shown at (" +
         std::to_string(placement.x) + ", " + std::to_string(placement.y) + ")");
    x += placement.width + kGap;
    layout.gauges.push_back(std::move(placement));
  }
}

std::filesystem::path DefaultPanelFile() { return GaugeSourceDir() / "panels/default.panel"; }

void CompleteDefaultPanel(PanelLayout& layout, const std::filesystem::path& modules,
                          std::vector<std::string>* notes) {
  std::string error;
  const auto gauges = ReadGaugeList(GaugeListFile(), GaugeSourceDir(), &error);
  if (!gauges) {
    if (notes) notes->push_back(error + "; the panel shows only the gauges it places");
    return;
  }
  PlaceListedGauges(layout, *gauges, modules, notes);
}

}  // namespace bench
