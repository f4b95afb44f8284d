// What the host learns of each gauge as it serves it: every variable it reads and how, its
// mouse areas and the key events they send. The same on both back ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "bench/gauge_list.h"
#include "bench/panel.h"
#include "bench/release_readme.h"
#include "bench/variables.h"
#include "bench/view_session.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

using core::GaugeInput;

class GaugeDescriptionTest : public BackendTest {};
INSTANTIATE_FOR_EACH_BACKEND(GaugeDescriptionTest);

// Every input of the listed gauges, as each source file says it reads them.
struct InputRow {
  const char* gauge;
  uint32_t token;
  bool element_source, bound, looked_up, after_elements;
  const char* first_read;
};
constexpr InputRow kInputRows[] = {
#include "gauge_rows/inputs.inc"
};

TEST_P(GaugeDescriptionTest, ListsEveryInputFromStartAndHowItIsRead) {
  // Every listed gauge, so that one without its rows shows as reading what no row says.
  for (const std::string name : kGaugeNames) {
    SCOPED_TRACE(name);
    GaugeHarness harness = GaugeHarness::ForGauge(name, backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    // Before the first update: every input is known already, none of them as looked up.
    std::vector<uint32_t> expected;
    for (const InputRow& row : kInputRows) {
      if (row.gauge == name) expected.push_back(row.token);
    }
    EXPECT_EQ(GaugeInputs(harness.gauge()), expected);
    harness.Step(2);
    const core::GaugeDescription& description = harness.gauge().description();
    EXPECT_EQ(description.InputTokens(), expected);
    for (const InputRow& row : kInputRows) {
      if (row.gauge != name) continue;
      const GaugeInput* input = description.Input(row.token);
      ASSERT_NE(input, nullptr) << Hex(row.token);
      EXPECT_EQ(input->element_source, row.element_source) << Hex(row.token);
      EXPECT_EQ(input->bound, row.bound) << Hex(row.token);
      EXPECT_EQ(input->looked_up, row.looked_up) << Hex(row.token);
      EXPECT_EQ(input->read_after_elements, row.after_elements) << Hex(row.token);
      EXPECT_EQ(input->first_read, row.first_read) << Hex(row.token);
      // The bench's table knows every variable the shipped gauges read.
      EXPECT_NE(FindVariable(row.token), nullptr) << Hex(row.token);
    }
  }
}

// The navigation display's areas lie below its strip; its handlers send the key events,
// which the description learns when each area is clicked.
TEST_P(GaugeDescriptionTest, AreasSayWhatAClickSends) {
  GaugeHarness harness = GaugeHarness::ForGauge("QORV_NAVINF", backend());
  ASSERT_GAUGE_LOADED(harness);
  harness.Start();
  const core::GaugeDescription& description = harness.gauge().description();
  EXPECT_EQ(description.width, 405);
  EXPECT_EQ(description.height, 82);
  ASSERT_EQ(description.areas.size(), 7u);
  EXPECT_TRUE(description.KeyEvents().empty()) << "nothing clicked yet";
  const std::vector<uint32_t> sent[] = {{}, {}, {0x1007E}, {0x1007F}, {0x10158}, {0x10157}, {}};
  for (const core::DescribedArea& area : description.areas) {
    EXPECT_TRUE(area.handler) << area.child;
    EXPECT_TRUE(area.outside_picture) << area.child;
    harness.Click(area.x + area.width / 2, area.y + area.height / 2);
  }
  for (const core::DescribedArea& area : description.areas) {
    EXPECT_EQ(area.handler_key_events, sent[area.child - 1]) << area.child;
  }
  EXPECT_EQ(description.KeyEvents(), (std::vector<uint32_t>{0x1007E, 0x1007F, 0x10157, 0x10158}));
  // A kill and a fresh install read the list again, and keep what its handlers send.
  harness.Kill();
  harness.Start();
  EXPECT_EQ(description.areas[2].handler_key_events, std::vector<uint32_t>{0x1007E});

  GaugeHarness spoiler = GaugeHarness::ForGauge("QZN_spoiler", backend());
  ASSERT_GAUGE_LOADED(spoiler);
  spoiler.Start();
  const core::GaugeDescription& lamp = spoiler.gauge().description();
  ASSERT_EQ(lamp.areas.size(), 1u);
  EXPECT_EQ(lamp.areas[0].cursor, 5);
  EXPECT_EQ(lamp.areas[0].key_event, 0x10035u);
  EXPECT_FALSE(lamp.areas[0].handler);
  EXPECT_EQ(lamp.KeyEvents(), std::vector<uint32_t>{0x10035});
}

// A variable first read long after start joins the description then, and stays whatever
// the host's logs do.
TEST(GaugeDescription, AddsAVariableFirstReadLaterAndKeepsIt) {
  GaugeHarness harness(FixturePath("probe_bind_in_update"));
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  EXPECT_EQ(harness.gauge().description().Input(0x9B), nullptr);
  harness.Step(3);
  const GaugeInput* input = harness.gauge().description().Input(0x9B);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->first_read, "update");
  EXPECT_EQ(input->first_update, 1u);
  harness.host().ClearCalls();
  harness.Step();
  EXPECT_EQ(GaugeInputs(harness.gauge()), std::vector<uint32_t>{0x9B});
}

// The window's variable list: every variable of the default panel, which shows every listed
// gauge, from the first frame, and still all of them after the host's call log has been
// cleared many times over.
TEST(GaugeDescription, WindowListsEveryVariableOfTheDefaultPanel) {
  for (const char* gauge : kGaugeNames) {
    if (!std::filesystem::exists(ModulePath(gauge))) GTEST_SKIP() << gauge << " is not built";
  }
  SourceError error;
  auto layout =
      LoadPanelFile((std::filesystem::path(GAUGE_SOURCE_DIR) / "panels/default.panel").string(), &error);
  ASSERT_TRUE(layout) << error.Text();
  std::vector<std::string> notes;
  CompleteDefaultPanel(*layout, GAUGE_MODULE_DIR, &notes);
  for (const std::string& note : notes) EXPECT_EQ(note.find("cannot be placed"), std::string::npos) << note;
  ViewSession session({.layout = *layout, .modules = GAUGE_MODULE_DIR});
  std::set<uint32_t> every_input;
  for (const InputRow& row : kInputRows) every_input.insert(row.token);
  const std::vector<uint32_t> all(every_input.begin(), every_input.end());
  EXPECT_EQ(session.inputs(), all);
  for (int i = 0; i < 200; ++i) {
    session.Step();
    session.host().ClearCalls();
  }
  EXPECT_EQ(session.inputs(), all);
}

// A window on a gauge that reads a variable only once it runs lists it from then on.
TEST(GaugeDescription, WindowAddsAVariableWhenFirstRead) {
  PanelLayout layout;
  layout.file = "late.panel";
  layout.gauges = {{.module = FixturePath("probe_bind_in_update").string(), .x = 0, .y = 0, .line = 1}};
  ViewSession session({.layout = layout, .modules = GAUGE_FIXTURE_DIR});
  const size_t at_start = session.inputs().size();
  EXPECT_EQ(std::count(session.inputs().begin(), session.inputs().end(), 0x9Bu), 0);
  session.Step();
  session.Step();
  EXPECT_EQ(session.inputs().size(), at_start + 1);
  EXPECT_EQ(std::count(session.inputs().begin(), session.inputs().end(), 0x9Bu), 1);
}

}  // namespace
}  // namespace bench::testing

namespace bench::testing {
namespace {

void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The tests' gauge table and the release follow the build's one list of gauge folders.
TEST(GaugeList, IsTheBuildsListOfFolders) {
  std::string error;
  const auto gauges = ListGauges(GAUGE_SOURCE_DIR, &error);
  ASSERT_TRUE(gauges) << error;
  std::vector<std::string> names, tables(std::begin(kGaugeNames), std::end(kGaugeNames));
  for (const ListedGauge& gauge : *gauges) {
    names.push_back(gauge.name);
    EXPECT_FALSE(gauge.about.empty()) << gauge.folder << " has no about.txt";
  }
  EXPECT_EQ(names, tables);
}

// README.md's table of the gauges and its pictures follow the list, in its order.
TEST(GaugeList, ReadmeTablesFollowTheList) {
  std::string error;
  const auto gauges = ListGauges(GAUGE_SOURCE_DIR, &error);
  ASSERT_TRUE(gauges) << error;
  std::ifstream file(std::filesystem::path(GAUGE_SOURCE_DIR) / "README.md");
  const std::string readme{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  for (const std::string& table :
       {MarkdownGaugeTable(*gauges), MarkdownPictureTable(*gauges, "docs/pictures")}) {
    EXPECT_NE(readme.find("\n\n" + table + "\n"), std::string::npos)
        << "README.md lacks, as a table of its own:\n" << table
        << "remake both tables with cmake --build --preset linux --target gauge_docs";
  }
}

// The tables of a list that a fourth column does not fill, and of one that spills into a
// second row.
TEST(GaugeList, MarkdownTablesOfShortAndLongLists) {
  const std::vector<ListedGauge> two = {{"a", "A", "first\nnotes\n"}, {"b", "B", ""}};
  EXPECT_EQ(MarkdownGaugeTable(two), "| Gauge | What it is |\n|---|---|\n| `A` | first |\n| `B` |  |\n");
  EXPECT_EQ(MarkdownPictureTable(two, "p"), "| | |\n|---|---|\n| ![A](p/A.png) | ![B](p/B.png) |\n");
  std::vector<ListedGauge> five;
  for (const char* name : {"A", "B", "C", "D", "E"}) five.push_back({"", name, ""});
  EXPECT_EQ(MarkdownPictureTable(five, "p"),
            "| | | | |\n|---|---|---|---|\n"
            "| ![A](p/A.png) | ![B](p/B.png) | ![C](p/C.png) | ![D](p/D.png) |\n"
            "| ![E](p/E.png) |\n");
}

// A gauge added as a newcomer adds one: its own folder and its line in the list. It then
// appears in the readme, described from its module.
TEST(GaugeList, AFixtureGaugeAddedToTheListAppearsInTheReadme) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("panelbench_gauge_list_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  const std::filesystem::path source = GAUGE_SOURCE_DIR;
  std::filesystem::create_directories(root / "tools/release");
  std::filesystem::copy_file(source / "tools/release/README.in", root / "tools/release/README.in");
  Write(root / "panels/sample_aircraft/panel.cfg",
        "[Window00]\nfile=main.bmp\ngauge00=probe!probe, 10, 20\n");
  const std::filesystem::path list = root / "gauge_list.txt";
  Write(list, "# the list\ngauges/fixtures/probe probe\n");
  Write(root / "gauges/fixtures/probe/about.txt", "a probe of the host\nIt does nothing.\n");

  std::string error;
  const auto text = ReleaseReadme({.source_dir = root, .modules = GAUGE_FIXTURE_DIR,
                                   .pictures = root / "pictures", .gauge_list = list},
                                  &error);
  ASSERT_TRUE(text) << error;
  for (const char* part : {"probe                    ", "a probe of the host\n",
                           "\nprobe\n~~~~~\na probe of the host\nSize: ",
                           "    gauge00=probe!probe, 10, 20\n", "\nIt does nothing.\n"}) {
    EXPECT_NE(text->find(part), std::string::npos) << part << "\n" << *text;
  }
  EXPECT_TRUE(std::filesystem::exists(root / "pictures/probe.png"));

  // Words about.txt gives a mouse area or key event the module does not have stop the
  // readme at their line; those it does have join the area's line.
  struct AboutCase {
    const char* line;
    const char* error;  // empty: accepted
  };
  for (const AboutCase& c :
       {AboutCase{"It takes no clicks.", ""},
        AboutCase{"area 1: a key it lacks",
                  "about.txt:2: area 1: the module has no mouse area 1 (it has 0)"},
        AboutCase{"key 0x10035: an event it never sends",
                  "about.txt:2: key 0x10035: the module sends no such key event"},
        AboutCase{"pages: area 1, items: area 1",
                  "about.txt:2: pages: the module has no mouse area 1"}}) {
    SCOPED_TRACE(c.line);
    Write(root / "gauges/fixtures/probe/about.txt",
          std::string("a probe of the host\n") + c.line + "\n");
    const auto result =
        ReleaseReadme({.source_dir = root, .modules = GAUGE_FIXTURE_DIR, .gauge_list = list}, &error);
    if (*c.error == 0) {
      ASSERT_TRUE(result) << error;
      EXPECT_NE(result->find("\nIt takes no clicks.\n"), std::string::npos) << *result;
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(error, std::string("gauges/fixtures/probe/") + c.error);
    }
  }
  Write(root / "gauges/fixtures/probe/about.txt", "a probe of the host\nIt does nothing.\n");

  // A gauge of the list without its module stops the readme, naming it.
  Write(list, "gauges/fixtures/probe probe\ngauges/fixtures/absent absent\n");
  EXPECT_FALSE(ReleaseReadme({.source_dir = root, .modules = GAUGE_FIXTURE_DIR, .gauge_list = list}, &error));
  EXPECT_NE(error.find("absent: "), std::string::npos) << error;
  // A list line that is not a folder and a name stops it too, naming the file and line.
  Write(list, "gauges/fixtures/probe probe\ngauges/fixtures/absent\n");
  EXPECT_FALSE(ReleaseReadme({.source_dir = root, .modules = GAUGE_FIXTURE_DIR, .gauge_list = list}, &error));
  EXPECT_NE(error.find("gauge_list.txt:2: "), std::string::npos) << error;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace bench::testing
