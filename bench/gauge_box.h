// Where a gauge's picture and mouse areas stand on the panel. A gauge drawn at another size
// than its own (a panel configuration's width and height) is scaled by one rule, core/
// mouse_areas.h's ScaledEdge: every edge e of the gauge's own pixels lands at panel offset
// floor(e * drawn / own) from the gauge's corner. Pictures, mouse-area overlays and the hit
// test all follow it, so a box drawn on the panel is exactly where its clicks land.
#pragma once

#include <cstdint>

#include "bench/host_types.h"

namespace bench {

struct PanelBox {
  int x = 0, y = 0, width = 0, height = 0;  // panel pixels; right and bottom exclusive
};

// The gauge's picture on the panel: its corner and its drawn size.
PanelBox PictureBox(const GaugeInstance& gauge);
// A mouse area of the gauge on the panel, scaled with the picture; an area too thin to keep
// a whole pixel after scaling down is empty, as a click cannot reach it either.
PanelBox AreaBox(const GaugeInstance& gauge, const MouseArea& area);

// The gauge pixel that panel pixel (x, y) shows, as PanelHost::HitPanel maps a click.
struct GaugePoint {
  int64_t x = 0, y = 0;
};
GaugePoint GaugePixel(const GaugeInstance& gauge, int panel_x, int panel_y);

// The panel's factors over the gauge's own pixels, for what is not a box (a needle's pivot,
// a calibration point).
double ScaleX(const GaugeInstance& gauge);
double ScaleY(const GaugeInstance& gauge);

}  // namespace bench
