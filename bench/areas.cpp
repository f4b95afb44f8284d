/*
 * Puts mouse areas and traced clicks into words, and tests whether an area leaves its gauge's
 * background. DescribeArea appends only the parts an area has, taking the cursor's word from
 * CursorName. DescribeClick goes from the click that reached least to the one that reached most,
 * returning at the first case that fits.
 */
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

bool OutsidePicture(const GaugeInstance& gauge, const MouseArea& area) {
  return core::AreaReachesOutside(area.x, area.y, area.width, area.height, gauge.width(),
                                  gauge.height());
}

std::string DescribeArea(const MouseArea& area) {
  std::string text = "cursor " + std::to_string(area.cursor);
  // A code without a name still prints its number: 9 gives just "cursor 9".
  if (const char* name = CursorName(area.cursor)) text += std::string(" (") + name + ")";
  if (area.key_event != 0) text += ", key event " + Hex(area.key_event);
  if (area.handler != 0) text += ", handler";
  if (area.help_id != 0) text += ", help " + Hex(area.help_id);
  return text;
}

std::string DescribeClick(const TraceClick& click) {
  std::string text = "click at " + std::to_string(click.x) + "," + std::to_string(click.y);
  if (click.gauge.empty()) return text + " hits no gauge";
  text += ": " + click.gauge;
  if (click.area == 0) return text + ", on its picture but on none of its mouse areas";
  text += " area " + std::to_string(click.area);
  std::string keys;
  for (uint32_t key : click.keys) keys += (keys.empty() ? "" : ", ") + Hex(key);
  // Tested before the keys alone, since a handler may send several keys or none, and the text
  // credits them to it.
  if (click.handler) {
    return text + " ran its handler, which sent " + (keys.empty() ? "no key event" : keys);
  }
  if (!keys.empty()) return text + " sent key event " + keys;
  return text + ", which has neither a key event nor a handler";
}

}  // namespace bench
