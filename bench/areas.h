// A gauge's active mouse areas as the bench sees them: where they lie, the cursor they
// ask for and what a click does. The one place the bench walks a gauge's mouse list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/host_types.h"

namespace bench {

// One child area of a registered mouse list.
struct ChildArea {
  int child = 0;  // 1-based, as ClickResult counts
  int x = 0, y = 0, width = 0, height = 0;  // gauge pixels
  int cursor = -1;
  uint32_t help_id = 0;
  uint32_t key_event = 0;
  bool handler = false;
  bool outside_picture = false;  // reaches beyond the gauge's background
};

// The child areas of a registered list; empty when none is registered.
std::vector<ChildArea> ChildAreas(const GaugeInstance& gauge);

// The shape a cursor code asks for ("hand"), or null for a code without one.
const char* CursorName(int cursor);

// What a person reads about an area: "cursor 5 (hand), key event 0x10035, help 0xA123".
std::string DescribeArea(const ChildArea& area);

// The area of the topmost gauge under panel pixel (x, y), as PanelHost::ClickPanel finds it.
struct AreaHit {
  const GaugeInstance* gauge = nullptr;
  ChildArea area;
};
AreaHit AreaAt(const PanelHost& host, int x, int y);

}  // namespace bench
