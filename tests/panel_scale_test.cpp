// Gauges laid out at a panel configuration's sizes: the scaled picture, its mouse areas and
// the clicks that reach them, and the window's background drawn under the gauges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "bench/gauge_box.h"
#include "bench/panel_check.h"
#include "bench/panel_file.h"
#include "bench/render.h"
#include "bench/run.h"

namespace bench {
namespace {

const std::filesystem::path kModules = GAUGE_MODULE_DIR;

bool Built(const char* gauge) { return std::filesystem::exists(kModules / (std::string(gauge) + ".so")); }

// One gauge of the module folder at (x, y), drawn `width` x `height` (0: its own, or in
// proportion) as a panel configuration places it.
PanelLayout OneGauge(const std::string& gauge, int x, int y, int width, int height) {
  PanelLayout layout;
  layout.file = "scaled.cfg";
  layout.gauges.push_back({.module = gauge, .x = x, .y = y, .line = 1, .width = width,
                           .height = height, .scales = true});
  return layout;
}

TEST(PanelScale, AWidthAloneKeepsTheGaugesProportions) {
  struct Case {
    const char* gauge;
    int width, height;                  // as configured
    int drawn_width, drawn_height;
  };
  const Case cases[] = {
      {"QORV_NAVINF", 555, 0, 555, 112},    // 405 x 82 at 1.37: 112.37 rounds down
      {"QORV_NAVINF", 203, 0, 203, 41},     // about half
      {"QZN_turb_temp", 141, 0, 141, 141},  // 283 x 284: 141.50 rounds down...
      {"QZN_turb_temp", 142, 0, 142, 143},  // ... and 142.50 up
      {"QORV_NAVINF", 600, 100, 600, 100},  // both given: each side its own factor
      // Neither: the gauge's nominal width, its height in proportion, as the simulator has it.
      {"QORV_NAVINF", 0, 0, 160, 32},       // 405 x 82, nominal width 160: 32.39
      {"QORV_CHKLST", 0, 0, 100, 47},       // 300 x 140, nominal width 100: 46.67
      {"RADALT_CALLS", 0, 0, 100, 100},     // 20 x 20, nominal width 100: five times
      {"QZN_spoiler", 0, 0, 50, 50},        // its nominal width is its own
      {"QORV_CHKLST", 300, 0, 300, 140},    // its own width given: its own size
  };
  for (const Case& c : cases) {
    if (!Built(c.gauge)) GTEST_SKIP() << c.gauge << " is not built";
    SCOPED_TRACE(::testing::Message() << c.gauge << " at " << c.width << " x " << c.height);
    PanelHost host;
    Panel panel(host, OneGauge(c.gauge, 5, 5, c.width, c.height), kModules);
    host.StartAll();
    const PanelSlot& slot = panel.slots()[0];
    ASSERT_NE(slot.gauge, nullptr) << slot.error;
    EXPECT_EQ(slot.width(), c.drawn_width);
    EXPECT_EQ(slot.height(), c.drawn_height);
    const PanelBox box = PictureBox(*slot.gauge);
    EXPECT_EQ(box.width, c.drawn_width);
    EXPECT_EQ(box.height, c.drawn_height);
    // The picture covers exactly its box: a render shows it to the last pixel and no further.
    const Canvas canvas = RenderPanel(panel);
    ASSERT_GE(canvas.width(), 5 + c.drawn_width + 1);
    ASSERT_GE(canvas.height(), 5 + c.drawn_height + 1);
    const uint32_t panel_colour = canvas.Pixel(0, 0);
    EXPECT_EQ(canvas.Pixel(5 + c.drawn_width, 5 + c.drawn_height / 2), panel_colour);
    EXPECT_EQ(canvas.Pixel(5 + c.drawn_width / 2, 5 + c.drawn_height), panel_colour);
  }
}

// The navigation display's areas lie below and beside its strip; at any scale each must be
// where its box is drawn, clicks at its first and last pixels reaching it and the next pixel
// not, and the key buttons that meet in the gauge must meet on the panel.
TEST(PanelScale, AreasFollowTheScaledPictureAndClicksMapBackToGaugePixels) {
  if (!Built("QORV_NAVINF")) GTEST_SKIP() << "QORV_NAVINF is not built";
  struct Case {
    int width, height;
  };
  const Case cases[] = {{555, 0}, {203, 0}, {810, 164}, {600, 100}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "drawn at " << c.width << " x " << c.height);
    PanelHost host;
    Panel panel(host, OneGauge("QORV_NAVINF", 10, 20, c.width, c.height), kModules);
    host.StartAll();
    const GaugeInstance* gauge = panel.slots()[0].gauge;
    ASSERT_NE(gauge, nullptr) << panel.slots()[0].error;
    const std::span<const MouseArea> areas = gauge->active_areas();
    ASSERT_EQ(areas.size(), 7u);
    std::vector<PanelBox> boxes;
    for (const MouseArea& area : areas) {
      SCOPED_TRACE(::testing::Message() << "area " << area.child);
      const PanelBox box = AreaBox(*gauge, area);
      boxes.push_back(box);
      ASSERT_GT(box.width, 0);
      ASSERT_GT(box.height, 0);
      const auto child_at = [&](int x, int y) {
        const PanelHit hit = host.HitPanel(x, y);
        if (hit.area == nullptr) return 0;
        // The gauge pixel the click reaches lies inside the area it reached.
        EXPECT_TRUE(core::AreaHolds(hit.area->x, hit.area->y, hit.area->width, hit.area->height,
                                    hit.x, hit.y))
            << "(" << x << "," << y << ") reached gauge pixel (" << hit.x << "," << hit.y << ")";
        return hit.area->child;
      };
      const int left = box.x, top = box.y;
      const int last_x = box.x + box.width - 1, last_y = box.y + box.height - 1;
      EXPECT_EQ(child_at(left, top), area.child) << "left edge";
      EXPECT_EQ(child_at(last_x, last_y), area.child) << "last pixel inside";
      EXPECT_NE(child_at(last_x + 1, top), area.child) << "first pixel right of it";
      EXPECT_NE(child_at(left, last_y + 1), area.child) << "first pixel below it";
      EXPECT_NE(child_at(left - 1, top), area.child) << "last pixel left of it";
    }
    // Areas 3 and 4, and 5 and 6, meet in the gauge's own pixels.
    EXPECT_EQ(boxes[2].x + boxes[2].width, boxes[3].x);
    EXPECT_EQ(boxes[4].x + boxes[4].width, boxes[5].x);
    // The picture takes clicks up to its drawn edge (its top row has no area).
    const PanelBox picture = PictureBox(*gauge);
    EXPECT_EQ(host.HitPanel(picture.x + picture.width - 1, picture.y).gauge, gauge);
    EXPECT_EQ(host.HitPanel(picture.x + picture.width, picture.y).gauge, nullptr);
    EXPECT_EQ(host.HitPanel(picture.x, picture.y - 1).gauge, nullptr);
  }
}

// report --panel checks the areas where the scaled gauge puts them: at half size the
// navigation display's buttons fit a window its own size leaves them outside of.
TEST(PanelScale, ReportChecksTheScaledAreasAgainstTheWindow) {
  if (!Built("QORV_NAVINF")) GTEST_SKIP() << "QORV_NAVINF is not built";
  struct Case {
    int width;              // as configured; 0: none, so its nominal 160
    size_t areas_outside;   // of its seven; the seventh lies beside the strip
  };
  // The buttons end 380 and 400 gauge pixels down; the 500 x 250 window, 240 below the gauge.
  const Case cases[] = {{405, 6}, {250, 2}, {203, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width);
    PanelLayout layout = OneGauge("QORV_NAVINF", 10, 10, c.width, 0);
    layout.width = 500;
    layout.height = 250;
    PanelHost host;
    Panel panel(host, layout, kModules);
    host.StartAll();
    size_t outside = 0;
    for (const std::string& problem : CheckPanel(panel, layout, kModules)) {
      EXPECT_NE(problem.find("a click cannot reach it"), std::string::npos) << problem;
      ++outside;
    }
    EXPECT_EQ(outside, c.areas_outside);
  }
}

// A 24-bit BMP whose left half is `left` and right half `right` (0xRRGGBB).
std::string TwoColourBmp(int width, int height, uint32_t left, uint32_t right) {
  const int stride = (width * 3 + 3) & ~3;
  std::string bytes(54 + static_cast<size_t>(stride) * height, '\0');
  const auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<uint32_t>(bytes.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = 24;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t colour = x < width / 2 ? left : right;
      const size_t at = 54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
      bytes[at] = static_cast<char>(colour & 0xFF);
      bytes[at + 1] = static_cast<char>((colour >> 8) & 0xFF);
      bytes[at + 2] = static_cast<char>((colour >> 16) & 0xFF);
    }
  }
  return bytes;
}

class PanelBackdrop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* gauge : {"QZN_spoiler", "wenso_trim_light"}) {
      if (!Built(gauge)) GTEST_SKIP() << gauge << " is not built";
    }
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("panel_backdrop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The render of a window holding the spoiler light, doubled, and the trim lamps.
  Canvas Render(const std::string& window_lines) {
    const std::string path = (folder_ / "panel.cfg").string();
    std::ofstream(path) << "[Window00]\n" << window_lines
                        << "gauge00=QZN_spoiler, 10, 10, 100\ngauge01=wenso_trim_light, 200, 10\n";
    SourceError error;
    const auto file = LoadAnyPanel(path, "", &error, nullptr);
    EXPECT_TRUE(file) << error.Text();
    if (!file) return {};
    PanelHost host;
    Panel panel(host, file->layout, kModules);
    host.StartAll();
    host.Step();
    return RenderPanel(panel);
  }
  std::filesystem::path folder_;
};

TEST_F(PanelBackdrop, TheBackgroundShowsBetweenGaugesStretchedToTheWindow) {
  constexpr uint32_t kLeft = 0x336699, kRight = 0xCC8844;
  std::ofstream(folder_ / "main.bmp", std::ios::binary) << TwoColourBmp(20, 15, kLeft, kRight);
  const Canvas drawn = Render("file=main.bmp\nsize_mm=400, 300\n");
  ASSERT_TRUE(drawn.valid());
  ASSERT_EQ(drawn.width(), 400);
  ASSERT_EQ(drawn.height(), 300);
  EXPECT_EQ(drawn.Pixel(150, 50), kLeft) << "between the two gauges";
  EXPECT_EQ(drawn.Pixel(110, 50), kLeft) << "right beside the doubled spoiler light";
  EXPECT_EQ(drawn.Pixel(350, 250), kRight) << "the background's right half, stretched";
  EXPECT_NE(drawn.Pixel(109, 50), kLeft) << "the spoiler light's last column";
  // Without a background the gauges stand on the panel's colour.
  const Canvas plain = Render("size_mm=400, 300\n");
  ASSERT_TRUE(plain.valid());
  EXPECT_NE(plain.Pixel(150, 50), kLeft);
  EXPECT_EQ(plain.Pixel(150, 50), plain.Pixel(350, 250));
  EXPECT_EQ(plain.Pixel(109, 50), drawn.Pixel(109, 50)) << "the gauge is drawn the same on either";
}

// A scenario's clicks are in panel pixels: through the doubled-and-more navigation display
// they reach the key button drawn there, whose handler sends its key event.
TEST(PanelScaleRun, AClickOnAScaledButtonReachesItsHandler) {
  if (!Built("QORV_NAVINF")) GTEST_SKIP() << "QORV_NAVINF is not built";
  // At (10,10) drawn 555 wide (and 112 high), button 3 (40,340 30x40 in the gauge's pixels)
  // stands at panel (64,474) to (104,528); button 4 begins at x 105.
  const char* text =
      "rate 4\nend 1.5\n"
      "at 0 click 64 474\n"      // button 3's top-left pixel
      "at 0.25 click 104 528\n"  // its last pixel
      "at 0.5 click 105 474\n"   // button 4's first
      "at 0.75 click 63 474\n"   // left of button 3: nothing
      "at 1 click 64 529\n";     // below it: nothing
  SourceError error;
  const auto scenario = ParseScenario(text, "scaled.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  PanelHost host;
  Panel panel(host, OneGauge("QORV_NAVINF", 10, 10, 555, 0), kModules);
  std::vector<std::string> lines;
  RunOptions options;
  options.on_trace_line = [&](const std::string& line) {
    if (line.find("\"clicks\"") != std::string::npos) lines.push_back(line);
  };
  PanelRun run(panel, *scenario, std::move(options));
  std::string failure;
  ASSERT_TRUE(run.RunAll(&failure)) << failure;
  const char* expected[] = {
      R"("area":3}],"keys":["0x1007E"])",
      R"("area":3}],"keys":["0x1007E"])",
      R"("area":4}],"keys":["0x1007F"])",
      R"("clicks":[{"x":63,"y":474,"gauge":"","area":0}])",
      R"("clicks":[{"x":64,"y":529,"gauge":"","area":0}])",
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i].substr(0, 200);
    if (i >= 3) {
      EXPECT_EQ(lines[i].find("\"keys\""), std::string::npos) << lines[i].substr(0, 200);
    }
  }
  EXPECT_EQ(run.warnings().size(), 2u) << "the two clicks beside the button hit no gauge";
}

}  // namespace
}  // namespace bench
