#include "bench/render.h"

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/areas.h"
#include "bench/gauge_box.h"
#include "bench/needle.h"
#include "bench/output_folder.h"
#include "bench/report.h"
#include "bench/source_text.h"
#include "bench/variables.h"

namespace bench {
namespace {

constexpr double kFontFill = 0.8;       // share of the box height the font size takes
constexpr double kOverlayFont = 9.0;
constexpr double kLeaderFrom = 4.0;  // user pixels from a label to its control beyond which a line joins them
constexpr double kLeaderGap = 2.0;   // pixels a leader line stops short of its control
constexpr int kBoldWeight = 600;        // weights from here up draw bold
constexpr cairo_filter_t kNeedleFilter = CAIRO_FILTER_FAST;
// Scaled gauge pictures and backgrounds: cairo's smoothing, which averages when shrinking.
constexpr cairo_filter_t kScaleFilter = CAIRO_FILTER_GOOD;
constexpr size_t kHugePageCanvas = 8u << 20;  // bytes from which a canvas gets its own mapping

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

// User space maps onto whole device pixels one to one: what is drawn at whole coordinates
// lands on pixels unfiltered.
bool PixelAligned(cairo_t* context) {
  cairo_matrix_t matrix;
  cairo_get_matrix(context, &matrix);
  return matrix.xx == 1 && matrix.yy == 1 && matrix.xy == 0 && matrix.yx == 0 &&
         matrix.x0 == std::floor(matrix.x0) && matrix.y0 == std::floor(matrix.y0);
}

void PaintImage(cairo_t* context, const Image& image, double x, double y) {
  ImageSurface view(image);
  if (!view.surface) return;
  cairo_set_source_surface(context, view.surface, x, y);
  if (image.opaque && PixelAligned(context) && x == std::floor(x) && y == std::floor(y)) {
    // Blending an opaque image gives its own pixels; copying them is quicker.
    cairo_save(context);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(context, x, y, image.width, image.height);
    cairo_fill(context);
    cairo_restore(context);
    return;
  }
  cairo_paint(context);
}

// The gauge's first element is an opaque picture of its whole size, drawn first: nothing
// painted under it shows.
bool CoveredByItsBackground(const GaugeInstance& gauge) {
  if (gauge.elements().empty()) return false;
  const ElementState& background = gauge.elements().front();
  return background.kind() == kStaticImage && !background.hidden() && !background.images.empty() &&
         background.images[0].opaque && background.x == 0 && background.y == 0 &&
         background.images[0].width >= gauge.width() && background.images[0].height >= gauge.height();
}

void DrawNeedle(cairo_t* context, const ElementState& element) {
  if (element.images.empty()) return;
  ImageSurface view(element.images[0]);
  if (!view.surface) return;
  cairo_save(context);
  cairo_translate(context, element.x, element.y);
  cairo_rotate(context, NeedleAngle(element, element.value));
  cairo_set_source_surface(context, view.surface, -element.offset_x, -element.offset_y);
  // Nearest-pixel sampling: a needle is a thin bar on transparent black, and the bilinear
  // transform cost more than the rest of the frame.
  cairo_pattern_set_filter(cairo_get_source(context), kNeedleFilter);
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

// Where overlay labels may not go on one context, in device pixels; kept as the context's
// user data so that overlays of several gauges avoid each other and what the others show.
struct Box {
  double x0, y0, x1, y1;
  bool Overlaps(const Box& other) const {
    return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
  // Where the segment from (ax, ay) to (bx, by) first comes within `margin` of the box, as
  // a share of its length (Liang-Barsky clipping against the grown box); above 1 when never.
  double Entry(double ax, double ay, double bx, double by, double margin) const {
    constexpr double kNever = 2;
    double enter = 0, leave = 1;
    const double dx = bx - ax, dy = by - ay;
    const double sides[4][2] = {{-dx, ax - (x0 - margin)}, {dx, (x1 + margin) - ax},
                                {-dy, ay - (y0 - margin)}, {dy, (y1 + margin) - ay}};
    for (const auto& [p, q] : sides) {
      if (p == 0) {
        if (q < 0) return kNever;
        continue;
      }
      const double t = q / p;
      if (p < 0) {
        enter = std::max(enter, t);
      } else {
        leave = std::min(leave, t);
      }
      if (enter > leave) return kNever;
    }
    return enter;
  }
};
struct LabelSpace {
  std::vector<Box> labels;  // placed so far
  std::vector<Box> shown;   // lamps, readouts and mouse areas: what labels must not hide
  // The gauges' pictures: better not covered, though a gauge's own labels may lie on its own.
  std::vector<std::pair<const GaugeInstance*, Box>> pictures;
  const GaugeInstance* labelling = nullptr;  // whose overlays are being drawn
};
const cairo_user_data_key_t kPlacedLabels{};

LabelSpace& PlacedLabels(cairo_t* context) {
  auto* placed = static_cast<LabelSpace*>(cairo_get_user_data(context, &kPlacedLabels));
  if (placed == nullptr) {
    placed = new LabelSpace();
    cairo_set_user_data(context, &kPlacedLabels, placed,
                        [](void* data) { delete static_cast<LabelSpace*>(data); });
  }
  return *placed;
}

Box DeviceBox(cairo_t* context, double x, double y, double width, double height) {
  double x0 = x, y0 = y, x1 = x + width, y1 = y + height;
  cairo_user_to_device(context, &x0, &y0);
  cairo_user_to_device(context, &x1, &y1);
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// A label for the control at (x, y, width, height), user pixels: the nearest place round it,
// inside the clip, that covers neither the control, nor an earlier label, nor a lamp,
// readout or mouse area noted on the context, nor the picture of another gauge. When no
// place is clear it goes where it hides least, the control itself last of all.
void Label(cairo_t* context, double x, double y, double width, double height,
           const std::string& text, double r, double g, double b) {
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(context, kOverlayFont);
  cairo_text_extents_t extents;
  cairo_text_extents(context, text.c_str(), &extents);
  const double label_width = extents.x_advance + 4, label_height = kOverlayFont + 3;
  double clip_x0, clip_y0, clip_x1, clip_y1;
  cairo_clip_extents(context, &clip_x0, &clip_y0, &clip_x1, &clip_y1);
  const auto inside = [&](double lx, double ly) {
    lx = std::clamp(lx, clip_x0, std::max(clip_x0, clip_x1 - label_width));
    ly = std::clamp(ly, clip_y0, std::max(clip_y0, clip_y1 - label_height));
    return std::pair{lx, ly};
  };
  // Above and below, flush with either edge, then beside, further out step by step.
  constexpr int kLabelSteps = 10;  // label heights a label may move away from its control
  std::vector<std::pair<double, double>> candidates;
  for (int step = 0; step <= kLabelSteps; ++step) {
    const double above = y - label_height - 1 - step * label_height;
    const double below = y + height + 1 + step * label_height;
    for (const double lx : {x, x + width - label_width}) {
      candidates.push_back({lx, above});
      candidates.push_back({lx, below});
    }
    for (const double ly : {y - step * label_height, y + height - label_height + step * label_height}) {
      candidates.push_back({x + width + 2, ly});
      candidates.push_back({x - label_width - 2, ly});
    }
  }
  LabelSpace& space = PlacedLabels(context);
  const Box control = DeviceBox(context, x, y, width, height);
  // A label pushed away from its control (by other labels, lamps or the clip) gets a line
  // back to it, from its nearest edge to just outside the control's nearest edge.
  struct Leader {
    double x0, y0, x1, y1;
    bool drawn;
  };
  const auto leader = [&](double lx, double ly) {
    Leader line;
    line.x0 = std::clamp(x + width / 2, lx, lx + label_width);
    line.y0 = std::clamp(y + height / 2, ly, ly + label_height);
    line.x1 = std::clamp(line.x0, x - kLeaderGap, x + width + kLeaderGap);
    line.y1 = std::clamp(line.y0, y - kLeaderGap, y + height + kLeaderGap);
    line.drawn = std::hypot(line.x0 - line.x1, line.y0 - line.y1) > kLeaderFrom;
    cairo_user_to_device(context, &line.x0, &line.y0);
    cairo_user_to_device(context, &line.x1, &line.y1);
    return line;
  };
  double best_cost = -1, best_distance = 0, best_x = x, best_y = y;
  for (const auto& [cx, cy] : candidates) {
    const auto [lx, ly] = inside(cx, cy);
    const Box box = DeviceBox(context, lx, ly, label_width, label_height);
    double cost = box.Overlaps(control) ? 1000 : 0;
    for (const Box& other : space.labels) cost += box.Overlaps(other) ? 10 : 0;
    for (const Box& other : space.shown) cost += box.Overlaps(other) ? 10 : 0;
    // Its leader line should not cross what labels keep clear of either, but for what holds
    // the control (a readout that may write anywhere on its gauge), which it stops short of.
    if (const Leader line = leader(lx, ly); line.drawn) {
      for (const Box& other : space.shown) {
        cost += !other.Overlaps(control) && other.Entry(line.x0, line.y0, line.x1, line.y1, 1) <= 1 ? 10 : 0;
      }
    }
    for (const auto& [gauge, picture] : space.pictures) {
      cost += gauge != space.labelling && box.Overlaps(picture) ? 1 : 0;
    }
    const double distance = std::hypot(lx + label_width / 2 - (x + width / 2),
                                       ly + label_height / 2 - (y + height / 2));
    if (best_cost < 0 || cost < best_cost || (cost == best_cost && distance < best_distance)) {
      best_cost = cost;
      best_distance = distance;
      best_x = lx;
      best_y = ly;
    }
  }
  space.labels.push_back(DeviceBox(context, best_x, best_y, label_width, label_height));
  if (Leader line = leader(best_x, best_y); line.drawn) {
    // Up to the first lamp, readout or area in its way.
    double share = 1;
    for (const Box& other : space.shown) share = std::min(share, other.Entry(line.x0, line.y0, line.x1, line.y1, 1));
    line.x1 = line.x0 + share * (line.x1 - line.x0);
    line.y1 = line.y0 + share * (line.y1 - line.y0);
    if (std::hypot(line.x1 - line.x0, line.y1 - line.y0) > kLeaderFrom) {
      cairo_save(context);
      cairo_identity_matrix(context);  // the line's ends are in device pixels
      cairo_set_line_width(context, 1);
      cairo_set_source_rgba(context, r, g, b, 0.8);
      cairo_move_to(context, line.x0, line.y0);
      cairo_line_to(context, line.x1, line.y1);
      cairo_stroke(context);
      cairo_restore(context);
    }
  }
  cairo_set_source_rgba(context, 0, 0, 0, 0.75);
  cairo_rectangle(context, best_x, best_y, label_width, label_height);
  cairo_fill(context);
  cairo_set_source_rgb(context, r, g, b);
  cairo_move_to(context, best_x + 2, best_y + kOverlayFont);
  cairo_show_text(context, text.c_str());
}

}  // namespace

std::string AreaLabel(const MouseArea& area) {
  // The cursor named as the window's status line names it.
  std::string label = "cursor " + std::to_string(area.cursor);
  if (const char* name = CursorName(area.cursor)) label += std::string(" ") + name;
  if (area.key_event != 0) label += " key " + Hex(area.key_event);
  if (area.handler != 0) label += " handler";
  return label;
}

void DrawOverlayLabel(cairo_t* context, double x, double y, double width, double height,
                      const std::string& text, double r, double g, double b) {
  Label(context, x, y, width, height, text, r, g, b);
}

namespace {

// Areas as the hit test takes them: scaled with the picture, edges on whole pixels.
void DrawMouseOverlay(cairo_t* context, const GaugeInstance& gauge) {
  if (gauge.active_areas().empty()) return;
  cairo_save(context);
  cairo_set_line_width(context, 1);
  for (const MouseArea& area : gauge.active_areas()) {
    PanelBox rect = AreaBox(gauge, area);
    rect.x -= gauge.panel_x();
    rect.y -= gauge.panel_y();
    cairo_set_source_rgb(context, 1, 0.2, 0.2);
    cairo_rectangle(context, rect.x + 0.5, rect.y + 0.5, std::max(rect.width - 1, 0),
                    std::max(rect.height - 1, 0));
    cairo_stroke(context);
    Label(context, rect.x, rect.y, rect.width, rect.height, AreaLabel(area), 1, 0.6, 0.6);
  }
  cairo_restore(context);
}

// Points of a needle at the gauge's drawn scale `sx`, `sy`; marks and labels keep their size.
void DrawCalibrationOverlay(cairo_t* context, const ElementState& element, double sx, double sy) {
  if (element.calibration.empty()) return;
  cairo_save(context);
  cairo_set_line_width(context, 1);
  const double pivot_x = element.x * sx, pivot_y = element.y * sy;
  for (const CalibrationPoint& entry : element.calibration) {
    const double x = entry.x * sx, y = entry.y * sy;
    cairo_set_source_rgba(context, 0, 1, 1, 0.5);
    cairo_move_to(context, pivot_x, pivot_y);
    cairo_line_to(context, x, y);
    cairo_stroke(context);
    cairo_set_source_rgb(context, 0, 1, 1);
    cairo_arc(context, x, y, 3, 0, 2 * M_PI);
    cairo_fill(context);
    char value[32];
    std::snprintf(value, sizeof value, "%g", entry.value);
    Label(context, x - 3, y - 3, 6, 6, value, 0.6, 1, 1);
  }
  cairo_set_source_rgb(context, 1, 1, 0);
  cairo_arc(context, pivot_x, pivot_y, 3, 0, 2 * M_PI);
  cairo_fill(context);
  cairo_restore(context);
}

// Where the value shown comes from, with that variable's value in its unit: the element's
// own variable as the host last gave it (" from turbine 650 °C"), or, where a callback of the
// gauge computes the value, the variables the callback looked up (" from nozzle 50 % open
// via its callback"), whatever the element's own variable is, else the element's own
// variable it was given.
std::string SourceText(const ElementState& element) {
  const auto named = [](uint32_t token, double raw) {
    const KnownVariable* known = FindVariable(token);
    return (known ? std::string(known->name) : Hex(token)) + " " + FormatValue(token, raw);
  };
  const uint32_t token = element.source().token;
  if (element.has_callback()) {
    // A callback that looks nothing up works from the element's own variable, its argument.
    std::string text;
    for (const ElementState::CallbackRead& read : element.callback_reads) {
      text += (text.empty() ? " from " : ", ") + named(read.token, read.value);
    }
    if (text.empty() && token != 0) text = " from " + named(token, element.source_value());
    return text + (text.empty() ? " from its callback" : " via its callback");
  }
  if (token == 0) return {};
  return " from " + named(token, element.source_value());
}

}  // namespace

std::string ValueLabel(const ElementState& element) {
  char text[64];
  switch (element.kind()) {
    case kNeedle:
      std::snprintf(text, sizeof text, "%.6g", element.value);
      return text + SourceText(element);
    case kIcon:
      std::snprintf(text, sizeof text, "state %d (%.6g)", element.state, element.value);
      return text + SourceText(element);
    case kString:
      return std::string("\"") + element.text() + "\"";
    default:
      return {};
  }
}

namespace {

// Each needle, icon and string with what it shows, hidden ones too (marked so).
void DrawValueOverlay(cairo_t* context, const GaugeInstance& gauge) {
  const double sx = ScaleX(gauge), sy = ScaleY(gauge);
  cairo_save(context);
  for (const ElementState& element : gauge.elements()) {
    std::string text = ValueLabel(element);
    if (text.empty()) continue;
    if (element.hidden()) text += " hidden";
    double x = element.x, y = element.y, width = 1, height = 1;
    if (element.kind() == kString) {
      width = element.style.width;
      height = element.style.height;
    } else if (element.kind() == kIcon && !element.images.empty()) {
      width = element.images[0].width;
      height = element.images[0].height;
    }
    x *= sx;
    y *= sy;
    width *= sx;
    height *= sy;
    if (element.kind() == kNeedle) {
      x -= 3;
      y -= 3;
      width = height = 6;
    }
    Label(context, x, y, width, height, text, 1, 1, 0.5);
  }
  cairo_restore(context);
}

struct Mapping {
  void* memory;
  size_t bytes;
  static void Unmap(void* data) {
    auto* mapping = static_cast<Mapping*>(data);
    munmap(mapping->memory, mapping->bytes);
    delete mapping;
  }
};
const cairo_user_data_key_t kMappingKey{};

// A cleared RGB24 surface. Large ones (contact sheets, of tens of megabytes) are mapped
// with transparent huge pages where the system gives them on request: a run with frames
// fills a fresh sheet every few seconds, and faulting it in page by page took longer than
// drawing on it.
cairo_surface_t* NewSurface(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  const size_t bytes = static_cast<size_t>(stride) * height;
  if (stride <= 0 || bytes < kHugePageCanvas) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: without it the mapping still works
  cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory),
                                                                 CAIRO_FORMAT_RGB24, width, height, stride);
  auto* mapping = new Mapping{memory, bytes};
  if (cairo_surface_set_user_data(surface, &kMappingKey, mapping, Mapping::Unmap) != CAIRO_STATUS_SUCCESS) {
    Mapping::Unmap(mapping);
  }
  return surface;
}

// Notes on the context what the labels of the gauge at its origin must keep clear of: its
// picture, its lamps (icons, lit or not), its readouts and its mouse areas.
// `scale_x` and `scale_y` take the gauge's own pixels to the user space it was drawn in: 1
// where it was drawn at its own size, its panel factors where a configuration scaled it.
void NoteShownParts(cairo_t* context, const GaugeInstance& gauge, double scale_x, double scale_y) {
  cairo_save(context);
  cairo_scale(context, scale_x, scale_y);
  LabelSpace& space = PlacedLabels(context);
  space.pictures.emplace_back(&gauge, DeviceBox(context, 0, 0, gauge.width(), gauge.height()));
  for (const ElementState& element : gauge.elements()) {
    if (element.kind() == kIcon && !element.images.empty()) {
      space.shown.push_back(DeviceBox(context, element.x, element.y, element.images[0].width,
                                      element.images[0].height));
    } else if (element.kind() == kString) {
      // A readout without a box of its own may write anywhere on its picture.
      const bool boxed = element.style.width > 0 && element.style.height > 0;
      space.shown.push_back(boxed ? DeviceBox(context, element.x, element.y, element.style.width,
                                              element.style.height)
                                  : DeviceBox(context, 0, 0, gauge.width(), gauge.height()));
    }
  }
  for (const MouseArea& area : gauge.active_areas()) {
    space.shown.push_back(DeviceBox(context, area.x, area.y, area.width, area.height));
  }
  cairo_restore(context);
}

}  // namespace

void Canvas::Release::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

// A new image surface comes cleared, which in RGB24 is opaque black.
Canvas::Canvas(int width, int height) : surface_(NewSurface(std::max(width, 1), std::max(height, 1))) {}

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

Canvas Canvas::Share() const {
  Canvas shared;
  if (surface_) shared.surface_.reset(cairo_surface_reference(surface_.get()));
  return shared;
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
  // Through our own file, so that a failure says why (cairo only says "error while writing
  // to output stream"), with the errno of the open, the first failed write or the close.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error) *error = WriteProblem(path, errno);
    return false;
  }
  struct Sink {
    std::FILE* file;
    int error_number = 0;
  } sink{file};
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface_.get(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<Sink*>(closure);
        if (std::fwrite(data, 1, length, sink->file) == length) return CAIRO_STATUS_SUCCESS;
        sink->error_number = errno;
        return CAIRO_STATUS_WRITE_ERROR;
      },
      &sink);
  if (std::fclose(file) != 0 && sink.error_number == 0) sink.error_number = errno;
  if (status == CAIRO_STATUS_SUCCESS && sink.error_number == 0) return true;
  std::remove(path.c_str());  // a cut-off picture is no picture
  if (error) {
    *error = sink.error_number != 0 ? WriteProblem(path, sink.error_number)
                                    : path + ": " + cairo_status_to_string(status);
  }
  return false;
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
  PlacedLabels(context).labelling = &gauge;
  if (options.calibration_overlay) {
    for (const ElementState& element : gauge.elements()) {
      if (element.kind() == kNeedle) {
        DrawCalibrationOverlay(context, element, ScaleX(gauge), ScaleY(gauge));
      }
    }
  }
  if (options.mouse_overlay) DrawMouseOverlay(context, gauge);
  if (options.values_overlay) DrawValueOverlay(context, gauge);
}

namespace {

double TextWidth(cairo_t* context, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(context, text.c_str(), &extents);
  return extents.x_advance;
}

// The longest start of `word` (whole UTF-8 characters, at least one) no wider than `width`,
// ending after its last '/' when that leaves something.
size_t FittingPrefix(cairo_t* context, std::string_view word, double width) {
  size_t fits = 0;
  for (size_t at = 0; at < word.size();) {
    const size_t length = std::max<size_t>(Utf8Length(word, at), 1);
    if (fits > 0 && TextWidth(context, std::string(word.substr(0, at + length))) > width) break;
    at += length;
    fits = at;
  }
  const size_t slash = word.substr(0, fits).rfind('/');
  return slash != std::string_view::npos && slash + 1 < fits && slash > 0 ? slash + 1 : fits;
}

// `text` in lines no wider than `width` at the context's font: words where they fit, and a
// word too wide for a line of its own broken over several.
std::vector<std::string> WrapText(cairo_t* context, std::string_view text, double width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (TextWidth(context, joined) <= width) {
      line = joined;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    while (TextWidth(context, std::string(word)) > width) {
      const size_t cut = FittingPrefix(context, word, width);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    line = std::string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

BoxText FitTextInBox(cairo_t* context, std::string_view text, double width, double height,
                     double largest, double smallest) {
  BoxText fitted;
  for (double size = largest; size >= smallest; size -= 1) {
    cairo_set_font_size(context, size);
    fitted.font_size = size;
    fitted.line_height = std::ceil(size * 1.2);
    fitted.lines = WrapText(context, text, width);
    if (fitted.lines.size() * fitted.line_height <= height) return fitted;
  }
  // Even the smallest size overflows: keep the lines that fit, the last marked as cut.
  const size_t room = static_cast<size_t>(std::max(height / fitted.line_height, 1.0));
  if (fitted.lines.size() > room) {
    fitted.lines.resize(room);
    fitted.cut = true;
    std::string& last = fitted.lines.back();
    while (!last.empty() && TextWidth(context, last + "...") > width) {
      last.pop_back();
      while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) last.pop_back();
    }
    last += "...";
  }
  return fitted;
}

void DrawMissingGauge(cairo_t* context, const PanelSlot& slot) {
  const double x = slot.placement.x, y = slot.placement.y;
  const double width = slot.width(), height = slot.height();
  // What the line names, never where the bench looked for it.
  std::string label = slot.placement.label.empty()
                          ? std::filesystem::path(slot.placement.module).filename().string()
                          : slot.placement.label;
  if (!slot.placement.parameter.empty()) label += " (" + slot.placement.parameter + ")";
  cairo_save(context);
  cairo_rectangle(context, x, y, width, height);
  cairo_clip(context);
  cairo_set_source_rgb(context, 0.18, 0.05, 0.05);
  cairo_paint(context);
  cairo_set_source_rgb(context, 0.9, 0.2, 0.2);
  cairo_set_line_width(context, 2);
  cairo_rectangle(context, x + 1, y + 1, width - 2, height - 2);
  if (slot.size_known()) {
    cairo_move_to(context, x, y);
    cairo_line_to(context, x + width, y + height);
    cairo_move_to(context, x + width, y);
    cairo_line_to(context, x, y + height);
  } else {
    // A tag, not a box: dashed, so that it claims no size.
    const double dash = 4;
    cairo_set_dash(context, &dash, 1, 0);
  }
  cairo_stroke(context);
  // The module's name, then the reason, set into the box inside its border: smaller when
  // long, so that the whole reason shows.
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(context, 1, 1, 1);
  if (!slot.size_known()) {
    cairo_set_font_size(context, 11);
    cairo_move_to(context, x + 6, y + 16);
    cairo_show_text(context, label.c_str());
    cairo_set_font_size(context, 9);
    cairo_move_to(context, x + 6, y + 29);
    cairo_show_text(context, "size unknown");
    cairo_restore(context);
    return;
  }
  constexpr double kInset = 6;
  const double text_width = std::max(width - 2 * kInset, 1.0);
  const BoxText name = FitTextInBox(context, label,
                                    text_width, std::min(height / 3, 30.0), 11, 6);
  double top = y + 4;
  for (const std::string& line : name.lines) {
    cairo_move_to(context, x + kInset, top + name.font_size);
    cairo_show_text(context, line.c_str());
    top += name.line_height;
  }
  const BoxText reason = FitTextInBox(context, slot.error, text_width, y + height - 3 - (top + 2), 9, 5);
  top += 2;
  for (const std::string& line : reason.lines) {
    cairo_move_to(context, x + kInset, top + reason.font_size);
    cairo_show_text(context, line.c_str());
    top += reason.line_height;
  }
  cairo_restore(context);
}

Canvas RenderGauge(const GaugeInstance& gauge, const RenderOptions& options) {
  const int scale = std::max(options.scale, 1);
  Canvas canvas(gauge.width() * scale, gauge.height() * scale);
  cairo_t* context = cairo_create(canvas.surface());
  cairo_scale(context, scale, scale);
  DrawGauge(context, gauge);
  if (options.mouse_overlay || options.calibration_overlay || options.values_overlay) {
    NoteShownParts(context, gauge, 1, 1);
  }
  DrawOverlays(context, gauge, options);
  cairo_destroy(context);
  return canvas;
}

namespace {

// What RenderPanelInto leaves outside the gauges of a panel: the panel's colour and the
// boxes of gauges that did not load, the same for as long as the layout is. Kept with the
// canvas, so that the next frame of that layout paints the gauges alone.
struct Backdrop {
  std::vector<int> layout;   // that of the last frame drawn
  std::vector<int> scratch;  // this frame's, made without allocating once warm
  bool valid = false;        // the last frame left the backdrop plain (no overlays)
  static void Delete(void* data) { delete static_cast<Backdrop*>(data); }
};
const cairo_user_data_key_t kBackdropKey{};

// The panel's size and scale, and where each slot is drawn, as a gauge or as a box.
void BackdropLayout(const Panel& panel, int scale, std::vector<int>& layout) {
  layout.assign({panel.width(), panel.height(), scale});
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr || slot.gauge->elements().empty()) {
      layout.insert(layout.end(), {0, slot.placement.x, slot.placement.y, slot.width(), slot.height()});
    } else {
      const PanelBox box = PictureBox(*slot.gauge);
      layout.insert(layout.end(), {1, box.x, box.y, box.width, box.height});
    }
  }
}

// DrawPanel; with `backdrop_kept`, the pixels outside the gauges are those of the last frame
// of the same layout, drawn without overlays.
void PaintPanel(cairo_t* context, const Panel& panel, const RenderOptions& options, bool backdrop_kept);

}  // namespace

Canvas RenderPanel(const Panel& panel, const RenderOptions& options) {
  Canvas canvas;
  RenderPanelInto(canvas, panel, options);
  return canvas;
}

void RenderPanelInto(Canvas& canvas, const Panel& panel, const RenderOptions& options) {
  const int scale = std::max(options.scale, 1);
  const int width = std::max(panel.width() * scale, 1), height = std::max(panel.height() * scale, 1);
  // DrawPanel paints every pixel, so the old picture needs no clearing.
  if (!canvas.valid() || canvas.width() != width || canvas.height() != height) {
    canvas = Canvas(width, height);
  }
  cairo_surface_t* surface = canvas.surface();
  auto* backdrop = static_cast<Backdrop*>(cairo_surface_get_user_data(surface, &kBackdropKey));
  if (backdrop == nullptr) {
    backdrop = new Backdrop;
    if (cairo_surface_set_user_data(surface, &kBackdropKey, backdrop, Backdrop::Delete) != CAIRO_STATUS_SUCCESS) {
      Backdrop::Delete(backdrop);
      backdrop = nullptr;
    }
  }
  // Overlay labels may lie anywhere, so a frame with them leaves no backdrop to keep.
  const bool overlays = options.mouse_overlay || options.calibration_overlay || options.values_overlay;
  bool kept = false;
  if (backdrop != nullptr) {
    BackdropLayout(panel, scale, backdrop->scratch);
    kept = backdrop->valid && backdrop->layout == backdrop->scratch;
    backdrop->layout.swap(backdrop->scratch);
    backdrop->valid = !overlays;
  }
  cairo_t* context = cairo_create(surface);
  cairo_scale(context, scale, scale);
  PaintPanel(context, panel, options, kept && !overlays);
  cairo_destroy(context);
}

void DrawPanel(cairo_t* context, const Panel& panel, const RenderOptions& options) {
  PaintPanel(context, panel, options, false);
}

namespace {

// The source of what lies outside the gauges: the background stretched over the panel, or
// the panel's colour where there is none. `background` views the panel's background image.
void SetBackdropSource(cairo_t* context, const Panel& panel, cairo_surface_t* background) {
  if (background == nullptr) {
    cairo_set_source_rgb(context, 0.16, 0.17, 0.19);
    return;
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(background);
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix,
                          static_cast<double>(cairo_image_surface_get_width(background)) / panel.width(),
                          static_cast<double>(cairo_image_surface_get_height(background)) / panel.height());
  cairo_pattern_set_matrix(pattern, &matrix);
  cairo_pattern_set_filter(pattern, kScaleFilter);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(context, pattern);
  cairo_pattern_destroy(pattern);
}

// A gauge drawn at another size than its own: drawn whole at its own pixels first, then that
// picture scaled onto the drawn box, as the simulator scales a gauge's picture. Its edges are
// padded, so the picture covers the whole box without a blended rim.
void DrawScaledGauge(cairo_t* context, const GaugeInstance& gauge) {
  cairo_surface_t* own = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gauge.width(), gauge.height());
  cairo_t* own_context = cairo_create(own);
  DrawGauge(own_context, gauge);
  cairo_destroy(own_context);
  cairo_save(context);
  cairo_scale(context, ScaleX(gauge), ScaleY(gauge));
  cairo_set_source_surface(context, own, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(context), kScaleFilter);
  cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
  cairo_paint(context);
  cairo_restore(context);
  cairo_surface_destroy(own);
}

void AddPictureRectangle(cairo_t* context, const GaugeInstance& gauge) {
  const PanelBox box = PictureBox(gauge);
  cairo_rectangle(context, box.x, box.y, box.width, box.height);
}

void PaintPanel(cairo_t* context, const Panel& panel, const RenderOptions& options, bool backdrop_kept) {
  cairo_save(context);
  cairo_rectangle(context, 0, 0, panel.width(), panel.height());
  cairo_clip(context);
  static const Image kNoBackground;
  const ImageSurface background(panel.background() != nullptr ? *panel.background() : kNoBackground);
  SetBackdropSource(context, panel, background.surface);
  const bool aligned = PixelAligned(context);
  if (backdrop_kept) {
    // Outside the gauges the panel is as the last frame left it: the backdrop goes only
    // under the gauges that do not cover themselves on whole pixels.
    for (const PanelSlot& slot : panel.slots()) {
      if (slot.gauge == nullptr || slot.gauge->elements().empty()) continue;
      if (aligned && CoveredByItsBackground(*slot.gauge)) continue;
      AddPictureRectangle(context, *slot.gauge);
    }
    cairo_fill(context);
  } else if (aligned) {
    // The backdrop goes round the gauges that cover themselves (an odd number of
    // rectangles over a pixel leaves it out, and at least one of those covers it).
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(context, 0, 0, panel.width(), panel.height());
    for (const PanelSlot& slot : panel.slots()) {
      if (slot.gauge == nullptr || !CoveredByItsBackground(*slot.gauge)) continue;
      AddPictureRectangle(context, *slot.gauge);
    }
    cairo_fill(context);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
  } else {
    cairo_paint(context);
  }
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr || slot.gauge->elements().empty()) {
      DrawMissingGauge(context, slot);
      continue;
    }
    const GaugeInstance& gauge = *slot.gauge;
    cairo_save(context);
    cairo_translate(context, gauge.panel_x(), gauge.panel_y());
    cairo_rectangle(context, 0, 0, gauge.drawn_width(), gauge.drawn_height());
    cairo_clip(context);
    if (gauge.scaled()) {
      DrawScaledGauge(context, gauge);
    } else {
      DrawGauge(context, gauge);
    }
    cairo_restore(context);
  }
  // Overlays go over every gauge, unclipped: labels may run past a gauge's edge, and a
  // mouse area may lie outside its gauge's background.
  if (options.mouse_overlay || options.calibration_overlay || options.values_overlay) {
    for (const PanelSlot& slot : panel.slots()) {
      if (slot.gauge == nullptr || slot.gauge->elements().empty()) continue;
      cairo_save(context);
      cairo_translate(context, slot.gauge->panel_x(), slot.gauge->panel_y());
      NoteShownParts(context, *slot.gauge, ScaleX(*slot.gauge), ScaleY(*slot.gauge));
      cairo_restore(context);
    }
  }
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr || slot.gauge->elements().empty()) continue;
    cairo_save(context);
    cairo_translate(context, slot.gauge->panel_x(), slot.gauge->panel_y());
    DrawOverlays(context, *slot.gauge, options);
    cairo_restore(context);
  }
  cairo_restore(context);
  cairo_set_user_data(context, &kPlacedLabels, nullptr, nullptr);
}

}  // namespace

}  // namespace bench
