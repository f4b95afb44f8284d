// Checks of a gauge's records as the host read them into its own model, so that they hold
// for every back end: the element tree, the text styles and the mouse areas.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/gauge_harness.h"

namespace bench::testing {

// One element of an installed gauge, in tree order; its first image's size.
struct ElementRow {
  int depth;
  int32_t kind, resource_id;
  int32_t x, y, offset_x, offset_y;
  uint32_t image_flags;
  int image_width, image_height;  // strings have no image: 0 and 0
};

inline void ExpectElements(const GaugeInstance& gauge, const std::vector<ElementRow>& want) {
  ASSERT_EQ(gauge.elements().size(), want.size()) << "the element tree";
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "element " << i);
    const ElementState& got = gauge.elements()[i];
    EXPECT_EQ(got.depth, want[i].depth);
    EXPECT_EQ(got.kind(), want[i].kind);
    EXPECT_EQ(got.resource_id, want[i].resource_id);
    EXPECT_EQ(got.x, want[i].x);
    EXPECT_EQ(got.y, want[i].y);
    EXPECT_EQ(got.offset_x, want[i].offset_x);
    EXPECT_EQ(got.offset_y, want[i].offset_y);
    EXPECT_EQ(got.image_flags(), want[i].image_flags);
    if (want[i].kind == kString) {
      EXPECT_TRUE(got.images.empty());
    } else {
      ASSERT_FALSE(got.images.empty());
      EXPECT_EQ(got.images[0].width, want[i].image_width);
      EXPECT_EQ(got.images[0].height, want[i].image_height);
    }
  }
}

inline void ExpectTextStyle(const TextStyle& got, const TextStyle& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.text_colour, want.text_colour);
  EXPECT_EQ(got.background_colour, want.background_colour);
  EXPECT_EQ(got.highlight_colour, want.highlight_colour);
  EXPECT_EQ(got.font_face, want.font_face);
  EXPECT_EQ(got.font_weight, want.font_weight);
  EXPECT_EQ(got.charset, want.charset);
  EXPECT_EQ(got.format_flags, want.format_flags);
  EXPECT_EQ(got.max_chars, want.max_chars);
}

// One entry of a mouse list, as the host read it at InstallMouseRects.
struct AreaRow {
  int32_t kind, x, y, width, height, cursor;
  uint32_t help_id, event_flags, key_event;
  bool handler;
};

inline void ExpectMouseAreas(const GaugeInstance& gauge, const std::vector<AreaRow>& want) {
  ASSERT_EQ(gauge.mouse_areas().size(), want.size()) << "the mouse list";
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "mouse entry " << i);
    const MouseArea& got = gauge.mouse_areas()[i];
    EXPECT_EQ(got.kind, want[i].kind);
    EXPECT_EQ(got.x, want[i].x);
    EXPECT_EQ(got.y, want[i].y);
    EXPECT_EQ(got.width, want[i].width);
    EXPECT_EQ(got.height, want[i].height);
    EXPECT_EQ(got.cursor, want[i].cursor);
    EXPECT_EQ(got.help_id, want[i].help_id);
    EXPECT_EQ(got.event_flags, want[i].event_flags);
    EXPECT_EQ(got.key_event, want[i].key_event);
    EXPECT_EQ(got.handler != 0, want[i].handler);
    EXPECT_EQ(got.data, 0);
  }
}

}  // namespace bench::testing
