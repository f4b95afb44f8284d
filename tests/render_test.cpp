// Drawing on real pixels: needle directions, hidden elements, transparent black, text boxes.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "bench/areas.h"
#include "bench/needle.h"
#include "bench/panel_file.h"
#include "bench/render.h"
#include "bench/run.h"
#include "bench/run_check.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double Degrees(double radians) { return radians * 180 / kPi; }

// A table around the pivot (0,0): right, down, left (values rising), as screen angles
// 0, 90 and 180 degrees.
constinit NonlinearityEntry kRising[] = {
    {.x = 10, .y = 0, .value = 0, .host = {}},
    {.x = 0, .y = 10, .value = 10, .host = {}},
    {.x = -10, .y = 0, .value = 20, .host = {}},
};
// The same points with falling values.
constinit NonlinearityEntry kFalling[] = {
    {.x = 10, .y = 0, .value = 20, .host = {}},
    {.x = 0, .y = 10, .value = 10, .host = {}},
    {.x = -10, .y = 0, .value = 0, .host = {}},
};
// Two points either side of straight left: the shorter turn passes through 180 degrees.
constinit NonlinearityEntry kAcrossLeft[] = {
    {.x = -10, .y = 1, .value = 0, .host = {}},
    {.x = -10, .y = -1, .value = 1, .host = {}},
};
constinit NonlinearityEntry kSingle[] = {{.x = 0, .y = -10, .value = 5, .host = {}}};
constinit NonlinearityEntry kOnPivot[] = {
    {.x = 0, .y = 0, .value = 0, .host = {}},
    {.x = 0, .y = 10, .value = 1, .host = {}},
};

TEST(NeedleAngle, FollowsTheCalibrationTable) {
  const double to_left = Degrees(std::atan2(1.0, -10.0));
  const struct {
    const char* what;
    const NonlinearityEntry* table;
    uint32_t count;
    double value;
    double degrees;
  } cases[] = {
      {"rising: at an entry", kRising, 3, 10, 90},
      {"rising: halfway between entries", kRising, 3, 5, 45},
      {"rising: last entry", kRising, 3, 20, 180},
      {"rising: below the first entry", kRising, 3, -100, 0},
      {"rising: above the last entry", kRising, 3, 100, 180},
      {"rising: +infinity", kRising, 3, kInfinity, 180},
      {"rising: -infinity", kRising, 3, -kInfinity, 0},
      {"rising: NaN takes the first entry", kRising, 3, kNaN, 0},
      {"falling: at an entry", kFalling, 3, 20, 0},
      {"falling: between entries", kFalling, 3, 15, 45},
      {"falling: above the first entry", kFalling, 3, 25, 0},
      {"falling: below the last entry", kFalling, 3, -5, 180},
      {"falling: +infinity goes to the high end", kFalling, 3, kInfinity, 0},
      {"shorter turn across 180 degrees", kAcrossLeft, 2, 0.5, 180},
      {"shorter turn: at the first entry", kAcrossLeft, 2, 0, to_left},
      {"single entry, any value", kSingle, 1, 1e9, -90},
      {"single entry, NaN", kSingle, 1, kNaN, -90},
      {"empty table: the bitmap unturned", kRising, 0, 10, 0},
      {"null table", nullptr, 3, 10, 0},
      {"an entry on the pivot points right", kOnPivot, 2, 0, 0},
  };
  for (const auto& c : cases) {
    const double angle = Degrees(NeedleAngle(c.table, c.count, 0, 0, c.value));
    // Angles are compared on the circle: 180 and -180 are the same direction.
    EXPECT_NEAR(std::remainder(angle - c.degrees, 360.0), 0.0, 1e-9) << c.what;
  }
}

// Pixels that differ between two renders of the same gauge.
struct Difference {
  int count = 0;
  int far_x = 0, far_y = 0;  // the changed pixel farthest from (from_x, from_y)
};
Difference Compare(const Canvas& a, const Canvas& b, double from_x, double from_y) {
  Difference difference;
  double farthest = -1;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.Pixel(x, y) == b.Pixel(x, y)) continue;
      ++difference.count;
      const double distance = std::hypot(x - from_x, y - from_y);
      if (distance > farthest) {
        farthest = distance;
        difference.far_x = x;
        difference.far_y = y;
      }
    }
  }
  return difference;
}

int OpaquePixels(const Image& image) {
  int count = 0;
  for (uint32_t pixel : image.pixels) count += (pixel >> 24) != 0;
  return count;
}

// For each entry of a dial's table, the needle's tip (the changed pixel farthest from the
// pivot) lies in the direction of the entry's point; and the needle's black surroundings
// leave the face showing.
void ExpectNeedleTipOnEachCalibrationPoint(GaugeHarness& harness) {
  harness.Start();
  harness.Step();
  ElementState& needle = harness.Element(1);
  ASSERT_EQ(needle.kind(), kNeedle);
  const double pivot_x = needle.x, pivot_y = needle.y;
  ASSERT_FALSE(needle.calibration.empty());

  needle.set_image_flags(needle.image_flags() | kHiddenFlag);
  const Canvas face = RenderGauge(harness.gauge());
  needle.set_image_flags(needle.image_flags() & ~kHiddenFlag);
  const int opaque = OpaquePixels(needle.images.at(0));
  const int box = needle.images[0].width * needle.images[0].height;
  ASSERT_LT(opaque, box * 0.8) << "the needle bitmap should be mostly black surroundings";

  for (size_t i = 0; i < needle.calibration.size(); ++i) {
    const CalibrationPoint& entry = needle.calibration[i];
    needle.value = entry.value;
    const Difference drawn = Compare(face, RenderGauge(harness.gauge()), pivot_x, pivot_y);
    ASSERT_GT(drawn.count, 0) << "entry " << i << ": the needle was not drawn";
    // Black is transparent: only about the needle's own pixels change, never its whole box.
    EXPECT_LT(drawn.count, opaque * 1.6 + 40) << "entry " << i;
    const double tip = std::atan2(drawn.far_y - pivot_y, drawn.far_x - pivot_x);
    const double expected = std::atan2(entry.y - pivot_y, entry.x - pivot_x);
    EXPECT_NEAR(Degrees(std::remainder(tip - expected, 2 * kPi)), 0.0, 4.0)
        << "entry " << i << " value " << entry.value << ": tip at (" << drawn.far_x
        << "," << drawn.far_y << "), entry point (" << entry.x << "," << entry.y << ")";
  }
}

using GaugeRender = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(GaugeRender);

TEST_P(GaugeRender, NeedleTipPointsAtEachCalibrationPoint) {
  for (const char* name : {"QZN_turb_temp", "QORV_BRAKE_PRESS", "QZN_nozzle"}) {
    SCOPED_TRACE(name);
    GaugeHarness harness = GaugeHarness::ForGauge(name, backend());
    ASSERT_GAUGE_LOADED(harness);
    ExpectNeedleTipOnEachCalibrationPoint(harness);
  }
}

TEST_P(GaugeRender, HiddenAndBlackPixelsLeaveTheBackground) {
  GaugeHarness harness = GaugeHarness::ForGauge("wenso_trim_light", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  harness.Set(0x6C, 1);     // lamp 1 inhibited: hidden
  harness.Set(0x145, 1);    // lamp 2 lit
  harness.Set(0x3D, 0);     // lamp 3 dark: hidden
  harness.Step();
  const Image& background = harness.Element(0).images.at(0);
  const Canvas drawn = RenderGauge(harness.gauge());
  for (size_t lamp = 1; lamp <= 3; ++lamp) {
    const ElementState& icon = harness.Element(lamp);
    const Image& bitmap = icon.images.at(0);
    int lit_pixels = 0;
    for (int y = 0; y < bitmap.height; ++y) {
      for (int x = 0; x < bitmap.width; ++x) {
        const int px = icon.x + x, py = icon.y + y;
        const uint32_t under = background.At(px, py) & 0xFFFFFF;
        const uint32_t lamp_pixel = bitmap.At(x, y);
        const bool shows_lamp = !icon.hidden() && (lamp_pixel >> 24) != 0;
        const uint32_t expected = shows_lamp ? lamp_pixel & 0xFFFFFF : under;
        ASSERT_EQ(drawn.Pixel(px, py), expected)
            << "lamp " << lamp << (icon.hidden() ? " (hidden)" : " (shown)") << " pixel " << x
            << "," << y;
        lit_pixels += shows_lamp;
      }
    }
    if (!icon.hidden()) {
      EXPECT_GT(lit_pixels, 0) << "lamp " << lamp;
    }
  }
}

TEST_P(GaugeRender, SpoilerStatesUseTheirBitmapsOverTheLens) {
  GaugeHarness harness = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  harness.Step();
  const Image& background = harness.Element(0).images.at(0);
  const Canvas off = RenderGauge(harness.gauge());
  int differing = 0;
  for (int y = 0; y < off.height(); ++y) {
    for (int x = 0; x < off.width(); ++x) differing += off.Pixel(x, y) != (background.At(x, y) & 0xFFFFFF);
  }
  EXPECT_EQ(differing, 0) << "the all-black state 0 bitmap must leave the unlit lens showing";

  harness.Set(0x145, 100);
  harness.Step();
  ASSERT_EQ(harness.Element(1).state, 1);
  const Image& lit = harness.Element(1).images.at(1);
  const Canvas on = RenderGauge(harness.gauge());
  for (int y = 0; y < on.height(); ++y) {
    for (int x = 0; x < on.width(); ++x) {
      const uint32_t expected = (lit.At(x, y) >> 24) ? lit.At(x, y) & 0xFFFFFF : background.At(x, y) & 0xFFFFFF;
      ASSERT_EQ(on.Pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_P(GaugeRender, ReadoutTextIsCentredInItsBox) {
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_NAVINF", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  harness.Set(0x2D, 274);
  harness.Set(0x6B, 88);
  harness.Step();
  const Canvas drawn = RenderGauge(harness.gauge());
  for (size_t index = 1; index <= 2; ++index) {
    const ElementState& element = harness.Element(index);
    const TextStyle& string = element.style;
    const uint32_t background = ((string.background_colour & 0xFF) << 16) |
                                (string.background_colour & 0xFF00) |
                                ((string.background_colour >> 16) & 0xFF);
    int left = string.width, right = -1, top = string.height, bottom = -1;
    for (int y = 0; y < string.height; ++y) {
      for (int x = 0; x < string.width; ++x) {
        if (drawn.Pixel(element.x + x, element.y + y) == background) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, 0) << "readout " << index << " shows no text \"" << harness.Element(index).text() << "\"";
    // Centred: the ink's margins left and right (and above and below) about equal.
    EXPECT_NEAR(left, string.width - 1 - right, 3) << "readout " << index;
    EXPECT_NEAR(top, string.height - 1 - bottom, 4) << "readout " << index;
    EXPECT_GT(right - left, string.width / 4) << "three digits fill a good part of the box";
  }
  // The texts differ, so the two boxes must too.
  EXPECT_STREQ(harness.Element(1).text(), "274");
  EXPECT_STREQ(harness.Element(2).text(), "088");
}

// Opaque pictures on whole pixels are copied rather than blended, and the panel's colour is
// not painted under gauges that cover themselves. Neither may change a pixel: each panel is
// drawn as it is and again with every picture marked as having transparency.
TEST(PanelRender, CopyingOpaquePicturesChangesNoPixel) {
  const struct {
    const char* what;
    const char* panel;
    bool hide_turbine_face;
  } cases[] = {
      {"gauges side by side",
       "gauge QZN_turb_temp 10 10\ngauge QZN_spoiler 300 20\ngauge wenso_trim_light 300 80\n", false},
      {"gauges over each other, one, two and three deep, and a box for a missing one",
       "gauge QZN_turb_temp 0 0\ngauge QZN_nozzle 100 50\ngauge QZN_spoiler 150 100\n"
       "gauge NOT_THERE 120 120 60 60\n", false},
      {"a canvas smaller than its gauges", "canvas 200 150\ngauge QZN_turb_temp 0 0\ngauge QZN_nozzle 100 50\n", false},
      {"a gauge whose face is hidden", "gauge QZN_turb_temp 10 10\ngauge QZN_nozzle 100 50\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    SourceError error;
    const auto layout = ParsePanel(c.panel, "test.panel", &error);
    ASSERT_TRUE(layout.has_value()) << error.message;
    PanelHost host;
    Panel panel(host, *layout, GAUGE_MODULE_DIR);
    host.StartAll();
    host.SetVariable(0x9B, 650 * 16384.0);
    host.Step();
    if (c.hide_turbine_face) {
      ElementState& face = panel.slots()[0].gauge->elements()[0];
      face.set_image_flags(face.image_flags() | kHiddenFlag);
    }
    const Canvas copied = RenderPanel(panel);
    for (const PanelSlot& slot : panel.slots()) {
      if (slot.gauge == nullptr) continue;
      for (ElementState& element : slot.gauge->elements()) {
        for (Image& image : element.images) image.opaque = false;
      }
    }
    const Canvas blended = RenderPanel(panel);
    EXPECT_EQ(FirstFrameDifference(blended, copied, {.channel = 0, .pixel_share = 0}), "");
  }
}

// Overlay labels go beside what they describe, never over it: with the lamps lit and every
// overlay on, no pixel inside a lamp, a readout or a mouse area differs from the panel drawn
// without overlays, but for the areas' own outlines. On the default panel every gauge is at
// its own size; the sample aircraft panel scales several, by whole and by other factors.
class OverlayLabels : public ::testing::TestWithParam<const char*> {};

TEST_P(OverlayLabels, LeaveLampsReadoutsAndAreasInSight) {
  SourceError error;
  const auto file =
      LoadAnyPanel((std::filesystem::path(GAUGE_SOURCE_DIR) / GetParam()).string(), "", &error, nullptr);
  ASSERT_TRUE(file.has_value()) << error.Text();
  PanelHost host;
  Panel panel(host, file->layout, GAUGE_MODULE_DIR);
  host.StartAll();
  for (uint32_t token : {0x145u, 0x3Du, 0x13Fu, 0x14Au}) host.SetVariable(token, 1);  // lamps on
  for (int update = 0; update < 4; ++update) host.Step();
  struct Part {
    std::string what;
    int x, y, width, height;  // panel pixels
    bool area = false;
  };
  std::vector<Part> parts;
  for (const PanelSlot& slot : panel.slots()) {
    ASSERT_NE(slot.gauge, nullptr) << slot.placement.module;
    const GaugeInstance& gauge = *slot.gauge;
    // A part's box on the panel, its edges scaled with the gauge's picture.
    const auto add = [&](std::string what, int x, int y, int width, int height, bool area = false) {
      const auto edge_x = [&](int e) { return core::ScaledEdge(e, gauge.drawn_width(), gauge.width()); };
      const auto edge_y = [&](int e) { return core::ScaledEdge(e, gauge.drawn_height(), gauge.height()); };
      const int left = static_cast<int>(edge_x(x)), top = static_cast<int>(edge_y(y));
      parts.push_back({gauge.name() + " " + what, gauge.panel_x() + left, gauge.panel_y() + top,
                       static_cast<int>(edge_x(x + width)) - left,
                       static_cast<int>(edge_y(y + height)) - top, area});
    };
    for (size_t i = 0; i < gauge.elements().size(); ++i) {
      const ElementState& element = gauge.elements()[i];
      if (element.kind() == kIcon && !element.images.empty()) {
        add("lamp " + std::to_string(i), element.x, element.y, element.images[0].width,
            element.images[0].height);
      } else if (element.kind() == kString && element.style.width > 0) {
        add("readout " + std::to_string(i), element.x, element.y, element.style.width,
            element.style.height);
      } else if (element.kind() == kString) {  // written anywhere on its picture
        add("readout " + std::to_string(i), 0, 0, gauge.width(), gauge.height());
      }
    }
    for (const MouseArea& area : gauge.active_areas()) {
      add("area " + std::to_string(area.child), area.x, area.y, area.width, area.height, true);
    }
  }
  ASSERT_GE(parts.size(), 20u);
  // The mouse overlay outlines each area on its edge pixels.
  const auto outline = [&](int x, int y) {
    for (const Part& part : parts) {
      if (!part.area) continue;
      const bool across = x >= part.x && x < part.x + part.width;
      const bool down = y >= part.y && y < part.y + part.height;
      if ((across && (y == part.y || y == part.y + part.height - 1)) ||
          (down && (x == part.x || x == part.x + part.width - 1))) {
        return true;
      }
    }
    return false;
  };
  const struct {
    const char* what;
    RenderOptions options;
  } cases[] = {
      {"mouse areas", {.mouse_overlay = true}},
      {"values", {.values_overlay = true}},
      {"every overlay", {.mouse_overlay = true, .calibration_overlay = true, .values_overlay = true}},
      {"every overlay at zoom 2",
       {.mouse_overlay = true, .calibration_overlay = true, .values_overlay = true, .scale = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenderOptions plain;
    plain.scale = c.options.scale;
    const Canvas without = RenderPanel(panel, plain);
    const Canvas with = RenderPanel(panel, c.options);
    const int zoom = c.options.scale;
    for (const Part& part : parts) {
      int hidden = 0;
      for (int y = part.y * zoom; y < (part.y + part.height) * zoom; ++y) {
        for (int x = part.x * zoom; x < (part.x + part.width) * zoom; ++x) {
          if (x >= with.width() || y >= with.height() || outline(x / zoom, y / zoom)) continue;
          hidden += with.Pixel(x, y) != without.Pixel(x, y);
        }
      }
      EXPECT_EQ(hidden, 0) << part.what << " at " << part.x << "," << part.y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, OverlayLabels,
                         ::testing::Values("panels/default.panel", "panels/sample_aircraft/panel.cfg"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("default") : std::string("sample_aircraft");
                         });

// A run draws every frame on one canvas and paints the panel's colour round the gauges only
// once. Whatever happens from frame to frame, each frame must equal one drawn afresh.
TEST(PanelRender, AFrameOnAReusedCanvasEqualsOneDrawnAfresh) {
  const char* const kOverlapping =
      "canvas 700 500\ngauge QZN_turb_temp 0 0\ngauge QZN_nozzle 100 50\ngauge QZN_spoiler 150 100\n"
      "gauge NOT_THERE 400 300 60 60\ngauge QORV_NAVINF 250 0\n";  // its mouse areas lie below it
  const char* const kApart = "canvas 700 500\ngauge QZN_nozzle 0 0\ngauge QZN_turb_temp 320 150\n";
  SourceError error;
  const auto overlapping = ParsePanel(kOverlapping, "overlapping.panel", &error);
  const auto apart = ParsePanel(kApart, "apart.panel", &error);
  ASSERT_TRUE(overlapping && apart) << error.message;
  PanelHost host;
  Panel first(host, *overlapping, GAUGE_MODULE_DIR);
  PanelHost other_host;
  Panel second(other_host, *apart, GAUGE_MODULE_DIR);
  host.StartAll();
  other_host.StartAll();
  ElementState& face = first.slots()[0].gauge->elements()[0];
  const uint32_t shown = face.image_flags();
  // Each step changes something, then a frame is drawn on the one canvas.
  const struct {
    const char* what;
    std::function<void()> change;
    const Panel* panel;
    RenderOptions options;
  } steps[] = {
      {"the first frame", [] {}, &first, {}},
      {"needles move", [&] { host.SetVariable(0x9B, 650 * 16384.0); host.Step(); }, &first, {}},
      {"a face is hidden", [&] { face.set_image_flags(shown | kHiddenFlag); }, &first, {}},
      {"and shown again", [&] { face.set_image_flags(shown); }, &first, {}},
      {"overlays on", [] {}, &first, {.mouse_overlay = true, .values_overlay = true}},
      {"overlays off", [] {}, &first, {}},
      {"another panel of the same size", [] {}, &second, {}},
      {"back to the first", [] {}, &first, {}},
      {"at twice the size", [] {}, &first, {.scale = 2}},
      {"twice the size, needles moved", [&] { host.SetVariable(0x9B, 200 * 16384.0); host.Step(); }, &first, {.scale = 2}},
  };
  Canvas reused;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    RenderPanelInto(reused, *step.panel, step.options);
    const Canvas fresh = RenderPanel(*step.panel, step.options);
    EXPECT_EQ(FirstFrameDifference(fresh, reused, {.channel = 0, .pixel_share = 0}), "");
  }
}

}  // namespace
}  // namespace bench::testing

namespace bench::testing {
namespace {

// ---------------------------------------------------------------------------------------
// What the overlays say, and where

// A value is labelled with the variable it really comes from: the nozzle's needle has a
// variable of its own (token 1) that its callback never reads; the callback looks up 0xF0.
TEST(OverlayText, AValueNamesTheVariableItComesFrom) {
  const struct {
    const char* gauge;
    Backend backend;
    uint32_t token;
    double raw;
    const char* said;
    const char* not_said;
  } cases[] = {
      {"QZN_nozzle", Backend::kNative, 0xF0, 8192, " from nozzle 50 % open via its callback", "blink"},
      {"QZN_nozzle", Backend::kWin32, 0xF0, 8192, " from nozzle 50 % open via its callback", "blink"},
      {"QZN_turb_temp", Backend::kNative, 0x9B, 650 * 16384.0, " from turbine 650 °C", "from its callback"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path module = ModulePath(c.gauge, c.backend);
    SCOPED_TRACE(module.string());
    if (!std::filesystem::exists(module)) continue;  // that build is not there
    PanelHost host;
    std::string error;
    GaugeInstance* gauge = host.Load(module, &error);
    ASSERT_NE(gauge, nullptr) << error;
    host.StartAll();
    host.SetVariable(c.token, c.raw);
    for (int update = 0; update < 3; ++update) host.Step();
    std::string label;
    for (const ElementState& element : gauge->elements()) {
      if (element.kind() == kNeedle) label = ValueLabel(element);
    }
    EXPECT_NE(label.find(c.said), std::string::npos) << label;
    EXPECT_EQ(label.find(c.not_said), std::string::npos) << label;
  }
}

// Cursors are named as the window's status line names them, from the one table.
TEST(OverlayText, CursorsAreNamedAsTheStatusLineNamesThem) {
  const struct {
    MouseArea area;
    const char* label;
  } cases[] = {
      {{.cursor = 5, .key_event = 0x10035}, "cursor 5 hand key 0x10035"},
      {{.cursor = 1, .handler = 0x1000}, "cursor 1 up handler"},
      {{.cursor = 0}, "cursor 0"},  // a code with no shape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AreaLabel(c.area), c.label);
    if (const char* name = CursorName(c.area.cursor)) {
      EXPECT_NE(DescribeArea(c.area).find(std::string("(") + name + ")"), std::string::npos);
    }
  }
}

// Labels crowding round one small control are pushed away from it; each is joined back to
// it. On white, every label's dark background is reached from the control through drawn
// pixels: those of labels beside it directly, the others along their lines.
TEST(OverlayText, ALabelPushedAwayIsJoinedToItsControl) {
  constexpr int kSize = 240;
  Canvas canvas(kSize, kSize);
  cairo_t* context = cairo_create(canvas.surface());
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_paint(context);
  constexpr double kControl = 117, kControlSize = 6;
  for (int i = 0; i < 14; ++i) {
    DrawOverlayLabel(context, kControl, kControl, kControlSize, kControlSize, "label " + std::to_string(i), 0.8,
                     0.2, 0.2);
  }
  cairo_destroy(context);
  cairo_surface_flush(canvas.surface());
  const auto white = [&](int x, int y) { return canvas.Pixel(x, y) == 0xFFFFFF; };
  // Reached: the control grown by the gap a label beside it keeps, then drawn pixels.
  std::vector<char> reached(kSize * kSize, 0);
  std::vector<std::pair<int, int>> stack;
  for (int y = kControl - 3; y < kControl + kControlSize + 3; ++y) {
    for (int x = kControl - 3; x < kControl + kControlSize + 3; ++x) stack.push_back({x, y});
  }
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x < 0 || y < 0 || x >= kSize || y >= kSize || reached[y * kSize + x]) continue;
    reached[y * kSize + x] = 1;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && !white(nx, ny)) stack.push_back({nx, ny});
      }
    }
  }
  int backgrounds = 0, cut_off = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint32_t pixel = canvas.Pixel(x, y);
      if (pixel != 0x404040 && pixel != 0x3F3F3F) continue;  // a label's background on white
      ++backgrounds;
      cut_off += !reached[y * kSize + x];
    }
  }
  EXPECT_GT(backgrounds, 14 * 100);
  EXPECT_EQ(cut_off, 0);
}

// The box of a gauge that failed sets its whole reason inside it, smaller when long, and
// breaks a path too long for a line after a '/'.
TEST(OverlayText, AFailedGaugesReasonIsSetIntoItsBox) {
  Canvas canvas(10, 10);
  cairo_t* context = cairo_create(canvas.surface());
  cairo_select_font_face(context, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  const std::string path = "/work/some/rather/long/folder/of/modules/QZN_nozzle_renamed.so";
  const struct {
    std::string text;
    double width, height;
    bool cut;
  } cases[] = {
      {"no module " + path + " (not built yet?)", 188, 60, false},
      {"the handler of mouse area 1 returned 1; handlers always return 0", 88, 80, false},
      {path, 40, 200, false},
      {std::string(400, 'x') + " and more words than any box this small could ever hold", 60, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const BoxText fitted = FitTextInBox(context, c.text, c.width, c.height, 9, 5);
    ASSERT_FALSE(fitted.lines.empty());
    EXPECT_LE(fitted.lines.size() * fitted.line_height, std::max(c.height, fitted.line_height));
    EXPECT_EQ(fitted.cut, c.cut);
    std::string joined;
    for (const std::string& line : fitted.lines) {
      cairo_set_font_size(context, fitted.font_size);
      cairo_text_extents_t extents;
      cairo_text_extents(context, line.c_str(), &extents);
      EXPECT_LE(extents.x_advance, c.width) << line;
      joined += line;
    }
    if (!c.cut) {
      std::string words = c.text;
      std::erase(words, ' ');
      std::erase(joined, ' ');
      EXPECT_EQ(joined, words);
    }
  }
  // A path breaks after one of its slashes.
  const BoxText path_lines = FitTextInBox(context, path, 90, 200, 9, 9);
  ASSERT_GT(path_lines.lines.size(), 1u);
  EXPECT_EQ(path_lines.lines[0].back(), '/') << path_lines.lines[0];
  cairo_destroy(context);
}

}  // namespace
}  // namespace bench::testing
