// What follows from the build's gauge list: the variables each gauge folder declares
// (variables.txt), and the default panel completed with every listed gauge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/gauge_list.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

namespace fs = std::filesystem;

// Feeds small variable files, gauge lists and a panel layout to the list readers, and checks both
// what comes back and the wording of the messages. The fixture's tests write their input under a
// temporary root, read it through ReadVariableFile for one file or ListedVariables for several
// folders, and wipe the root before and after. The other two tests work on the build's own list
// and on the fixture modules. A bad line fails a single file's read, while ListedVariables and
// PlaceListedGauges carry on with the remaining gauges and collect what went wrong in a vector.
class GaugeListFiles : public ::testing::Test {
 protected:
  // Clears what an interrupted run under the same process id may have left; removing a root that
  // does not exist is no error.
  void SetUp() override { fs::remove_all(root_); }
  void TearDown() override { fs::remove_all(root_); }
  // Binary mode keeps the "\r\n" of a test line as written. The stream is a temporary, closed at
  // the end of its statement, so the file is complete before the path is returned, and a second
  // call for the same path replaces the text.
  fs::path Write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The process id keeps test processes running side by side apart. Tests within one process share
  // the path and rely on the wipes between them.
  const fs::path root_ = fs::temp_directory_path() / ("panelbench_gauge_list_files_" + std::to_string(getpid()));
};

TEST_F(GaugeListFiles, VariableLinesReadWithTheirUnitsScalesAndRanges) {
  const fs::path file = Write("variables.txt",
                              "# a comment, then a blank line\n\n"
                              "0x02 | ground | ground elevation | ft | 1/0.3048/256 | 0 | 10000 | 10\n"
                              // A line as an editor on Windows ends it, tabs between its fields.
                              "  0x49 |\taltitude | altitude | ft | 1/0.3048 | 0 | 10000 | 10 | 0x02\r\n"
                              "0x145 | spoilers | spoiler position |  | 1 | 0 | 16383 | 100\n");
  std::string error;
  const auto variables = ReadVariableFile(file, &error);
  ASSERT_TRUE(variables) << error;
  ASSERT_EQ(variables->size(), 3u);
  const KnownVariable& ground = (*variables)[0];
  EXPECT_EQ(ground.token, 2u);
  EXPECT_STREQ(ground.name, "ground");
  EXPECT_STREQ(ground.label, "ground elevation");
  EXPECT_STREQ(ground.unit, "ft");
  // The quotient is taken left to right, as the compiler takes 1 / 0.3048 / 256.
  EXPECT_EQ(ground.scale, 1 / 0.3048 / 256);
  // The ninth field is optional: without it `over` is 0, and the second row's 0x02 gives 2.
  EXPECT_EQ(ground.over, 0u);
  EXPECT_EQ((*variables)[1].over, 2u);
  EXPECT_EQ((*variables)[1].scale, 1 / 0.3048);
  // An empty field between two bars still counts as a field, so the ones after it keep their
  // places and 16383 still lands in `high`.
  EXPECT_STREQ((*variables)[2].unit, "");
  EXPECT_EQ((*variables)[2].high, 16383);
  EXPECT_EQ((*variables)[2].step, 100);

  // A folder without the file declares nothing.
  const auto none = ReadVariableFile(root_ / "absent.txt", &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(GaugeListFiles, AMalformedVariableLineIsNamedByFileAndLine) {
  // Each row spoils one thing in an otherwise good line, and `says` is a fragment of the message
  // expected. The first two rows have seven and ten fields, where eight or nine are accepted.
  const struct {
    const char* line;
    const char* says;
  } cases[] = {
      {"0x9B | turbine | t | °C | 1/16384 | 0 | 1100", "TOKEN | NAME"},
      {"0x9B | turbine | t | °C | 1/16384 | 0 | 1100 | 10 | 0x02 | 7", "TOKEN | NAME"},
      {"9B | turbine | t | °C | 1/16384 | 0 | 1100 | 10", "'9B' is not a variable token"},
      {"0 | turbine | t | °C | 1/16384 | 0 | 1100 | 10", "'0' is not a variable token"},
      {"0x9B | Turbine | t | °C | 1/16384 | 0 | 1100 | 10", "'Turbine' is no name"},
      {"0x9B | fuel flow | t | °C | 1/16384 | 0 | 1100 | 10", "'fuel flow' is no name"},
      {"0x9B |  | t | °C | 1/16384 | 0 | 1100 | 10", "'' is no name"},
      {"0x9B | turbine | t | °C | 1/0 | 0 | 1100 | 10", "'1/0' is not a scale"},
      {"0x9B | turbine | t | °C | 0 | 0 | 1100 | 10", "'0' is not a scale"},
      {"0x9B | turbine | t | °C | 1/x | 0 | 1100 | 10", "'1/x' is not a scale"},
      {"0x9B | turbine | t | °C | 1 | low | 1100 | 10", "'low' is not a number"},
      {"0x9B | turbine | t | °C | 1 | 1100 | 0 | 10", "from LOW up to HIGH"},
      {"0x9B | turbine | t | °C | 1 | 0 | 1100 | 0", "by a STEP above 0"},
      {"0x9B | turbine | t | °C | 1 | 0 | 1100 | 10 | ground", "'ground' is not a variable token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path file = Write("variables.txt", std::string("# first\n0x01 | blink | b |  | 1 | 0 | 1 | 1\n") +
                                                     c.line + "\n");
    std::string error;
    EXPECT_FALSE(ReadVariableFile(file, &error));
    EXPECT_NE(error.find(file.string() + ":3: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// A variable is declared once: a second declaration of its token, or of its name for
// another token, is left out and named with both files; the first stays.
TEST_F(GaugeListFiles, AVariableDeclaredTwiceKeepsItsFirstDeclaration) {
  Write("gauges/a/variables.txt", "0x145 | spoilers | spoiler position |  | 1 | 0 | 16383 | 100\n");
  Write("gauges/b/variables.txt",
        "0x145 | spoiler_again | spoiler position |  | 1 | 0 | 100 | 1\n"
        "0x146 | spoilers | other |  | 1 | 0 | 1 | 1\n"
        "0x147 | flaps | flap position |  | 1 | 0 | 40 | 5\n");
  // A single field is malformed, and gauges/d below has no file at all; only the first of these is
  // a problem.
  Write("gauges/c/variables.txt", "broken\n");
  const std::vector<ListedGauge> gauges = {
      {"gauges/a", "A", ""}, {"gauges/b", "B", ""}, {"gauges/c", "C", ""}, {"gauges/d", "D", ""}};
  std::vector<std::string> problems;
  const std::vector<KnownVariable> variables = ListedVariables(gauges, root_, &problems);
  // What remains is spoilers from a and flaps from b: the two lines refused in b do not take the
  // third with them.
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0].token, 0x145u);
  EXPECT_STREQ(variables[0].name, "spoilers");
  // The range is a's; b's declaration of the same token would have given 100.
  EXPECT_EQ(variables[0].high, 16383);
  EXPECT_STREQ(variables[1].name, "flaps");
  // Problems come in list order: two from b, then one from c.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("0x145 (spoiler_again) is declared already in " + (root_ / "gauges/a/variables.txt").string()),
            std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("0x146 (spoilers) is declared already in " + (root_ / "gauges/a/variables.txt").string()),
            std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("gauges/c/variables.txt:1: "), std::string::npos) << problems[2];
}

// The build's own list: every folder's declarations read, none twice.
TEST(GaugeListVariables, TheListedFoldersDeclareEachVariableOnce) {
  std::string error;
  const auto gauges = ReadGaugeList(GaugeListFile(), GaugeSourceDir(), &error);
  ASSERT_TRUE(gauges) << error;
  std::vector<std::string> problems;
  const std::vector<KnownVariable> variables = ListedVariables(*gauges, GaugeSourceDir(), &problems);
  // Comparing with an empty vector, rather than asking for emptiness, prints the problems when the
  // test fails.
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(variables.size(), KnownVariables().size());
}

// The default panel completed with the list: a listed gauge it places stays where it is;
// one it does not is put in a row below; one without a module, or whose module does not
// load, is left off with a note saying why.
TEST(GaugeListPanel, EveryListedGaugeIsPlacedOrNamedInANote) {
  PanelLayout layout;
  layout.file = "fixture.panel";
  // This gauge reaches down to y = 7 + 30 = 37, which decides where the row below it starts.
  layout.gauges = {{.module = "probe", .x = 5, .y = 7, .line = 1, .width = 8, .height = 30}};
  const std::vector<ListedGauge> gauges = {{"tests/probe", "probe", ""},
                                           {"tests/absent", "absent", ""},
                                           {"tests/bind", "probe_bind_in_update", ""},
                                           {"tests/no_gauge", "probe_no_gauge", ""},
                                           {"tests/text", "probe_text_overrun", ""}};
  std::vector<std::string> notes;
  PlaceListedGauges(layout, gauges, GAUGE_FIXTURE_DIR, &notes);
  ASSERT_EQ(layout.gauges.size(), 3u);
  EXPECT_EQ(layout.gauges[0].module, "probe");
  EXPECT_EQ(layout.gauges[0].x, 5);
  const PanelPlacement& first = layout.gauges[1];
  const PanelPlacement& second = layout.gauges[2];
  EXPECT_EQ(first.module, "probe_bind_in_update");
  // The row starts at x = 10, and 10 below the placed gauge's bottom edge: 37 + 10 = 47.
  EXPECT_EQ(std::pair(first.x, first.y), std::pair(10, 7 + 30 + 10));
  // The list gives no size, so the width has to be filled in during placing; the second gauge's
  // position depends on it.
  EXPECT_GT(first.width, 0);
  EXPECT_EQ(second.module, "probe_text_overrun");
  // Same row, 10 to the right of the first: a width of 50 would put it at x = 70. The gauge
  // between them in the list, which did not load, leaves no gap.
  EXPECT_EQ(std::pair(second.x, second.y), std::pair(10 + first.width + 10, first.y));
  // One note for each listed gauge the panel did not already hold, placed or not, in list order;
  // probe gets none.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_NE(notes[0].find("absent (tests/absent) is not on fixture.panel and cannot be placed: "),
            std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("has no module of it"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("probe_bind_in_update (tests/bind) is not on fixture.panel; it is shown at (10, 47)"),
            std::string::npos) << notes[1];
  EXPECT_NE(notes[2].find("probe_no_gauge (tests/no_gauge) is not on fixture.panel and cannot be placed: "),
            std::string::npos) << notes[2];
  EXPECT_NE(notes[2].find("did not load"), std::string::npos) << notes[2];
}

}  // namespace
}  // namespace bench::testing
