#include "bench/panel_check.h"

#include "bench/areas.h"
#include "bench/gauge_box.h"

namespace bench {
namespace {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  bool Inside(int width, int height) const {
    return left >= 0 && top >= 0 && right <= width && bottom <= height;
  }
  std::string Text() const {
    return "(" + std::to_string(left) + "," + std::to_string(top) + ") " +
           std::to_string(right - left) + "x" + std::to_string(bottom - top);
  }
};

std::string Where(const PanelLayout& layout, const PanelSlot& slot) {
  return layout.file + ":" + std::to_string(slot.placement.line) + ": " + slot.placement.module;
}

Box GaugeBox(const PanelSlot& slot) {
  return {slot.placement.x, slot.placement.y, slot.placement.x + slot.width(),
          slot.placement.y + slot.height()};
}

}  // namespace

std::vector<std::string> CheckPanel(const Panel& panel, const PanelLayout& layout,
                                    const std::filesystem::path& module_folder,
                                    const ConfigWindow* window_lines) {
  std::vector<std::string> problems = MissingGauges(layout, module_folder);
  const std::vector<PanelSlot>& slots = panel.slots();
  const bool sized = layout.width > 0 && layout.height > 0;
  const std::string window =
      std::to_string(layout.width) + "x" + std::to_string(layout.height) + " window";
  for (size_t i = 0; i < slots.size(); ++i) {
    const PanelSlot& slot = slots[i];
    if (!slot.gauge) continue;
    if (window_lines) {
      for (const ConfigGauge& line : window_lines->gauges) {
        if (line.line == slot.placement.line && !line.file.empty() && line.name != slot.gauge->name()) {
          problems.push_back(Where(layout, slot) + " holds the gauge " + slot.gauge->name() +
                             ", not " + line.name);
        }
      }
    }
    const Box box = GaugeBox(slot);
    if (sized && !box.Inside(layout.width, layout.height)) {
      problems.push_back(Where(layout, slot) + " at " + box.Text() + " lies outside the " + window);
    }
    for (size_t j = i + 1; j < slots.size(); ++j) {
      if (!slots[j].gauge) continue;
      const Box other = GaugeBox(slots[j]);
      if (box.Overlaps(other)) {
        problems.push_back(Where(layout, slot) + " at " + box.Text() + " overlaps " +
                           slots[j].placement.module + " at " + other.Text() + " (line " +
                           std::to_string(slots[j].placement.line) + ")");
      }
    }
    if (!sized) continue;
    for (const MouseArea& area : slot.gauge->active_areas()) {
      const PanelBox scaled = AreaBox(*slot.gauge, area);
      const Box on_panel{scaled.x, scaled.y, scaled.x + scaled.width, scaled.y + scaled.height};
      if (!on_panel.Inside(layout.width, layout.height)) {
        problems.push_back(Where(layout, slot) + ": mouse area " + std::to_string(area.child) +
                           " at " + on_panel.Text() + " falls outside the " + window +
                           ", so a click cannot reach it");
      }
    }
  }
  return problems;
}

}  // namespace bench
