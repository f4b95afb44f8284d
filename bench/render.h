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
#include <string_view>
#include <vector>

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
// What the overlays say of an element ("16.6667 from nozzle 50 % open via its callback": its
// value and where the value comes from) and of a mouse area ("cursor 5 hand key 0x10035").
std::string ValueLabel(const ElementState& element);
std::string AreaLabel(const MouseArea& area);
// One overlay label for the control at (x, y, width, height), user pixels, placed as the
// overlays place theirs: beside it, clear of what the context notes, joined to it by a line
// when pushed away from it.
void DrawOverlayLabel(cairo_t* context, double x, double y, double width, double height,
                      const std::string& text, double r, double g, double b);
// The box that stands for a gauge that did not load, naming the reason.
void DrawMissingGauge(cairo_t* context, const PanelSlot& slot);

// Text set into a box: lines no wider than the box, at the largest font size from
// `largest` down to `smallest` at which they all fit its height. A word wider than the box
// is broken (after a '/' where it can be); when even the smallest size does not fit, the
// last line that fits ends in "..." and `cut` is set.
struct BoxText {
  double font_size = 0;
  double line_height = 0;
  std::vector<std::string> lines;
  bool cut = false;
};
BoxText FitTextInBox(cairo_t* context, std::string_view text, double width, double height,
                     double largest, double smallest);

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
