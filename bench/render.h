// Drawing gauges and panels with cairo, from the one element model the host keeps.
//
// Per gauge: the root's background first, then the root's next list in order. Needles turn
// about their pivot by NeedleAngle; icons show the bitmap of their state; strings show their
// text buffer in "Courier New" at the element's weight, text colour on background colour,
// placed in the box as the DrawText format flags say. Elements whose image flags hold
// kHiddenFlag are not drawn. Black pixels of needles and icons are transparent (the host
// built their images so at install).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/panel.h"
#include "bench/host_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace bench {

struct RenderOptions {
  bool mouse_overlay = false;        // mouse rectangles with cursor codes and key events
  bool calibration_overlay = false;  // every needle's calibration points and pivot
  bool values_overlay = false;       // each element's value, state or text beside it
  int scale = 1;                     // whole factor of the canvas over panel pixels
};

// An RGB picture owned by the caller: a cairo image surface.
class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height);  // opaque black
  static Canvas FromPng(const std::string& path, std::string* error);

  bool valid() const { return surface_ != nullptr; }
  int width() const;
  int height() const;
  // 0x00RRGGBB of one pixel; coordinates must lie inside.
  uint32_t Pixel(int x, int y) const;
  // At cairo's compression, for pictures that are kept (contact sheets, renders); a run's
  // frames go through PictureWriter.
  bool WritePng(const std::string& path, std::string* error) const;
  cairo_surface_t* surface() const { return surface_.get(); }
  // Another handle on the same pixels: drawing through either shows in both.
  Canvas Share() const;

 private:
  struct Release {
    void operator()(cairo_surface_t* surface) const;
  };
  std::unique_ptr<cairo_surface_t, Release> surface_;
};

// Draws one gauge with its top-left corner at the context's origin.
void DrawGauge(cairo_t* context, const GaugeInstance& gauge);
// The overlays `options` asks for, with the gauge's top-left corner at the context's origin
// and at its drawn size (bench/gauge_box.h): boxes and points scale, labels do not. Labels
// stay inside the context's clip and keep clear of the control they name and of labels drawn
// before on the same context.
void DrawOverlays(cairo_t* context, const GaugeInstance& gauge, const RenderOptions& options);
// The box that stands for a gauge that did not load, naming the reason.
void DrawMissingGauge(cairo_t* context, const PanelSlot& slot);

Canvas RenderGauge(const GaugeInstance& gauge, const RenderOptions& options = {});
Canvas RenderPanel(const Panel& panel, const RenderOptions& options = {});
// RenderPanel into `canvas`, reusing its pixels when it has the size already.
void RenderPanelInto(Canvas& canvas, const Panel& panel, const RenderOptions& options = {});
// RenderPanel into a context whose user space is panel pixels, `width` x `height` of them:
// the background (or the panel's colour), then each gauge at its drawn size, then overlays.
void DrawPanel(cairo_t* context, const Panel& panel, const RenderOptions& options);

// Windows DrawText format flags the host honours in string elements.
inline constexpr uint32_t kTextCentre = 0x1;
inline constexpr uint32_t kTextRight = 0x2;
inline constexpr uint32_t kTextVerticalCentre = 0x4;
inline constexpr uint32_t kTextBottom = 0x8;

}  // namespace bench
