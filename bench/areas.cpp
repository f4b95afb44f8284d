#include "bench/areas.h"

#include "bench/report.h"

namespace bench {

const char* CursorName(int cursor) {
  switch (cursor) {
    case 1: return "up";
    case 2: return "down";
    case 3: return "left";
    case 4: return "right";
    case 5: return "hand";
    case 6: return "cross";
    case 7: return "grab";
    default: return nullptr;
  }
}

std::vector<ChildArea> ChildAreas(const GaugeInstance& gauge) {
  std::vector<ChildArea> areas;
  if (!gauge.mouse_registered()) return areas;
  int child = 0;
  for (const MouseArea& rect : gauge.mouse_areas()) {
    if (rect.kind == kMouseEndOfList || rect.kind == kMouseEndOfParent) break;
    if (rect.kind != kMouseChild) continue;
    ChildArea area;
    area.child = ++child;
    area.x = rect.x;
    area.y = rect.y;
    area.width = rect.width;
    area.height = rect.height;
    area.cursor = rect.cursor;
    area.help_id = rect.help_id;
    area.key_event = rect.key_event;
    area.handler = rect.handler != 0;
    // In 64 bits, so that no box overflows.
    area.outside_picture = rect.x < 0 || rect.y < 0 ||
                           int64_t{rect.x} + rect.width > gauge.width() ||
                           int64_t{rect.y} + rect.height > gauge.height();
    areas.push_back(area);
  }
  return areas;
}

std::string DescribeArea(const ChildArea& area) {
  std::string text = "cursor " + std::to_string(area.cursor);
  if (const char* name = CursorName(area.cursor)) text += std::string(" (") + name + ")";
  if (area.key_event != 0) text += ", key event " + Hex(area.key_event);
  if (area.handler) text += ", handler";
  if (area.help_id != 0) text += ", help " + Hex(area.help_id);
  return text;
}

AreaHit AreaAt(const PanelHost& host, int x, int y) {
  const auto& gauges = host.gauges();
  for (auto it = gauges.rbegin(); it != gauges.rend(); ++it) {
    const GaugeInstance& gauge = **it;
    const int local_x = x - gauge.panel_x(), local_y = y - gauge.panel_y();
    for (const ChildArea& area : ChildAreas(gauge)) {
      if (local_x >= area.x && local_x < area.x + area.width && local_y >= area.y &&
          local_y < area.y + area.height) {
        return {&gauge, area};
      }
    }
    // A picture hides what lies under it.
    if (local_x >= 0 && local_y >= 0 && local_x < gauge.width() && local_y < gauge.height()) {
      return {&gauge, {}};
    }
  }
  return {};
}

}  // namespace bench
