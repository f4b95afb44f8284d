// Checks of the shape the three needle dials share: one face whose next list holds one
// needle, a single-entry failure list, a three-entry mouse list that takes no clicks, and the
// gauge routines with whatever a dial adds to initialize and update.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {

struct CalibrationPoint {
  int32_t x, y;
  double value;
};

// What one dial's records hold.
struct DialShape {
  const char* name;
  int32_t nominal_width;
  // face
  int32_t face_bitmap;
  int face_width, face_height;
  uint32_t face_flags;
  bool face_has_failures;  // if so, it shares the needle's list
  // needle
  int32_t needle_bitmap;
  int needle_width, needle_height;
  int32_t centre_x, centre_y;
  int32_t pivot_x, pivot_y;
  uint32_t needle_flags;
  uint32_t token;
  int32_t reference_x, reference_y;
  FailureRecord failure;
  std::vector<CalibrationPoint> calibration;
  // mouse
  uint32_t help_id;
};

inline bool AllZero(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Checks every record of an installed dial against `want`.
inline void ExpectDialShape(GaugeHarness& harness, const DialShape& want) {
  SCOPED_TRACE(want.name);
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, want.name);
  EXPECT_EQ(gauge.version, 0x262u);
  EXPECT_EQ(gauge.reserved, 0u);
  EXPECT_EQ(gauge.nominal_width, want.nominal_width);
  const ModuleLinkage& linkage = NativeLinkage(harness.gauge().module());
  EXPECT_EQ(linkage.identifier, 0x13u);
  EXPECT_EQ(Field(linkage.gauges[0]), &gauge) << "Linkage names the module's one gauge";
  EXPECT_EQ(Field(linkage.gauges[1]), nullptr);
  ASSERT_NE(Field(gauge.elements), nullptr);
  EXPECT_EQ(Field(gauge.elements[1]), nullptr) << "the element list holds the face alone";

  // The face: the root, at (0,0), with the needle alone in its next list.
  const ElementHeader& face = *gauge.elements[0];
  EXPECT_EQ(face.kind, kStaticImage);
  EXPECT_EQ(face.resource_id, want.face_bitmap);
  EXPECT_EQ(face.x, 0);
  EXPECT_EQ(face.y, 0);
  EXPECT_EQ(face.offset_x, 0);
  EXPECT_EQ(face.offset_y, 0);
  EXPECT_EQ(Field(face.gauge), &gauge);
  EXPECT_EQ(face.image_flags, want.face_flags);
  EXPECT_EQ(face.flags2, 0u);
  EXPECT_EQ(face.reserved, 0u);
  EXPECT_EQ(harness.gauge().width(), want.face_width);
  EXPECT_EQ(harness.gauge().height(), want.face_height);
  ASSERT_NE(Field(face.next), nullptr);
  EXPECT_EQ(Field(face.next[1]), nullptr) << "the face's next list holds the needle alone";
  ASSERT_EQ(harness.gauge().elements().size(), 2u);

  // The needle.
  const ElementState& needle_state = harness.Element(1);
  ASSERT_EQ(needle_state.kind(), kNeedle);
  const NeedleElement& needle = needle_state.native<NeedleElement>();
  EXPECT_EQ(&needle.header, Field(face.next[0]));
  EXPECT_EQ(needle.header.resource_id, want.needle_bitmap);
  EXPECT_EQ(needle.header.x, want.centre_x);
  EXPECT_EQ(needle.header.y, want.centre_y);
  EXPECT_EQ(needle.header.offset_x, want.pivot_x);
  EXPECT_EQ(needle.header.offset_y, want.pivot_y);
  EXPECT_EQ(Field(needle.header.gauge), &gauge);
  EXPECT_EQ(Field(needle.header.next), nullptr);
  EXPECT_EQ(needle.header.image_flags, want.needle_flags);
  EXPECT_EQ(needle.header.flags2, 0u);
  EXPECT_EQ(needle.header.reserved, 0u);
  EXPECT_EQ(needle.source.token, want.token);
  EXPECT_NE(Field(needle.callback), nullptr);
  EXPECT_EQ(needle.reference_x, want.reference_x);
  EXPECT_EQ(needle.reference_y, want.reference_y);
  ASSERT_EQ(needle_state.images.size(), 1u);
  EXPECT_EQ(needle_state.images[0].width, want.needle_width);
  EXPECT_EQ(needle_state.images[0].height, want.needle_height);

  // One failure entry and the all-zero terminator, on the needle and maybe on the face.
  const FailureRecord* failures = needle.header.failures;
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures[0].system, want.failure.system);
  EXPECT_EQ(failures[0].action, want.failure.action);
  EXPECT_EQ(failures[0].reserved, 0u);
  EXPECT_TRUE(AllZero(&failures[1], sizeof(FailureRecord)));
  EXPECT_EQ(Field(face.failures), want.face_has_failures ? failures : nullptr);

  // The calibration table, in scale order, host-owned bytes zero.
  ASSERT_EQ(needle.calibration_count, want.calibration.size());
  for (size_t i = 0; i < want.calibration.size(); ++i) {
    EXPECT_EQ(needle.calibration[i].x, want.calibration[i].x) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].y, want.calibration[i].y) << "entry " << i;
    EXPECT_EQ(Field(needle.calibration[i].value), want.calibration[i].value) << "entry " << i;
    EXPECT_TRUE(AllZero(needle.calibration[i].host, sizeof needle.calibration[i].host))
        << "entry " << i;
  }

  // Parent with the dial's help id, end of parent, end of list; no child.
  const MouseRect* mouse = NativeMouseList(harness.gauge());
  ASSERT_NE(mouse, nullptr) << "install did not hand over the mouse list";
  EXPECT_TRUE(harness.gauge().mouse_registered());
  const int32_t kinds[] = {kMouseParent, kMouseEndOfParent, kMouseEndOfList};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const MouseRect& rect = mouse[i];
    EXPECT_EQ(rect.kind, kinds[i]) << "mouse entry " << i;
    EXPECT_EQ(rect.x, 0) << "mouse entry " << i;
    EXPECT_EQ(rect.y, 0) << "mouse entry " << i;
    EXPECT_EQ(rect.width, 0) << "mouse entry " << i;
    EXPECT_EQ(rect.height, 0) << "mouse entry " << i;
    EXPECT_EQ(rect.cursor, -1) << "mouse entry " << i;
    EXPECT_EQ(rect.help_id, i == 0 ? want.help_id : 0u) << "mouse entry " << i;
    EXPECT_EQ(rect.event_flags, 0u) << "mouse entry " << i;
    EXPECT_EQ(rect.key_event, 0u) << "mouse entry " << i;
    EXPECT_EQ(Field(rect.handler), nullptr) << "mouse entry " << i;
    EXPECT_EQ(rect.data, 0) << "mouse entry " << i;
  }
}

// Clicks anywhere on the face, its corners and its centre, reach nothing in the gauge.
inline void ExpectClicksDoNothing(GaugeHarness& harness) {
  const int w = harness.gauge().width();
  const int h = harness.gauge().height();
  const ElementHeader& needle = harness.Element(1).native<ElementHeader>();
  const std::pair<int, int> points[] = {
      {0, 0}, {w - 1, h - 1}, {w / 2, h / 2}, {needle.x, needle.y}};
  harness.host().ClearCalls();
  harness.host().ClearKeyEvents();
  for (const auto& [x, y] : points) {
    const ClickResult result = harness.Click(x, y);
    EXPECT_FALSE(result.hit) << x << "," << y;
    EXPECT_FALSE(result.called_handler) << x << "," << y;
  }
  EXPECT_TRUE(harness.host().calls().empty()) << "a click called into the gauge";
  EXPECT_TRUE(harness.host().key_events().empty()) << "a click sent a key event";
}

// The calls each routine of a loaded, not yet installed gauge makes, in lifecycle order;
// variable operations carry their token ("LookupVariable 0x87").
using RoutineCalls = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline RoutineCalls CallsOfEachRoutine(GaugeHarness& harness) {
  PanelHost& host = harness.host();
  GaugeInstance& gauge = harness.gauge();
  const std::pair<const char*, std::function<void()>> routines[] = {
      {"install", [&] { host.Install(gauge, 0); }},
      {"initialize", [&] { host.Initialize(gauge); }},
      {"query", [&] { host.Query(gauge); }},
      {"update", [&] { host.Update(gauge); }},
      {"generate", [&] { host.Generate(gauge, 0); }},
      {"draw", [&] { host.Draw(gauge); }},
      {"kill", [&] { host.Kill(gauge); }},
  };
  RoutineCalls result;
  for (const auto& [name, run] : routines) {
    host.ClearCalls();
    run();
    std::vector<std::string> names;
    for (const CallRecord& call : host.calls()) {
      std::string text = call.operation;
      if (text == "InitializeVariable" || text == "LookupVariable") {
        text += " " + common::Hex(call.argument);
      }
      names.push_back(text);
    }
    result.emplace_back(name, std::move(names));
  }
  return result;
}

}  // namespace bench::testing
