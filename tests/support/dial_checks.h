// Checks of the shape the three needle dials share: one face whose next list holds one
// needle, a single-entry failure list, a three-entry mouse list that takes no clicks, and the
// gauge routines with whatever a dial adds to initialize and update. ExpectDialShape holds
// for every back end; ExpectNativeDialRecords reads the native records themselves.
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
#include "tests/support/model_checks.h"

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

// Checks an installed dial's records, as the host read them, against `want`.
inline void ExpectDialShape(GaugeHarness& harness, const DialShape& want) {
  SCOPED_TRACE(want.name);
  const GaugeInstance& gauge = harness.gauge();
  EXPECT_EQ(gauge.name(), want.name);
  EXPECT_EQ(gauge.nominal_width(), want.nominal_width);
  EXPECT_EQ(gauge.width(), want.face_width);
  EXPECT_EQ(gauge.height(), want.face_height);
  // The face at (0,0), with the needle alone in its next list.
  ExpectElements(gauge, {
      {0, kStaticImage, want.face_bitmap, 0, 0, 0, 0, want.face_flags, want.face_width,
       want.face_height},
      {1, kNeedle, want.needle_bitmap, want.centre_x, want.centre_y, want.pivot_x, want.pivot_y,
       want.needle_flags, want.needle_width, want.needle_height},
  });
  if (gauge.elements().size() != 2) return;
  const ElementState& needle = gauge.elements()[1];
  EXPECT_EQ(needle.source().token, want.token);
  EXPECT_EQ(needle.reference_x, want.reference_x);
  EXPECT_EQ(needle.reference_y, want.reference_y);
  // The calibration table, in scale order.
  ASSERT_EQ(needle.calibration.size(), want.calibration.size());
  for (size_t i = 0; i < want.calibration.size(); ++i) {
    EXPECT_EQ(needle.calibration[i].x, want.calibration[i].x) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].y, want.calibration[i].y) << "entry " << i;
    EXPECT_EQ(needle.calibration[i].value, want.calibration[i].value) << "entry " << i;
  }
  // Parent with the dial's help id, end of parent, end of list; no child.
  EXPECT_TRUE(gauge.mouse_registered());
  ExpectMouseAreas(gauge, {
      {kMouseParent, 0, 0, 0, 0, -1, want.help_id, 0, 0, false},
      {kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0, false},
  });
}

// What the host's model leaves out, checked on the native module's own records: the links
// between the records, the failure list, the reserved fields and the host-owned bytes.
inline void ExpectNativeDialRecords(GaugeHarness& harness, const DialShape& want) {
  SCOPED_TRACE(want.name);
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, want.name);
  EXPECT_EQ(gauge.version, 0x262u);
  EXPECT_EQ(gauge.reserved, 0u);
  const ModuleLinkage& linkage = NativeLinkage(harness.gauge().module());
  EXPECT_EQ(linkage.identifier, 0x13u);
  EXPECT_EQ(Field(linkage.gauges[0]), &gauge) << "Linkage names the module's one gauge";
  EXPECT_EQ(Field(linkage.gauges[1]), nullptr);
  ASSERT_NE(Field(gauge.elements), nullptr);
  EXPECT_EQ(Field(gauge.elements[1]), nullptr) << "the element list holds the face alone";

  const ElementHeader& face = *gauge.elements[0];
  EXPECT_EQ(Field(face.gauge), &gauge);
  EXPECT_EQ(face.flags2, 0u);
  EXPECT_EQ(face.reserved, 0u);
  ASSERT_NE(Field(face.next), nullptr);
  EXPECT_EQ(Field(face.next[1]), nullptr) << "the face's next list holds the needle alone";
  ASSERT_EQ(harness.gauge().elements().size(), 2u);

  const ElementState& needle_state = harness.Element(1);
  ASSERT_EQ(needle_state.kind(), kNeedle);
  const NeedleElement& needle = needle_state.native<NeedleElement>();
  EXPECT_EQ(&needle.header, Field(face.next[0]));
  EXPECT_EQ(Field(needle.header.gauge), &gauge);
  EXPECT_EQ(Field(needle.header.next), nullptr);
  EXPECT_EQ(needle.header.flags2, 0u);
  EXPECT_EQ(needle.header.reserved, 0u);
  EXPECT_NE(Field(needle.callback), nullptr);

  // One failure entry and the all-zero terminator, on the needle and maybe on the face.
  const FailureRecord* failures = needle.header.failures;
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures[0].system, want.failure.system);
  EXPECT_EQ(failures[0].action, want.failure.action);
  EXPECT_EQ(failures[0].reserved, 0u);
  EXPECT_TRUE(AllZero(&failures[1], sizeof(FailureRecord)));
  EXPECT_EQ(Field(face.failures), want.face_has_failures ? failures : nullptr);

  // The calibration table's host-owned bytes are zero.
  ASSERT_EQ(needle.calibration_count, want.calibration.size());
  for (size_t i = 0; i < want.calibration.size(); ++i) {
    EXPECT_TRUE(AllZero(needle.calibration[i].host, sizeof needle.calibration[i].host))
        << "entry " << i;
  }
}

// Clicks anywhere on the face, its corners and its centre, reach nothing in the gauge.
inline void ExpectClicksDoNothing(GaugeHarness& harness) {
  const int w = harness.gauge().width();
  const int h = harness.gauge().height();
  const ElementState& needle = harness.Element(1);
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
      std::string text(call.operation);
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
