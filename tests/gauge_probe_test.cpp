// What the release readme learns by running the gauges (bench/gauge_probe.h): which inputs
// change anything, what each click does, and the checklist's pages and items.
#include "bench/gauge_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "bench/host_types.h"

namespace bench {
namespace {

std::filesystem::path Module(const std::string& name) {
  return std::filesystem::path(GAUGE_MODULE_DIR) / (name + ".so");
}

// The gauge's description as the host learns it at start.
GaugeDescription Described(const std::string& name) {
  PanelHost host;
  std::string why;
  GaugeInstance* gauge = host.Load(Module(name), &why);
  EXPECT_NE(gauge, nullptr) << why;
  if (gauge == nullptr) return {};
  host.StartAll();
  host.Step();
  return gauge->description();
}

// A gauge binding a variable whose value it never uses is told from one that does: the
// checklist's title and the nozzle's needle bind the blink count and ignore it, the trim
// lamps flash by it. The start valve lamp's inhibit matters only while the valve is open,
// which a sweep from zero alone would miss.
TEST(GaugeProbe, InputsThatChangeNothingAreToldApart) {
  const std::map<std::string, std::set<uint32_t>> unused = {
      {"QORV_CHKLST", {0x1}}, {"QZN_nozzle", {0x1}},    {"wenso_trim_light", {}},
      {"RADALT_CALLS", {}},   {"QORV_BRAKE_PRESS", {}}, {"QZN_turb_temp", {}},
      {"QZN_spoiler", {}},    {"QORV_NAVINF", {}},
  };
  for (const auto& [name, expected] : unused) {
    SCOPED_TRACE(name);
    const GaugeDescription described = Described(name);
    std::string error;
    const auto uses = MeasureInputs(Module(name), described, &error);
    ASSERT_TRUE(uses) << error;
    ASSERT_EQ(uses->size(), described.inputs.size());
    std::set<uint32_t> found;
    for (const InputUse& use : *uses) {
      if (!use.used) found.insert(use.token);
    }
    EXPECT_EQ(found, expected);
  }
}

// Each area's click, measured: key events whoever sends them, the clips it starts, the text
// it changes; and nothing at all for the navigation display's three blank keys.
TEST(GaugeProbe, ClickEffectsAreMeasured) {
  struct Case {
    const char* gauge;
    int child;
    std::vector<uint32_t> keys;
    std::vector<std::string> clips;
    std::vector<std::pair<std::string, std::string>> texts;
  };
  const Case cases[] = {
      {"QORV_NAVINF", 1, {}, {}, {}},
      {"QORV_NAVINF", 3, {0x1007E}, {}, {}},
      {"QORV_NAVINF", 6, {0x10157}, {}, {}},
      {"QORV_NAVINF", 7, {}, {}, {}},
      {"QZN_spoiler", 1, {0x10035}, {}, {}},
      {"QORV_CHKLST", 2, {}, {"CLICK"}, {{"Before Start        ", "Cleared for Start   "}}},
      {"QORV_CHKLST", 4, {}, {"CLICK", "B4START"}, {}},
  };
  std::map<std::string, std::vector<ClickEffect>> measured;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gauge) + " area " + std::to_string(c.child));
    if (!measured.contains(c.gauge)) {
      std::string error;
      const auto effects = MeasureClicks(Module(c.gauge), Described(c.gauge), &error);
      ASSERT_TRUE(effects) << error;
      measured[c.gauge] = *effects;
    }
    const auto& effects = measured[c.gauge];
    const auto effect = std::find_if(effects.begin(), effects.end(),
                                     [&](const ClickEffect& e) { return e.child == c.child; });
    ASSERT_NE(effect, effects.end());
    EXPECT_EQ(effect->keys, c.keys);
    EXPECT_EQ(effect->clips, c.clips);
    EXPECT_EQ(effect->texts, c.texts);
    EXPECT_FALSE(effect->moved);
    EXPECT_EQ(effect->nothing(), c.keys.empty() && c.clips.empty() && c.texts.empty());
  }
  EXPECT_EQ(measured["QORV_NAVINF"].size(), 7u);
}

// The checklist walked through by clicking: ten pages, the last without items, a clip
// that serves two pages, and the click left out of the items. A second walk finds the same,
// so each probe starts from a freshly loaded module.
TEST(GaugeProbe, ChecklistPagesAreWalkedByClicking) {
  const GaugeDescription described = Described("QORV_CHKLST");
  std::string error;
  const auto walk = WalkPages(Module("QORV_CHKLST"), described, 2, 4, &error);
  ASSERT_TRUE(walk) << error;
  ASSERT_EQ(walk->pages.size(), 10u);
  std::vector<size_t> items;
  for (const WalkedPage& page : walk->pages) items.push_back(page.items.size());
  EXPECT_EQ(items, (std::vector<size_t>{2, 5, 8, 7, 3, 5, 5, 6, 2, 0}));
  EXPECT_EQ(walk->pages[0].title, "Before Start        ");
  EXPECT_EQ(walk->pages[9].title, "Secure              ");
  EXPECT_EQ(walk->pages[2].items[3], "ANTI_ICE");
  EXPECT_EQ(walk->pages[6].items[1], "ANTI_ICE");
  EXPECT_EQ(walk->click_clips, std::vector<std::string>{"CLICK"});

  const auto again = WalkPages(Module("QORV_CHKLST"), described, 2, 4, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->pages.size(), walk->pages.size());
  EXPECT_EQ(again->pages[1].items, walk->pages[1].items);

  // An area that does not page, and an area the gauge lacks, are named.
  EXPECT_FALSE(WalkPages(Module("QORV_CHKLST"), described, 4, 4, &error));
  EXPECT_EQ(
      error,
      "a click of mouse area 4 leaves the text at \"Before Start        \": it does not page");
  EXPECT_FALSE(WalkPages(Module("QORV_CHKLST"), described, 2, 9, &error));
  EXPECT_EQ(error, "no mouse area 9");
}

// A clip's words come from its own INFO list; a clip without one has none.
TEST(GaugeProbe, ClipTitlesComeFromTheClips) {
  PanelHost host;
  std::string why;
  GaugeInstance* gauge = host.Load(Module("QORV_CHKLST"), &why);
  ASSERT_NE(gauge, nullptr) << why;
  EXPECT_EQ(ClipTitle(gauge->module(), "DOORS"), "Doors, closed");
  EXPECT_EQ(ClipTitle(gauge->module(), "B4START1"), "Before start checklist, items");
  EXPECT_EQ(ClipTitle(gauge->module(), "CLICK"), "");
  EXPECT_EQ(ClipTitle(gauge->module(), "NO_SUCH_CLIP"), "");
}

}  // namespace
}  // namespace bench
