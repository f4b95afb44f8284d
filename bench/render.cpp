#include "bench/render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bench/needle.h"
#include "bench/report.h"

namespace bench {
namespace {

constexpr double kFontFill = 0.8;       // share of the box height the font size takes
constexpr double kOverlayFont = 9.0;
constexpr int kBoldWeight = 600;        // weights from here up draw bold

void SetColour(cairo_t* context, uint32_t bbggrr) {
  cairo_set_source_rgb(context, (bbggrr & 0xFF) / 255.0, ((bbggrr >> 8) & 0xFF) / 255.0,
                       ((bbggrr >> 16) & 0xFF) / 255.0);
}

// A cairo view of a host image; the image must outlive the surface.
struct ImageSurface {
  explicit ImageSurface(const Image& image) {
    if (image.empty()) return;
    surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())),
        CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
  }
  ~ImageSurface() {
    if (surface) cairo_surface_destroy(surface);
  }
  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;
  cairo_surface_t* surface = nullptr;
};

void PaintImage(cairo_t* context, const Image& image, double x, double y) {
  ImageSurface view(image);
  if (!view.surface) return;
  cairo_set_source_surface(context, view.surface, x, y);
  cairo_paint(context);
}

void DrawNeedle(cairo_t* context, const ElementState& element) {
  if (element.images.empty()) return;
  ImageSurface view(element.images[0]);
  if (!view.surface) return;
  cairo_save(context);
  cairo_translate(context, element.x, element.y);
  cairo_rotate(context, NeedleAngle(element, element.value));
  cairo_set_source_surface(context, view.surface, -element.offset_x, -element.offset_y);
  cairo_paint(context);
  cairo_restore(context);
}

void DrawString(cairo_t* context, const ElementState& element) {
  const TextStyle& string = element.style;
  const double x = element.x, y = element.y;
  const double width = string.width, height = string.height;
  if (width <= 0 || height <= 0) return;
  cairo_save(context);
  cairo_rectangle(context, x, y, width, height);
  cairo_clip(context);
  SetColour(context, string.background_colour);
  cairo_paint(context);

  const std::string& face = string.font_face;
  cairo_select_font_face(context, face.empty() ? "Courier New" : face.c_str(),
                         CAIRO_FONT_SLANT_NORMAL,
                         string.font_weight >= kBoldWeight ? CAIRO_FONT_WEIGHT_BOLD
                                                           : CAIRO_FONT_WEIGHT_NORMAL);
  const char* text = element.text();
  double size = height * kFontFill;
  cairo_set_font_size(context, size);
  cairo_text_extents_t extents;
  cairo_text_extents(context, text, &extents);
  if (extents.x_advance > width && extents.x_advance > 0) {
    size *= width / extents.x_advance;
    cairo_set_font_size(context, size);
    cairo_text_extents(context, text, &extents);
  }
  cairo_font_extents_t font;
  cairo_font_extents(context, &font);
  const uint32_t format = string.format_flags;
  double text_x = x;
  if (format & kTextCentre) {
    text_x = x + (width - extents.x_advance) / 2;
  } else if (format & kTextRight) {
    text_x = x + width - extents.x_advance;
  }
  const double line = font.ascent + font.descent;
  double baseline = y + font.ascent;
  if (format & kTextVerticalCentre) {
    baseline = y + (height - line) / 2 + font.ascent;
  } else if (format & kTextBottom) {
    baseline = y + height - font.descent;
  }
  SetColour(context, string.text_colour);
  cairo_move_to(context, std::round(text_x), std::round(baseline));
  cairo_show_text(context, text);
  cairo_restore(context);
}

void Label(cairo_t* context, double x, double y, const std::string& text, double r, double g,
           double b) {
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, kOverlayFont);
  cairo_text_extents_t extents;
  cairo_text_extents(context, text.c_str(), &extents);
  cairo_set_source_rgba(context, 0, 0, 0, 0.7);
  cairo_rectangle(context, x, y, extents.x_advance + 4, kOverlayFont + 3);
  cairo_fill(context);
  cairo_set_source_rgb(context, r, g, b);
  cairo_move_to(context, x + 2, y + kOverlayFont);
  cairo_show_text(context, text.c_str());
}

void DrawMouseOverlay(cairo_t* context, const GaugeInstance& gauge) {
  if (!gauge.mouse_registered()) return;
  cairo_save(context);
  cairo_set_line_width(context, 1);
  for (const MouseArea& rect : gauge.mouse_areas()) {
    if (rect.kind == kMouseEndOfList || rect.kind == kMouseEndOfParent) break;
    if (rect.kind != kMouseChild) continue;
    cairo_set_source_rgb(context, 1, 0.2, 0.2);
    cairo_rectangle(context, rect.x + 0.5, rect.y + 0.5, std::max(rect.width - 1, 0),
                    std::max(rect.height - 1, 0));
    cairo_stroke(context);
    std::string label = "cursor " + std::to_string(rect.cursor);
    if (rect.key_event != 0) label += " key " + Hex(rect.key_event);
    if (rect.handler != 0) label += " handler";
    Label(context, rect.x + 1, rect.y + 1, label, 1, 0.6, 0.6);
  }
  cairo_restore(context);
}

void DrawCalibrationOverlay(cairo_t* context, const ElementState& element) {
  if (element.calibration.empty()) return;
  cairo_save(context);
  cairo_set_line_width(context, 1);
  for (const CalibrationPoint& entry : element.calibration) {
    cairo_set_source_rgba(context, 0, 1, 1, 0.5);
    cairo_move_to(context, element.x, element.y);
    cairo_line_to(context, entry.x, entry.y);
    cairo_stroke(context);
    cairo_set_source_rgb(context, 0, 1, 1);
    cairo_arc(context, entry.x, entry.y, 3, 0, 2 * M_PI);
    cairo_fill(context);
    char value[32];
    std::snprintf(value, sizeof value, "%g", entry.value);
    Label(context, entry.x + 4, entry.y - 6, value, 0.6, 1, 1);
  }
  cairo_set_source_rgb(context, 1, 1, 0);
  cairo_arc(context, element.x, element.y, 3, 0, 2 * M_PI);
  cairo_fill(context);
  cairo_restore(context);
}

}  // namespace

void Canvas::Release::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

Canvas::Canvas(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1),
                                          std::max(height, 1))) {
  cairo_t* context = cairo_create(surface_.get());
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_paint(context);
  cairo_destroy(context);
}

Canvas Canvas::FromPng(const std::string& path, std::string* error) {
  Canvas canvas;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = path + ": " + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return canvas;
  }
  canvas.surface_.reset(surface);
  return canvas;
}

int Canvas::width() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int Canvas::height() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }

uint32_t Canvas::Pixel(int x, int y) const {
  cairo_surface_flush(surface_.get());
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride + x * 4) &
         0x00FFFFFFu;
}

bool Canvas::WritePng(const std::string& path, std::string* error) const {
  const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

void DrawGauge(cairo_t* context, const GaugeInstance& gauge) {
  const auto& elements = gauge.elements();
  if (elements.empty()) return;
  for (const ElementState& element : elements) {
    if (element.hidden()) continue;
    switch (element.kind()) {
      case kStaticImage:
        if (!element.images.empty()) {
          PaintImage(context, element.images[0], element.x, element.y);
        }
        break;
      case kNeedle:
        DrawNeedle(context, element);
        break;
      case kIcon:
        if (element.state >= 0 && static_cast<size_t>(element.state) < element.images.size()) {
          PaintImage(context, element.images[element.state], element.x, element.y);
        }
        break;
      case kString:
        DrawString(context, element);
        break;
      default:
        break;
    }
  }
}

void DrawOverlays(cairo_t* context, const GaugeInstance& gauge, const RenderOptions& options) {
  if (options.calibration_overlay) {
    for (const ElementState& element : gauge.elements()) {
      if (element.kind() == kNeedle) DrawCalibrationOverlay(context, element);
    }
  }
  if (options.mouse_overlay) DrawMouseOverlay(context, gauge);
}

void DrawMissingGauge(cairo_t* context, const PanelSlot& slot) {
  const double x = slot.placement.x, y = slot.placement.y;
  const double width = slot.width(), height = slot.height();
  cairo_save(context);
  cairo_rectangle(context, x, y, width, height);
  cairo_clip(context);
  cairo_set_source_rgb(context, 0.18, 0.05, 0.05);
  cairo_paint(context);
  cairo_set_source_rgb(context, 0.9, 0.2, 0.2);
  cairo_set_line_width(context, 2);
  cairo_rectangle(context, x + 1, y + 1, width - 2, height - 2);
  cairo_move_to(context, x, y);
  cairo_line_to(context, x + width, y + height);
  cairo_move_to(context, x + width, y);
  cairo_line_to(context, x, y + height);
  cairo_stroke(context);
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, 11);
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_move_to(context, x + 6, y + 16);
  cairo_show_text(context, std::filesystem::path(slot.placement.module).filename().c_str());
  // The reason, broken into lines that fit the box.
  cairo_set_font_size(context, 9);
  std::string line;
  double baseline = y + 30;
  const auto flush = [&] {
    cairo_move_to(context, x + 6, baseline);
    cairo_show_text(context, line.c_str());
    baseline += 11;
    line.clear();
  };
  std::string_view reason = slot.error;
  size_t start = 0;
  while (start < reason.size()) {
    size_t end = reason.find(' ', start);
    if (end == std::string_view::npos) end = reason.size();
    const std::string word(reason.substr(start, end - start));
    const std::string candidate = line.empty() ? word : line + " " + word;
    cairo_text_extents_t extents;
    cairo_text_extents(context, candidate.c_str(), &extents);
    if (extents.x_advance > width - 12 && !line.empty()) {
      flush();
      line = word;
    } else {
      line = candidate;
    }
    start = end + 1;
  }
  if (!line.empty()) flush();
  cairo_restore(context);
}

Canvas RenderGauge(const GaugeInstance& gauge, const RenderOptions& options) {
  Canvas canvas(gauge.width(), gauge.height());
  cairo_t* context = cairo_create(canvas.surface());
  DrawGauge(context, gauge);
  DrawOverlays(context, gauge, options);
  cairo_destroy(context);
  return canvas;
}

Canvas RenderPanel(const Panel& panel, const RenderOptions& options) {
  Canvas canvas(panel.width(), panel.height());
  cairo_t* context = cairo_create(canvas.surface());
  cairo_set_source_rgb(context, 0.16, 0.17, 0.19);
  cairo_paint(context);
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr || slot.gauge->elements().empty()) {
      DrawMissingGauge(context, slot);
      continue;
    }
    cairo_save(context);
    cairo_translate(context, slot.gauge->panel_x(), slot.gauge->panel_y());
    cairo_rectangle(context, 0, 0, slot.gauge->width(), slot.gauge->height());
    cairo_clip(context);
    DrawGauge(context, *slot.gauge);
    cairo_restore(context);
  }
  // Overlays go over every gauge, unclipped: labels may run past a gauge's edge, and a
  // mouse area may lie outside its gauge's background.
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr || slot.gauge->elements().empty()) continue;
    cairo_save(context);
    cairo_translate(context, slot.gauge->panel_x(), slot.gauge->panel_y());
    DrawOverlays(context, *slot.gauge, options);
    cairo_restore(context);
  }
  cairo_destroy(context);
  return canvas;
}

}  // namespace bench
