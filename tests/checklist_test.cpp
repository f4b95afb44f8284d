// QORV_CHKLST: the spoken checklist, driven as a pilot drives it: clicks on the four buttons
// of the plate and host updates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

constexpr int kTitleLength = 20;

// The four buttons of the plate, as the mouse list places them.
struct Box {
  const char* name;
  int x, y, width, height;
};
constexpr Box kPreviousPage{"SELECTOR minus", 60, 90, 31, 22};
constexpr Box kNextPage{"SELECTOR plus", 128, 90, 31, 24};
constexpr Box kPreviousItem{"PLAY minus", 229, 32, 31, 24};
constexpr Box kNextItem{"PLAY plus", 230, 77, 31, 24};
constexpr const Box* kButtons[] = {&kPreviousPage, &kNextPage, &kPreviousItem, &kNextItem};

const char* const kTitles[] = {
    "Before Start        ", "Cleared for Start   ", "After Start         ",
    "Before Take Off     ", "Cleared for Take Off", "After Take Off      ",
    "Descent-Approach    ", "Landing             ", "Shutdown            ",
    "Secure              ",
};

class ChecklistGauge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
  }
  void TearDown() override { EXPECT_EQ(harness.Violations(), ""); }

  ElementState& Title() { return harness.Element(1); }
  std::string TitleText() { return Title().text(); }

  // A press in the middle of a button, which must reach its handler.
  void Press(const Box& button) {
    const ClickResult result =
        harness.Click(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(result.called_handler) << button.name << " did not reach its handler";
  }
  void Press(const Box& button, int times) {
    for (int i = 0; i < times; ++i) Press(button);
  }
  // Pages forward from wherever the gauge is until the title reads `page`'s.
  void GoToPage(int page) {
    for (int i = 0; i < 10 && TitleText() != kTitles[page - 1]; ++i) {
      Press(kNextPage);
      harness.Step();
    }
    ASSERT_EQ(TitleText(), kTitles[page - 1]);
  }

  GaugeHarness harness = GaugeHarness::ForGauge("QORV_CHKLST");
};

// ---------------------------------------------------------------------------------------
// Records

TEST_F(ChecklistGauge, HeaderAndPlateHoldTheirValues) {
  const GaugeHeader& gauge = harness.gauge().header();
  EXPECT_STREQ(gauge.name, "QORV_CHKLST");
  EXPECT_EQ(gauge.version, 0x262u);
  EXPECT_EQ(gauge.nominal_width, 100);
  EXPECT_EQ(gauge.reserved, 0u);
  ASSERT_NE(gauge.elements, nullptr);
  EXPECT_EQ(gauge.elements[1], nullptr) << "the element list holds the plate only";

  const ElementHeader& plate = *gauge.elements[0];
  EXPECT_EQ(plate.kind, kStaticImage);
  EXPECT_EQ(plate.resource_id, 255);
  EXPECT_EQ(plate.x, 0);
  EXPECT_EQ(plate.y, 0);
  EXPECT_EQ(plate.offset_x, 0);
  EXPECT_EQ(plate.offset_y, 0);
  EXPECT_EQ(plate.gauge, &gauge);
  EXPECT_EQ(plate.image_flags, 0x1u);
  EXPECT_EQ(plate.flags2, 0u);
  EXPECT_EQ(plate.reserved, 0u);
  ASSERT_NE(plate.next, nullptr);
  EXPECT_EQ(plate.next[0], Title().record);
  EXPECT_EQ(plate.next[1], nullptr);
  EXPECT_EQ(harness.gauge().width(), 300);
  EXPECT_EQ(harness.gauge().height(), 140);

  // One failure record and its terminator, one list for both elements.
  ASSERT_NE(plate.failures, nullptr);
  EXPECT_EQ(Title().record->failures, plate.failures) << "the two elements share one list";
  EXPECT_EQ(plate.failures[0].system, 1u);
  EXPECT_EQ(plate.failures[0].action, 2u);
  EXPECT_EQ(plate.failures[0].reserved, 0u);
  const FailureRecord end{};
  EXPECT_EQ(std::memcmp(&plate.failures[1], &end, sizeof end), 0);
}

TEST_F(ChecklistGauge, TitleElementHoldsItsValues) {
  const StringElement& title = Title().string();
  EXPECT_EQ(title.header.kind, kString);
  EXPECT_EQ(title.header.resource_id, -1);
  EXPECT_EQ(title.header.x, 31);
  EXPECT_EQ(title.header.y, 54);
  EXPECT_EQ(title.header.offset_x, 0);
  EXPECT_EQ(title.header.offset_y, 0);
  EXPECT_EQ(title.header.gauge, &harness.gauge().header());
  EXPECT_EQ(title.header.next, nullptr);
  EXPECT_EQ(title.header.image_flags, 0x6u);
  EXPECT_EQ(title.header.flags2, 0u);
  EXPECT_EQ(title.header.reserved, 0u);
  const uint32_t tokens[] = {0, 0, 1};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(title.sources[s].token, tokens[s]) << "source " << s;
    EXPECT_EQ(title.source_callbacks[s], nullptr) << "source " << s;
  }
  EXPECT_NE(title.value_callback, nullptr);
  EXPECT_EQ(title.width, 160);
  EXPECT_EQ(title.height, 20);
  EXPECT_EQ(title.text_colour, 0x00DEDEDEu);
  EXPECT_EQ(title.background_colour, 0x00080808u);
  EXPECT_EQ(title.highlight_colour, 0x005C5C5Cu);
  const char face[32] = "Courier New";
  EXPECT_EQ(std::memcmp(title.font_face, face, sizeof face), 0) << "the face is NUL-padded";
  EXPECT_EQ(title.font_weight, 700);
  EXPECT_EQ(title.charset, 1);
  EXPECT_EQ(title.format_flags, 0x25u);
  EXPECT_EQ(title.max_chars, kTitleLength);
}

TEST_F(ChecklistGauge, MouseListIsTheSevenEntriesInOrder) {
  const MouseRect* mouse = harness.gauge().mouse_list();
  ASSERT_NE(mouse, nullptr);
  EXPECT_TRUE(harness.gauge().mouse_registered());
  struct Expected {
    int32_t kind, x, y, width, height, cursor;
    uint32_t flags;
    bool handler;
  };
  const Expected expected[] = {
      {kMouseParent, 0, 0, 0, 0, -1, 0, false},
      {kMouseChild, 60, 90, 31, 22, 2, 0x20000000, true},
      {kMouseChild, 128, 90, 31, 24, 1, 0x20000000, true},
      {kMouseChild, 229, 32, 31, 24, 2, 0x20000000, true},
      {kMouseChild, 230, 77, 31, 24, 1, 0x20000000, true},
      {kMouseEndOfParent, 0, 0, 0, 0, -1, 0, false},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, false},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const MouseRect& rect = mouse[i];
    const Expected& want = expected[i];
    EXPECT_EQ(rect.kind, want.kind) << "entry " << i + 1;
    EXPECT_EQ(rect.x, want.x) << "entry " << i + 1;
    EXPECT_EQ(rect.y, want.y) << "entry " << i + 1;
    EXPECT_EQ(rect.width, want.width) << "entry " << i + 1;
    EXPECT_EQ(rect.height, want.height) << "entry " << i + 1;
    EXPECT_EQ(rect.cursor, want.cursor) << "entry " << i + 1;
    EXPECT_EQ(rect.help_id, 0u) << "entry " << i + 1;
    EXPECT_EQ(rect.event_flags, want.flags) << "entry " << i + 1;
    EXPECT_EQ(rect.key_event, 0u) << "entry " << i + 1;
    EXPECT_EQ(rect.handler != nullptr, want.handler) << "entry " << i + 1;
    EXPECT_EQ(rect.data, 0) << "entry " << i + 1;
  }
  // Four different handlers; what each does is shown by the click tests.
  for (int a = 1; a <= 4; ++a) {
    for (int b = a + 1; b <= 4; ++b) EXPECT_NE(mouse[a].handler, mouse[b].handler);
  }
}

// ---------------------------------------------------------------------------------------
// Clicks

// Each box is half-open: its left and top edges and its last pixel are inside, the first
// pixel past each edge is outside. A click outside every box, on the title text included,
// reaches no gauge code and changes nothing.
TEST_F(ChecklistGauge, ClicksReachAHandlerOnlyInsideTheFourBoxes) {
  struct Point {
    int x, y;
    int child;  // 1-based child reached, or 0
  };
  std::vector<Point> points;
  for (int b = 0; b < 4; ++b) {
    const Box& box = *kButtons[b];
    const int child = b + 1;
    const int right = box.x + box.width - 1;
    const int bottom = box.y + box.height - 1;
    points.push_back({box.x, box.y, child});
    points.push_back({right, bottom, child});
    points.push_back({box.x, bottom, child});
    points.push_back({right, box.y, child});
    points.push_back({box.x - 1, box.y, 0});
    points.push_back({box.x, box.y - 1, 0});
    points.push_back({right + 1, bottom, 0});
    points.push_back({right, bottom + 1, 0});
  }
  // The title text, the plate's corners and the gap between the two PLAY buttons.
  for (const Point& p : std::vector<Point>{{31, 54, 0}, {110, 63, 0}, {190, 73, 0},
                                           {0, 0, 0}, {299, 139, 0}, {245, 60, 0}}) {
    points.push_back(p);
  }

  for (const Point& p : points) {
    harness.Step();
    const std::string before = TitleText();
    harness.host().ClearCalls();
    const ClickResult result = harness.Click(p.x, p.y);
    EXPECT_EQ(result.called_handler, p.child != 0) << "click at " << p.x << "," << p.y;
    if (p.child != 0) {
      EXPECT_EQ(result.child, p.child) << "click at " << p.x << "," << p.y;
    } else {
      EXPECT_FALSE(result.hit) << "click at " << p.x << "," << p.y;
      EXPECT_TRUE(harness.host().calls().empty()) << "click at " << p.x << "," << p.y;
      harness.Step();
      EXPECT_EQ(TitleText(), before) << "a click outside the buttons changed the page";
    }
    EXPECT_TRUE(harness.host().key_events().empty()) << "the checklist sends no key events";
  }
}

// Paging wraps at both ends and a page change shows the new title at the next tick.
TEST_F(ChecklistGauge, PageButtonsStepThroughTheTenTitlesAndWrap) {
  struct Case {
    const char* what;
    const Box* button;
    int presses;
    int page;  // shown after the presses, 1..10
  };
  const Case cases[] = {
      {"right after loading", nullptr, 0, 1},
      {"minus on page 1 wraps to page 10", &kPreviousPage, 1, 10},
      {"plus on page 10 wraps to page 1", &kNextPage, 1, 1},
      {"plus nine times reaches page 10", &kNextPage, 9, 10},
      {"plus eleven times from 10 reaches 1 again, then 2", &kNextPage, 12, 2},
      {"minus twice from 2 reaches 10", &kPreviousPage, 2, 10},
      {"minus five times from 10", &kPreviousPage, 5, 5},
  };
  for (const Case& c : cases) {
    if (c.button != nullptr) Press(*c.button, c.presses);
    harness.Step();
    EXPECT_EQ(TitleText(), kTitles[c.page - 1]) << c.what;
  }
  // Every page, in order, with its exact 20 characters and the NUL.
  for (int page = 1; page <= 10; ++page) {
    GoToPage(page);
    const char* text = Title().string().text;
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kTitleLength)) << "page " << page;
  }
}

// ---------------------------------------------------------------------------------------
// The tick

TEST_F(ChecklistGauge, TickReturnsTheValueItWasGiven) {
  const double values[] = {0.0, 123.5, -7.25, 1e300, -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    // The first source has token 0, so the host leaves the value the test put there.
    Title().string().sources[0].value = value;
    harness.Step();
    EXPECT_EQ(Title().value, value);
  }
  Title().string().sources[0].value = std::nan("");
  harness.Step();
  EXPECT_TRUE(std::isnan(Title().value));
}

TEST_F(ChecklistGauge, TitleIsRewrittenOnEveryTick) {
  harness.Step();
  char* text = Title().string().text;
  for (int round = 0; round < 3; ++round) {
    std::memset(text, 'x', kTitleLength);
    harness.Step();
    EXPECT_STREQ(text, kTitles[0]) << "round " << round;
  }
}

// A host that has not set the text pointer gets no text and no crash; the tick still counts
// and the title comes back as soon as there is a buffer again.
TEST_F(ChecklistGauge, TickWithoutATextBufferWritesNothing) {
  StringElement& title = Title().string();
  char* buffer = title.text;
  std::memset(buffer, 'x', kTitleLength);
  buffer[kTitleLength] = '\0';
  title.text = nullptr;
  Press(kNextPage);
  harness.Step(3);
  EXPECT_EQ(std::string(buffer), std::string(kTitleLength, 'x'));
  title.text = buffer;
  harness.Step();
  EXPECT_STREQ(buffer, kTitles[1]);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

TEST_F(ChecklistGauge, PageSurvivesKillAndANewStart) {
  GoToPage(7);
  for (int cycle = 0; cycle < 2; ++cycle) {
    harness.Kill();
    EXPECT_FALSE(harness.gauge().mouse_registered());
    harness.Start();
    harness.Step();
    EXPECT_EQ(TitleText(), kTitles[6]) << "cycle " << cycle;
  }
}

}  // namespace
}  // namespace bench::testing
