// What a person reads about a gauge's mouse areas. The host owns the areas and the hit test
// (GaugeInstance::active_areas, PanelHost::HitPanel); the bench only describes them.
#pragma once

#include <string>

#include "bench/host_types.h"
#include "bench/trace.h"

namespace bench {

// "cursor 5 (hand), key event 0x10035, help 0xA123".
std::string DescribeArea(const MouseArea& area);

// What a click did, for the window's status line: "click at 360,654: QORV_NAVINF area 3
// sent key event 0x1007E", "... area 2 ran its handler, which sent no key event", or that
// it hit no gauge or no area of one.
std::string DescribeClick(const TraceClick& click);

// Whether an area reaches beyond its gauge's background, where a panel must leave room.
bool OutsidePicture(const GaugeInstance& gauge, const MouseArea& area);

// The shape a cursor code asks for ("hand"), or null for a code without one.
const char* CursorName(int cursor);

}  // namespace bench
