/*
 * Converts between a gauge's own pixels and panel pixels, using its panel position and the ratio
 * of its drawn size to its own size. AreaBox goes from gauge to panel, and GaugePixel goes back.
 */
#include "bench/gauge_box.h"

namespace bench {

PanelBox PictureBox(const GaugeInstance& gauge) {
  return {gauge.panel_x(), gauge.panel_y(), gauge.drawn_width(), gauge.drawn_height()};
}

PanelBox AreaBox(const GaugeInstance& gauge, const MouseArea& area) {
  const auto edge_x = [&](int64_t edge) {
    return gauge.panel_x() + core::ScaledEdge(edge, gauge.drawn_width(), gauge.width());
  };
  const auto edge_y = [&](int64_t edge) {
    return gauge.panel_y() + core::ScaledEdge(edge, gauge.drawn_height(), gauge.height());
  };
  // Edges are scaled, not sizes, so areas that touch in the gauge also touch on the panel, however
  // an edge is rounded.
  const int64_t left = edge_x(area.x), top = edge_y(area.y);
  // Widened first, so that the sum cannot overflow an int.
  const int64_t right = edge_x(int64_t{area.x} + area.width);
  const int64_t bottom = edge_y(int64_t{area.y} + area.height);
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

GaugePoint GaugePixel(const GaugeInstance& gauge, int panel_x, int panel_y) {
  return {core::GaugePixelAt(int64_t{panel_x} - gauge.panel_x(), gauge.drawn_width(), gauge.width()),
          core::GaugePixelAt(int64_t{panel_y} - gauge.panel_y(), gauge.drawn_height(), gauge.height())};
}

double ScaleX(const GaugeInstance& gauge) {
  // A gauge 200 wide drawn at 300 gives 1.5; one without a width gives 1, avoiding a division by
  // zero.
  return gauge.width() > 0 ? static_cast<double>(gauge.drawn_width()) / gauge.width() : 1.0;
}

double ScaleY(const GaugeInstance& gauge) {
  return gauge.height() > 0 ? static_cast<double>(gauge.drawn_height()) / gauge.height() : 1.0;
}

}  // namespace bench
