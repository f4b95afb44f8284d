// QORV_CHKLST: the spoken checklist, driven as a pilot drives it: clicks on the four buttons
// of the plate and host updates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/host_types.h"
#include "tests/support/clip_tables.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/model_checks.h"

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

// The clips in the order the gauge loads them.
const std::vector<std::string> kClipsInLoadOrder = ClipNames(kChecklistClipRows);

// What item k of each page speaks, pages 1 to 10.
const std::vector<std::vector<std::string>> kCallouts = {
    {"B4START", "B4START1"},
    {"CLRSTART", "DOORS", "PACKOFF", "SRTPRESS", "ANTILITE"},
    {"AFTERSTR", "ELECTGEN", "PITOTHT", "ANTI_ICE", "ACPRESSR", "ISOLVLV", "APUREQD", "STRTLVRS"},
    {"B4TKOFF", "RECALL_CHK", "FLTCNTRLS", "FLAPS_SET", "STABTRIM", "CABDOOR", "TKOFFBRF"},
    {"CLRTKOFF", "ENG_START_SW", "TRNSPNDR"},
    {"AFTER_TKOFF", "AC_PRESSR_SET", "ENG_STRT_OFF", "GEAR_UP_OFF", "FLAPS_UP_LTOFF"},
    {"DSNTAPP_CL", "ANTI_ICE", "AC_PRESSR_SET", "ALTM_X_CHKD", "N1_SPD_BUGS"},
    {"LNDG_CL", "ENG_START_SW", "RECALL_CHK", "SPD_BRAKES", "GEAR_3GRN", "FLAPS_SET"},
    {"SHUTDOWN", "SHUT_DOWN_SNG"},
    {},
};

const char* const kTitles[] = {
    "Before Start        ", "Cleared for Start   ", "After Start         ",
    "Before Take Off     ", "Cleared for Take Off", "After Take Off      ",
    "Descent-Approach    ", "Landing             ", "Shutdown            ",
    "Secure              ",
};

// One checklist module, started, with the buffers its clips were loaded into.
class ChecklistFixture : public ::testing::Test {
 protected:
  explicit ChecklistFixture(const std::filesystem::path& module) : harness(module) {}

  void SetUp() override {
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    NoteLoadedBuffers();
  }
  void TearDown() override {
    EXPECT_EQ(harness.Violations(), "");
    EXPECT_TRUE(Sound().violations().empty()) << Sound().violations().front().what;
  }

  SoundSystem& Sound() { return harness.host().sound(); }
  ElementState& Title() { return harness.Element(1); }
  std::string TitleText() { return Title().text(); }

  // Which buffer the latest initialize loaded each clip into.
  void NoteLoadedBuffers() {
    loaded.clear();
    for (const std::string& clip : kClipsInLoadOrder) {
      if (const BufferState* buffer = Sound().BufferOfClip(clip)) loaded[clip] = buffer->id;
    }
  }

  // The clips played since the last call, in order. Each must have been played once (flags
  // 0) from the buffer its clip was loaded into by the latest initialize.
  std::vector<std::string> TakePlays() {
    std::vector<std::string> clips;
    for (const PlayRecord& play : Sound().plays()) {
      clips.emplace_back(play.clip);
      EXPECT_EQ(play.flags, 0u) << play.clip << " was not played once";
      EXPECT_EQ(play.result, 0) << play.clip;
      auto found = loaded.find(std::string(play.clip));
      if (found == loaded.end()) {
        ADD_FAILURE() << play.clip << " played, but the latest initialize did not load it";
      } else {
        EXPECT_EQ(play.buffer, found->second) << play.clip << " played from a stale buffer";
      }
    }
    Sound().ClearPlays();
    return clips;
  }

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
  // From item 0 of the current page, selects `item` and lets the tick speak it.
  void SelectItem(int item) {
    Press(kNextItem, item);
    harness.Step();
  }

  GaugeHarness harness;
  std::map<std::string, int> loaded;
};

// The checklist on each back end.
class ChecklistGauge : public ChecklistFixture, public ::testing::WithParamInterface<Backend> {
 protected:
  ChecklistGauge() : ChecklistFixture(ModulePath("QORV_CHKLST", GetParam())) {}
};
INSTANTIATE_FOR_EACH_BACKEND(ChecklistGauge);

// Sets the text pointer of the string record at `record` to `address`, in the module's own
// layout, and returns what it held. The host's model keeps its buffer either way.
uint64_t SwapTextAddress(Module& module, uint64_t record, uint64_t address) {
  return core::WithLayout(module.layout(), [&]<class P>(P) -> uint64_t {
    // The field is packed: read and write it as bytes.
    using Pointer = std::conditional_t<std::is_same_v<P, Pointers32>, uint32_t, uintptr_t>;
    uint8_t* field = module.Bytes(record + offsetof(StringElementOf<P>, text), sizeof(Pointer));
    Pointer held = 0;
    const auto value = static_cast<Pointer>(address);
    std::memcpy(&held, field, sizeof held);
    std::memcpy(field, &value, sizeof value);
    return held;
  });
}

// ---------------------------------------------------------------------------------------
// Records

TEST_P(ChecklistGauge, PlateAndTitleHoldTheirValues) {
  const GaugeInstance& gauge = harness.gauge();
  EXPECT_EQ(gauge.name(), "QORV_CHKLST");
  EXPECT_EQ(gauge.nominal_width(), 100);
  EXPECT_EQ(gauge.width(), 300);
  EXPECT_EQ(gauge.height(), 140);
  ExpectElements(gauge, {
      {0, kStaticImage, 255, 0, 0, 0, 0, 0x1, 300, 140},
      {1, kString, -1, 31, 54, 0, 0, 0x6, 0, 0},
  });
  if (gauge.elements().size() != 2) return;
  ASSERT_EQ(Title().source_count(), 3);
  const uint32_t tokens[] = {0, 0, 1};
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Title().source(s).token, tokens[s]) << "source " << s;
  ExpectTextStyle(Title().style, {.width = 160, .height = 20, .text_colour = 0x00DEDEDE,
                                  .background_colour = 0x00080808,
                                  .highlight_colour = 0x005C5C5C, .font_face = "Courier New",
                                  .font_weight = 700, .charset = 1, .format_flags = 0x25,
                                  .max_chars = kTitleLength});
}

TEST_P(ChecklistGauge, MouseListIsTheSevenEntriesInOrder) {
  const GaugeInstance& gauge = harness.gauge();
  EXPECT_TRUE(gauge.mouse_registered());
  ExpectMouseAreas(gauge, {
      {kMouseParent, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {kMouseChild, 60, 90, 31, 22, 2, 0, 0x20000000, 0, true},
      {kMouseChild, 128, 90, 31, 24, 1, 0, 0x20000000, 0, true},
      {kMouseChild, 229, 32, 31, 24, 2, 0, 0x20000000, 0, true},
      {kMouseChild, 230, 77, 31, 24, 1, 0, 0x20000000, 0, true},
      {kMouseEndOfParent, 0, 0, 0, 0, -1, 0, 0, 0, false},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0, false},
  });
  if (gauge.mouse_areas().size() != 7) return;
  // Four different handlers; what each does is shown by the click tests.
  const auto& areas = gauge.mouse_areas();
  for (int a = 1; a <= 4; ++a) {
    for (int b = a + 1; b <= 4; ++b) EXPECT_NE(areas[a].handler, areas[b].handler);
  }
}

// ---------------------------------------------------------------------------------------
// Clicks

// Each box is half-open: its left and top edges and its last pixel are inside, the first
// pixel past each edge is outside. A click outside every box, on the title text included,
// reaches no gauge code and changes nothing.
TEST_P(ChecklistGauge, ClicksReachAHandlerOnlyInsideTheFourBoxes) {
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
    Sound().ClearCalls();
    TakePlays();
    const ClickResult result = harness.Click(p.x, p.y);
    EXPECT_EQ(result.called_handler, p.child != 0) << "click at " << p.x << "," << p.y;
    if (p.child != 0) {
      EXPECT_EQ(result.child, p.child) << "click at " << p.x << "," << p.y;
      EXPECT_EQ(TakePlays(), std::vector<std::string>{"CLICK"}) << "every press clicks";
    } else {
      EXPECT_FALSE(result.hit) << "click at " << p.x << "," << p.y;
      EXPECT_TRUE(harness.host().calls().empty()) << "click at " << p.x << "," << p.y;
      EXPECT_TRUE(Sound().calls().empty()) << "click at " << p.x << "," << p.y;
      harness.Step();
      EXPECT_EQ(TitleText(), before) << "a click outside the buttons changed the page";
    }
    EXPECT_TRUE(harness.host().key_events().empty()) << "the checklist sends no key events";
  }
}

// Paging wraps at both ends and a page change shows the new title at the next tick.
TEST_P(ChecklistGauge, PageButtonsStepThroughTheTenTitlesAndWrap) {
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
    const char* text = Title().text();
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kTitleLength)) << "page " << page;
  }
}

// ---------------------------------------------------------------------------------------
// The tick

TEST_P(ChecklistGauge, TickReturnsTheValueItWasGiven) {
  const double values[] = {0.0, 123.5, -7.25, 1e300, -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    // The first source has token 0, so the host leaves the value the test put there.
    Title().source(0).value = value;
    harness.Step();
    EXPECT_EQ(Title().value, value);
  }
  Title().source(0).value = std::nan("");
  harness.Step();
  EXPECT_TRUE(std::isnan(Title().value));
}

TEST_P(ChecklistGauge, TitleIsRewrittenOnEveryTick) {
  harness.Step();
  // The host's buffer, spoiled before each tick.
  char* text = const_cast<char*>(Title().text());
  for (int round = 0; round < 3; ++round) {
    std::memset(text, 'x', kTitleLength);
    harness.Step();
    EXPECT_STREQ(text, kTitles[0]) << "round " << round;
  }
}

// A host that has not set the text pointer gets no text and no crash; the tick still counts
// and the title comes back as soon as there is a buffer again.
TEST_P(ChecklistGauge, TickWithoutATextBufferWritesNothing) {
  Module& module = harness.gauge().module();
  char* buffer = const_cast<char*>(Title().text());
  std::memset(buffer, 'x', kTitleLength);
  buffer[kTitleLength] = '\0';
  const uint64_t address = SwapTextAddress(module, Title().address, 0);
  ASSERT_NE(address, 0u);
  Press(kNextPage);
  Press(kNextItem);
  TakePlays();
  harness.Step(3);
  EXPECT_EQ(std::string(buffer), std::string(kTitleLength, 'x'));
  EXPECT_EQ(TakePlays(), std::vector<std::string>{"CLRSTART"}) << "the tick still speaks";
  SwapTextAddress(module, Title().address, address);
  harness.Step();
  EXPECT_STREQ(buffer, kTitles[1]);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

TEST_P(ChecklistGauge, PageSurvivesKillAndANewStart) {
  GoToPage(7);
  for (int cycle = 0; cycle < 2; ++cycle) {
    harness.Kill();
    EXPECT_FALSE(harness.gauge().mouse_registered());
    harness.Start();
    harness.Step();
    EXPECT_EQ(TitleText(), kTitles[6]) << "cycle " << cycle;
  }
}

// ---------------------------------------------------------------------------------------
// Speaking

using Clips = std::vector<std::string>;

// Every item of every page, walked with the buttons: each press clicks, each item is spoken
// once at the first update after its selection and never again while it stays selected,
// and item 0, the item past the end and all of page 10 are silent.
TEST_P(ChecklistGauge, WalkThroughAllPagesSpeaksEachItemOnceAtTheNextUpdate) {
  std::map<std::string, std::vector<int>> buffers_of_clip;
  int spoken_items = 0;
  for (int page = 1; page <= 10; ++page) {
    const std::string where = "page " + std::to_string(page);
    harness.Step(2);
    EXPECT_EQ(TakePlays(), Clips{}) << where << " item 0 is silent";
    EXPECT_EQ(TitleText(), kTitles[page - 1]);
    const auto& row = kCallouts[page - 1];
    for (size_t item = 1; item <= row.size() + 1; ++item) {
      const std::string at = where + " item " + std::to_string(item);
      Press(kNextItem);
      EXPECT_EQ(TakePlays(), Clips{"CLICK"}) << at;
      harness.Step();
      const Clips spoken = item <= row.size() ? Clips{row[item - 1]} : Clips{};
      const auto& plays = Sound().plays();
      if (!plays.empty()) buffers_of_clip[std::string(plays.back().clip)].push_back(plays.back().buffer);
      EXPECT_EQ(TakePlays(), spoken) << at;
      spoken_items += static_cast<int>(spoken.size());
      harness.Step(15);
      EXPECT_EQ(TakePlays(), Clips{}) << at << " spoke again on a later update";
    }
    Press(kNextPage);
    EXPECT_EQ(TakePlays(), Clips{"CLICK"}) << where;
  }
  EXPECT_EQ(spoken_items, 43);
  harness.Step();
  EXPECT_EQ(TitleText(), kTitles[0]) << "ten presses of plus come back to page 1";

  // One buffer per clip: the five clips of two pages each speak from the same buffer.
  EXPECT_EQ(Sound().buffers_created(), 39);
  for (const char* shared :
       {"ANTI_ICE", "RECALL_CHK", "FLAPS_SET", "ENG_START_SW", "AC_PRESSR_SET"}) {
    const auto& ids = buffers_of_clip[shared];
    ASSERT_EQ(ids.size(), 2u) << shared;
    EXPECT_EQ(ids[0], ids[1]) << shared << " speaks from two buffers";
  }
}

// The item buttons have no bounds and the page buttons wrap; the steps run in order, each
// followed by one update.
TEST_P(ChecklistGauge, ItemAndPageButtonsAtAndBeyondTheEnds) {
  struct Step {
    const char* what;
    const Box* button;
    int presses;
    Clips spoken;  // at the update after the presses
    int page;
  };
  const Step steps[] = {
      {"right after loading: page 1, item 0", nullptr, 0, {}, 1},
      {"plus from item 0 reaches item 1", &kNextItem, 1, {"B4START"}, 1},
      {"item 2", &kNextItem, 1, {"B4START1"}, 1},
      {"item 3 is past the end of page 1", &kNextItem, 1, {}, 1},
      {"back to item 2 speaks it again", &kPreviousItem, 1, {"B4START1"}, 1},
      {"item 1 again", &kPreviousItem, 1, {"B4START"}, 1},
      {"item 0", &kPreviousItem, 1, {}, 1},
      {"item -1, below item 0", &kPreviousItem, 1, {}, 1},
      {"item -3", &kPreviousItem, 2, {}, 1},
      {"three presses up reach item 0", &kNextItem, 3, {}, 1},
      {"and item 1 speaks", &kNextItem, 1, {"B4START"}, 1},
      {"several presses before one update speak only the last item", &kNextItem, 1,
       {"B4START1"}, 1},
      {"minus on page 1 goes to page 10, item 0", &kPreviousPage, 1, {}, 10},
      {"page 10 has no items", &kNextItem, 1, {}, 10},
      {"nor further on", &kNextItem, 7, {}, 10},
      {"nor below", &kPreviousItem, 12, {}, 10},
      {"plus on page 10 goes to page 1, item 0", &kNextPage, 1, {}, 1},
      {"and item 1 of page 1 follows", &kNextItem, 1, {"B4START"}, 1},
      {"a page change selects item 0", &kNextPage, 1, {}, 2},
      {"so plus then reaches item 1 of page 2", &kNextItem, 1, {"CLRSTART"}, 2},
  };
  for (const Step& step : steps) {
    if (step.button != nullptr) Press(*step.button, step.presses);
    EXPECT_EQ(TakePlays().size(), static_cast<size_t>(step.presses))
        << step.what << ": every press clicks";
    harness.Step();
    EXPECT_EQ(TakePlays(), step.spoken) << step.what;
    EXPECT_EQ(TitleText(), kTitles[step.page - 1]) << step.what;
    // However long the item stays selected, it is not spoken again.
    harness.Step(40);
    EXPECT_EQ(TakePlays(), Clips{}) << step.what;
  }
}

// A newly spoken clip starts from its beginning, cutting off the same clip if it is still
// sounding; a page change or another clip stops nothing.
TEST_P(ChecklistGauge, ClipsOverlapAndRestartFromTheirBeginning) {
  auto events_of = [&](const std::string& clip) {
    std::vector<ClipEventKind> kinds;
    for (const ClipEvent& event : Sound().ClipEvents()) {
      if (event.clip == clip) kinds.push_back(event.kind);
    }
    return kinds;
  };
  using K = ClipEventKind;

  // "B4START1" runs for over a minute; paging on and the click do not stop it.
  SelectItem(2);
  Sound().Advance(1.0);
  Press(kNextPage);
  harness.Step();
  Sound().Advance(5.0);
  EXPECT_EQ(events_of("B4START1"), (std::vector<K>{K::kStart}));
  // The two quick presses that selected item 2: the second click restarts the first.
  EXPECT_EQ(events_of("CLICK"), (std::vector<K>{K::kStart, K::kCutOff, K::kStart, K::kEnd,
                                                K::kStart, K::kEnd}));

  // "ANTI_ICE" at 3.4 and again at 7.2, while the first is still sounding: one buffer,
  // restarted.
  GoToPage(3);
  SelectItem(4);
  Sound().Advance(1.0);
  GoToPage(7);
  SelectItem(2);
  EXPECT_EQ(events_of("ANTI_ICE"), (std::vector<K>{K::kStart, K::kCutOff, K::kStart}));
  Sound().Advance(10.0);
  EXPECT_EQ(events_of("ANTI_ICE"), (std::vector<K>{K::kStart, K::kCutOff, K::kStart, K::kEnd}));
  EXPECT_EQ(events_of("B4START1"), (std::vector<K>{K::kStart}));
}

// ---------------------------------------------------------------------------------------
// Loading and releasing the clips

TEST_P(ChecklistGauge, InitializeLoadsTheClipsInOrderAfterTheElements) {
  // The load of the latest initialize, in buffer order.
  auto check_load = [&](int first_id, const char* what) {
    for (size_t i = 0; i < kClipsInLoadOrder.size(); ++i) {
      const BufferState* buffer = Sound().Buffer(first_id + static_cast<int>(i));
      ASSERT_NE(buffer, nullptr) << what << ": clip " << i + 1 << " was not loaded";
      EXPECT_EQ(buffer->clip, kClipsInLoadOrder[i]) << what << ": load " << i + 1;
      EXPECT_EQ(buffer->module, ModulePath("QORV_CHKLST", GetParam()).filename().string()) << what;
      EXPECT_FALSE(buffer->released) << what;
    }
  };
  check_load(1, "first initialize");
  EXPECT_EQ(Sound().cooperative_window(), harness.host().window());

  // Initialize again after a kill: elements first, then the window, then 39 fresh loads.
  harness.Kill();
  harness.host().Install(harness.gauge(), 0);
  harness.host().ClearCalls();
  Sound().ClearCalls();
  harness.host().Initialize(harness.gauge());
  EXPECT_EQ(harness.host().CallNames(),
            (std::vector<std::string>{"InitializeElements", "GetActiveWindow"}));
  int buffers_requested = 0;
  for (const SoundCall& call : Sound().calls()) {
    EXPECT_EQ(call.host_call, 2u) << call.operation << " came before the elements or the window";
    if (call.operation == "CreateSoundBuffer") ++buffers_requested;
  }
  EXPECT_EQ(buffers_requested, 39);
  EXPECT_EQ(Sound().buffers_created(), 78);
  check_load(40, "second initialize");
  for (int id = 1; id <= 39; ++id) EXPECT_TRUE(Sound().Buffer(id)->released) << id;
  NoteLoadedBuffers();

  // The new set is the one that speaks and clicks.
  Press(kNextItem);
  harness.Step();
  EXPECT_EQ(TakePlays(), (Clips{"CLICK", "B4START"}));
}

TEST_P(ChecklistGauge, KillReleasesEveryClipInLoadOrderBeforeUnregisteringTheMouse) {
  Press(kNextItem);
  harness.Step();
  EXPECT_EQ(TakePlays(), (Clips{"CLICK", "B4START"}));
  harness.host().ClearCalls();
  Sound().ClearCalls();
  harness.Kill();

  // Kill's own calls are in tests/gauge_routines_test.cpp; every release comes before them.
  std::vector<int> released;
  for (const SoundCall& call : Sound().calls()) {
    if (call.operation != "Release") continue;
    released.push_back(call.object);
    EXPECT_EQ(call.host_call, 0u) << "buffer " << call.object
                                  << " was released after the mouse list went";
  }
  std::vector<int> load_order;
  for (int id = 1; id <= 39; ++id) load_order.push_back(id);
  EXPECT_EQ(released, load_order) << "each clip is released once, in load order";
  EXPECT_EQ(Sound().buffers_alive(), 0);
  EXPECT_TRUE(Sound().plays().empty()) << "kill plays nothing";
}

// Between a kill and the next initialize the clips are gone: a host that installs again and
// runs the gauge before initializing it hears nothing, and no released buffer is touched.
TEST_P(ChecklistGauge, AfterKillNoReleasedClipIsPlayedOrReleasedAgain) {
  harness.Kill();
  harness.host().Install(harness.gauge(), 0);
  Sound().ClearCalls();
  Press(kNextItem);
  harness.host().Update(harness.gauge());
  EXPECT_EQ(TitleText(), kTitles[0]);
  harness.Kill();
  EXPECT_TRUE(Sound().calls().empty()) << Sound().calls().front().operation << " on buffer "
                                       << Sound().calls().front().object;
  EXPECT_TRUE(Sound().plays().empty());
}

// Page, item and count carry over a kill and a new start; the new start speaks from its own
// fresh buffers.
TEST_P(ChecklistGauge, PageItemAndCountSurviveKillAndANewStart) {
  struct Case {
    const char* what;
    bool update_before_kill;  // whether the selected item was spoken before the kill
    Clips spoken_after_start;
  };
  const Case cases[] = {
      {"an item spoken before the kill is not spoken again", true, {}},
      {"an item selected but not yet spoken is spoken at the first update", false,
       {"ACPRESSR"}},
  };
  GoToPage(3);
  SelectItem(4);  // ANTI_ICE
  TakePlays();
  for (const Case& c : cases) {
    Press(kNextItem);  // 3.5, ACPRESSR
    Press(kPreviousItem);
    Press(kNextItem);
    if (c.update_before_kill) {
      harness.Step();
      EXPECT_EQ(TakePlays(), (Clips{"CLICK", "CLICK", "CLICK", "ACPRESSR"})) << c.what;
    }
    TakePlays();
    harness.Kill();
    harness.Start();
    NoteLoadedBuffers();
    harness.Step(3);
    EXPECT_EQ(TakePlays(), c.spoken_after_start) << c.what;
    EXPECT_EQ(TitleText(), kTitles[2]) << c.what;
    // The item carried over: one step back is 3.4.
    Press(kPreviousItem);
    harness.Step();
    EXPECT_EQ(TakePlays(), (Clips{"CLICK", "ANTI_ICE"})) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// Clips that fail to load

// No clip loads at all (no buffer can be created): the gauge pages, steps and shows its
// titles silently, and kill releases nothing.
TEST_P(ChecklistGauge, WithoutAnyClipTheButtonsStillWorkSilently) {
  harness.Kill();
  Sound().faults.create_buffer = true;
  harness.Start();
  Sound().faults.create_buffer = false;
  const int buffers = Sound().buffers_created();
  EXPECT_EQ(Sound().buffers_alive(), 0);
  Sound().ClearCalls();

  Press(kNextPage, 2);
  Press(kNextItem);
  harness.Step(3);
  EXPECT_EQ(TitleText(), kTitles[2]);
  EXPECT_TRUE(Sound().plays().empty());
  harness.Kill();
  EXPECT_TRUE(Sound().calls().empty()) << "a none clip is played or released";

  // Loads that work again pick up where the pilot left off: page 3, item 1 already spoken
  // (silently), so item 2 is next.
  harness.Start();
  NoteLoadedBuffers();
  EXPECT_EQ(Sound().buffers_created(), buffers + 39);
  harness.Step();
  EXPECT_EQ(TakePlays(), Clips{});
  Press(kNextItem);
  harness.Step();
  EXPECT_EQ(TakePlays(), (Clips{"CLICK", "ELECTGEN"}));
}

// The checklist built without its "ANTI_ICE" resource.
// Native only: the fixture module has no 32-bit build.
class ChecklistMissingOneClip : public ChecklistFixture {
 protected:
  ChecklistMissingOneClip() : ChecklistFixture(FixturePath("checklist_without_anti_ice")) {}
};

// The missing clip silences its own two items, and only those; initialize loads the other
// 38 and kill releases them.
TEST_F(ChecklistMissingOneClip, OnlyItsOwnItemsAreSilent) {
  EXPECT_EQ(Sound().buffers_alive(), 38);
  EXPECT_EQ(loaded.count("ANTI_ICE"), 0u);
  struct Case {
    int page, item;
    Clips spoken;       // at the update after selecting the item
    Clips next_spoken;  // after one more press of PLAY plus
  };
  const Case cases[] = {
      {3, 3, {"PITOTHT"}, {}},
      {3, 4, {}, {"ACPRESSR"}},
      {3, 5, {"ACPRESSR"}, {"ISOLVLV"}},
      {7, 1, {"DSNTAPP_CL"}, {}},
      {7, 2, {}, {"AC_PRESSR_SET"}},
      {7, 3, {"AC_PRESSR_SET"}, {"ALTM_X_CHKD"}},
  };
  for (const Case& c : cases) {
    const std::string at = "page " + std::to_string(c.page) + " item " + std::to_string(c.item);
    GoToPage(c.page);
    TakePlays();
    Press(kNextItem, c.item);
    EXPECT_EQ(TakePlays(), Clips(c.item, "CLICK")) << at << ": every press clicks";
    harness.Step(3);
    EXPECT_EQ(TakePlays(), c.spoken) << at;
    Press(kNextItem);
    harness.Step();
    Clips next = {"CLICK"};
    next.insert(next.end(), c.next_spoken.begin(), c.next_spoken.end());
    EXPECT_EQ(TakePlays(), next) << "after " << at;
    Press(kNextPage);  // leaves the page, so that GoToPage comes round to it again
    harness.Step();
  }
  harness.Kill();
  EXPECT_EQ(Sound().buffers_alive(), 0);
}

}  // namespace
}  // namespace bench::testing
