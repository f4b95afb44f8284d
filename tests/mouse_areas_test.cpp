// The one hit test: where a point falls in a mouse list, and which gauge of a panel takes a
// pixel. Clicks, the window's hover and the cross-check host all ask it.
#include <gtest/gtest.h>

#include <climits>

#include "core/mouse_areas.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

struct Entry {
  int32_t kind, x, y, width, height;
};

TEST(MouseHitTest, TheFirstChildBeforeTheEndTakesThePoint) {
  const Entry list[] = {
      {kMouseParent, 0, 0, 100, 100},
      {kMouseChild, 10, 10, 20, 20},   // child 1: x and y 10..29
      {kMouseParent, 0, 0, 100, 100},  // groups only; not counted
      {kMouseChild, 15, 15, 20, 20},   // child 2: 15..34, under child 1 where they overlap
      {kMouseEndOfParent, 0, 0, 0, 0},
      {kMouseChild, 0, 0, 100, 100},   // past the end: never reached
  };
  const struct {
    int64_t x, y;
    int child;
  } cases[] = {
      {10, 10, 1},  // the left and top edges are inside
      {29, 29, 1},  // the last pixel inside
      {30, 29, 2},  // the first pixel right of child 1 is child 2's
      {34, 34, 2},
      {35, 34, 0},  // the first pixel outside child 2
      {9, 10, 0},
      {50, 50, 0},  // only the parent and the entry past the end hold it
  };
  for (const auto& c : cases) {
    const auto hit = core::ChildAt(list, std::size(list), c.x, c.y);
    EXPECT_EQ(hit.child, c.child) << c.x << "," << c.y;
    EXPECT_EQ(hit.entry != nullptr, c.child != 0) << c.x << "," << c.y;
  }
}

TEST(MouseHitTest, BoxesAtTheCoordinateLimitsDoNotWrap) {
  // In 32 bits x + width wraps negative, and the area would hold nothing (or everything).
  const Entry list[] = {{kMouseChild, INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX},
                        {kMouseEndOfList, 0, 0, 0, 0}};
  // x runs from INT32_MAX - 1 past INT32_MAX; y from INT32_MIN to -2.
  EXPECT_EQ(core::ChildAt(list, 2, int64_t{INT32_MAX} + 100, -2).child, 1);
  EXPECT_EQ(core::ChildAt(list, 2, INT32_MAX - 2, -2).child, 0);
  EXPECT_EQ(core::ChildAt(list, 2, int64_t{INT32_MAX} + 100, -1).child, 0);
}

TEST(PanelHitTest, TheTopGaugeTakesThePixelAndItsPictureHidesWhatLiesBelow) {
  PanelHost host;
  std::string error;
  // The spoiler (a 50 x 50 picture, one area over pixels 0..48) stands on the turbine dial.
  GaugeInstance* dial = host.Load(ModulePath("QZN_turb_temp"), &error, 0, 0);
  ASSERT_NE(dial, nullptr) << error;
  GaugeInstance* spoiler = host.Load(ModulePath("QZN_spoiler"), &error, 10, 10);
  ASSERT_NE(spoiler, nullptr) << error;
  host.StartAll();
  const struct {
    int x, y;
    const GaugeInstance* gauge;
    int area;
  } cases[] = {
      {10, 10, spoiler, 1},  // the area's top-left pixel
      {58, 58, spoiler, 1},  // its last pixel
      {59, 59, spoiler, 0},  // the spoiler's picture, no area: the dial below does not get it
      {60, 60, dial, 0},     // just off the spoiler
      {9, 9, dial, 0},
      {-1, 0, nullptr, 0},
      {INT_MIN, INT_MIN, nullptr, 0},
  };
  for (const auto& c : cases) {
    const PanelHit hit = host.HitPanel(c.x, c.y);
    EXPECT_EQ(hit.gauge, c.gauge) << c.x << "," << c.y;
    EXPECT_EQ(hit.area != nullptr ? hit.area->child : 0, c.area) << c.x << "," << c.y;
    // A click lands where the hover said it would.
    const ClickResult click = host.ClickPanel(c.x, c.y);
    EXPECT_EQ(click.gauge, c.gauge) << c.x << "," << c.y;
    EXPECT_EQ(click.child, c.area) << c.x << "," << c.y;
  }
  // A killed spoiler has neither areas nor a picture: the dial below takes its pixels.
  host.Kill(*spoiler);
  EXPECT_TRUE(spoiler->active_areas().empty());
  const PanelHit hit = host.HitPanel(10, 10);
  EXPECT_EQ(hit.gauge, dial);
  EXPECT_EQ(hit.area, nullptr);
  host.KillAll();
}

}  // namespace
}  // namespace bench::testing
