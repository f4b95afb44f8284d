// The aircraft panel configuration reader: what builders write, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/panel_background.h"
#include "bench/panel_check.h"
#include "bench/panel_config.h"
#include "bench/panel_file.h"
#include "bench/render.h"
#include "tests/support/bmp.h"

namespace bench {
namespace {

// Checks a panel configuration along its whole path: text is parsed into windows and gauges, one
// window is chosen and turned into a layout, its gauges are loaded into a host, and CheckPanel
// lists what is wrong. The early tests hand text straight to the parser. Those on the PanelCheck
// fixture write files into a folder of their own and need the native modules, which must be
// started before the checks run. Some go through the panelbench program itself and read its exit
// status and output; the last compares the sample aircraft's pictures with its gauges.
TEST(PanelConfig, ReadsWindowsTitlesGaugesAndKeepsUnusedKeys) {
  const char* text =
      "; an aircraft panel\n"
      "[window titles]\n"
      "WINDOW00=Main panel   // shown in the menu\n"
      "window01=Radio stack\n"
      "\n"
      "[Window00]\n"
      "FILE=main.bmp\n"
      "Size_MM=1040, 600\n"
      "position=7\n"
      "visible=1\n"
      "ident=MAIN_PANEL\n"
      "window_size=1.0, 0.6\n"
      "gauge01=QZN_spoiler!QZN_spoiler, 806, 10, 100\n"
      "gauge00=QZN_turb_temp!QZN_turb_temp,10,10,200,180 ; scaled\n"
      "Gauge02=QORV_NAVINF, -5, 304\n"
      "\n"
      "[WINDOW01]\n"
      "visible=0\n"
      "ident=RADIO\n";
  SourceError error;
  const auto config = ParsePanelConfig(text, "panel.cfg", &error);
  ASSERT_TRUE(config) << error.Text();
  ASSERT_EQ(config->windows.size(), 2u);

  const ConfigWindow& main = config->windows[0];
  EXPECT_EQ(main.number, 0);
  EXPECT_EQ(main.title, "Main panel");
  EXPECT_EQ(main.background, "main.bmp");
  EXPECT_EQ(main.width, 1040);
  EXPECT_EQ(main.height, 600);
  EXPECT_EQ(main.position, 7);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.ident, "MAIN_PANEL");
  EXPECT_EQ(main.Label(), "Window00 (MAIN_PANEL, \"Main panel\")");

  // Gauges come in number order, whatever order they were written in.
  ASSERT_EQ(main.gauges.size(), 3u);
  // The gauges were written as 01, 00, 02, so index 0 is the gauge from the second of those lines.
  const ConfigGauge& turbine = main.gauges[0];
  EXPECT_EQ(turbine.file, "QZN_turb_temp");
  EXPECT_EQ(turbine.name, "QZN_turb_temp");
  EXPECT_EQ(turbine.x, 10);
  EXPECT_EQ(turbine.width, 200);
  EXPECT_EQ(turbine.height, 180);
  // Lines count from 1 over the whole text, comments and blank lines included. Sorting by number
  // must carry the line along, since problems are reported by it.
  EXPECT_EQ(turbine.line, 14);
  const ConfigGauge& spoiler = main.gauges[1];
  EXPECT_EQ(spoiler.width, 100);
  EXPECT_EQ(spoiler.height, 0) << "a width alone leaves the height to the gauge's proportions";
  const ConfigGauge& navigation = main.gauges[2];
  // A gauge written without '!' has only a name; file stays empty and module() falls back on the
  // name. Code that looks for the module must therefore ask module(), not file.
  EXPECT_EQ(navigation.file, "");
  EXPECT_EQ(navigation.module(), "QORV_NAVINF");
  EXPECT_EQ(navigation.x, -5);

  const ConfigWindow& radio = config->windows[1];
  EXPECT_FALSE(radio.visible);
  EXPECT_EQ(radio.title, "Radio stack");
  // -1 stands for a window without a position line. It cannot be mistaken for a given one, which
  // must lie from 0 to 8.
  EXPECT_EQ(radio.position, -1);
  EXPECT_TRUE(radio.background.empty());

  ASSERT_EQ(config->unused.size(), 1u);
  EXPECT_EQ(config->unused[0].key, "window_size");
  // An unused key is kept with its section and line instead of failing the parse, so that the
  // report can point at it later.
  EXPECT_EQ(config->unused[0].section, "Window00");
  EXPECT_EQ(config->unused[0].line, 12);

  // A window is chosen by number or, ignoring case, by its ident.
  EXPECT_EQ(config->Find("1"), &radio);
  // Both "1" and "00" are compared as numbers, so leading zeros make no difference.
  EXPECT_EQ(config->Find("00"), &main);
  EXPECT_EQ(config->Find("main_panel"), &main);
  EXPECT_EQ(config->Find("7"), nullptr);
  EXPECT_EQ(config->Find("COCKPIT"), nullptr);
}

// Pins the place of each error as well as its wording. The column is where the trouble shows: the
// start of a bad word, the comma that ends an empty field, or one past the end when something is
// lacking. In "gauge00=QZN_nozzle, 10" the last digit is in column 22, so the missing field is
// reported at 23.
TEST(PanelConfig, MalformedLinesNameLineColumnAndHint) {
  struct Case {
    const char* text;
    // Both count from 1. Leading blanks count towards the column: in the CRLF case two blanks
    // stand before the key, and 'x' is in column 21.
    int line, column;
    const char* message_part;
  };
  // A number is compared by value, not by spelling: gauge00 and gauge0 are the same gauge, and
  // [Window00] and [window0] the same window, so the second of each pair is an error. A gauge line
  // holds at most six fields: module, x, y, width, height and a parameter. The "6" in column 27 is
  // therefore the seventh.
  const Case cases[] = {
      {"[Window00]\ngauge00=QZN_nozzle!QZN_nozzle 10, 10\n", 2, 30, "comma is missing"},
      {"[Window00]\ngauge00=QZN_nozzle, 10\n", 2, 23, "too few fields"},
      {"[Window00]\ngauge00=QZN_nozzle, ten, 10\n", 2, 21, "'ten' is not a whole number"},
      {"[Window00]\ngauge00=QZN_nozzle, 10, 10, 1.5\n", 2, 29, "not a whole number"},
      {"[Window00]\ngauge00=A, 1, 2\ngauge0=B, 3, 4\n", 3, 1, "first is on line 2"},
      {"[Window00]\ngauge00=A, 1, 2, 3, 4, 5, 6\n", 2, 27, "too many fields"},
      {"[Window00]\ngauge00=A, , 2\n", 2, 12, "x is missing"},
      {"[Window00]\ngauge00=!NAME, 1, 2\n", 2, 9, "no module file"},
      {"[Window00]\ngauge00=FILE!, 1, 2\n", 2, 14, "no gauge name"},
      {"[Window00]\ngauge00= , 1, 2\n", 2, 10, "module is missing"},
      {"[Windw00]\n", 1, 2, "did you mean [Window00]?"},
      {"[Window00\n", 1, 10, "no closing ']'"},
      {"[Window00] x\n", 1, 11, "text after the section name"},
      {"[Window00]\n[window0]\n", 2, 2, "written twice"},
      {"gauge00=A, 1, 2\n", 1, 1, "before any section"},
      {"[Window00]\nident MAIN\n", 2, 1, "not a key=value line"},
      {"[Window00]\nposition=9\n", 2, 10, "from 0 to 8"},
      {"[Window00]\nvisible=yes\n", 2, 9, "0 or 1"},
      {"[Window00]\r\n  gauge00 = A , 1 , x\r\n", 2, 21, "'x' is not a whole number"},
  };
  for (const Case& c : cases) {
    SourceError error;
    EXPECT_FALSE(ParsePanelConfig(c.text, "panel.cfg", &error)) << c.text;
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error.file, "panel.cfg");
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.Text();
    EXPECT_EQ(error.column, c.column) << c.text << "\n" << error.Text();
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.Text();
  }
}

// Sizes are checked before anything is allocated for them.
TEST(PanelConfig, AbsurdSizesAreErrors) {
  // A side must be from 1 to 16384. An explicit 0 is refused although the parsed gauge holds 0 for
  // a size that was left out; accepting it would make the two impossible to tell apart. The
  // fourteen-digit number does not fit 32 bits and has to fail as an error, not wrap into
  // something that looks valid.
  const char* cases[] = {
      "size_mm=0, 600",         "size_mm=1040, -1",      "size_mm=16385, 600",
      "size_mm=99999999999999", "gauge00=A, 1, 2, 0",    "gauge00=A, 1, 2, 100, -4",
      "gauge00=A, 1, 2, 16385", "gauge00=A, 20000, 2",   "size_mm=1040, 600, 3",
  };
  for (const char* line : cases) {
    SourceError error;
    EXPECT_FALSE(ParsePanelConfig(std::string("[Window00]\n") + line + "\n", "p.cfg", &error))
        << line;
    EXPECT_EQ(error.line, 2) << line;
    EXPECT_GT(error.column, 0) << line;
  }
  SourceError error;
  // The limit itself is allowed: 16384 passes where 16385 above fails.
  const auto largest = ParsePanelConfig("[Window00]\nsize_mm=16384, 1\n", "p.cfg", &error);
  ASSERT_TRUE(largest) << error.Text();
  EXPECT_EQ(largest->windows[0].width, 16384);
}

// The forms real aircraft files carry, all in one file: a byte-order mark, CRLF and a missing
// final newline, tabs and runs of blanks, comments of both kinds (one holding a Latin-1
// byte), keys in any case, the sections the bench does not draw, a sixth field, empty fields,
// subfolders written with '\', numeric and repeated idents, a window with no gauge.
TEST(PanelConfig, ReadsTheFormsAircraftFilesCarry) {
  const std::string text =
      "\xEF\xBB\xBF// panel by a builder \xE9t\xE9 1999\r\n"
      "[Window Titles]\r\n"
      "Window00=Main Panel\t; the main one\r\n"
      "\r\n"
      "[Window00]\r\n"
      "FILE=Panel\\Main Panel.BMP\r\n"
      "size_mm=1280\r\n"
      "IDENT=11\r\n"
      "window_size_ratio=1.000\r\n"
      "gauge00=AVIONICS\\RADIO\\Com!COM1,\t776,   29, 203, 212, CP   \r\n"
      "gauge01=QZN_nozzle!QZN_nozzle , 766, 172, 221, , FO\r\n"
      "gauge02 =\tQZN_spoiler, 10, 10, , \r\n"
      "\r\n"
      "[VCockpit01]\r\n"
      "size_mm=512,512\r\n"
      "texture=$panel\r\n"
      "gauge00=AVIONICS\\RADIO\\Com!COM1, 0, 0, 256, 128\r\n"
      "gauge01=QZN_nozzle!QZN_nozzle, 256, 0, 128, 128\r\n"
      "htmlgauge00=Avionics/Display.html, 0, 128, 512, 384\r\n"
      "[Color]\r\n"
      "Day=255,255,255\r\n"
      "[Window01]\r\n"
      "ident=11\r\n"
      "visible=0\r\n"
      "file=yoke.bmp";
  SourceError error;
  const auto config = ParsePanelConfig(text, "panel.cfg", &error);
  ASSERT_TRUE(config) << error.Text();
  ASSERT_EQ(config->windows.size(), 2u);
  const ConfigWindow& main = config->windows[0];
  EXPECT_EQ(main.title, "Main Panel");
  EXPECT_EQ(main.background, "Panel\\Main Panel.BMP");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 0) << "a width alone: the height comes from the background";
  EXPECT_EQ(main.ident, "11");
  ASSERT_EQ(main.gauges.size(), 3u);
  // An empty size field reads as 0, just like one left off the end. The second gauge shows why the
  // empty field must still be counted: its height is blank, and "FO" has to land in parameter
  // rather than in height.
  const struct {
    const char* label;
    int x, y, width, height;
    const char* parameter;
  } gauges[] = {
      {"AVIONICS\\RADIO\\Com!COM1", 776, 29, 203, 212, "CP"},
      {"QZN_nozzle!QZN_nozzle", 766, 172, 221, 0, "FO"},
      {"QZN_spoiler", 10, 10, 0, 0, ""},
  };
  for (size_t i = 0; i < main.gauges.size(); ++i) {
    const ConfigGauge& gauge = main.gauges[i];
    SCOPED_TRACE(gauges[i].label);
    EXPECT_EQ(gauge.Label(), gauges[i].label);
    EXPECT_EQ(gauge.x, gauges[i].x);
    EXPECT_EQ(gauge.y, gauges[i].y);
    EXPECT_EQ(gauge.width, gauges[i].width);
    EXPECT_EQ(gauge.height, gauges[i].height);
    EXPECT_EQ(gauge.parameter, gauges[i].parameter);
  }
  EXPECT_EQ(main.gauges[0].module(), "AVIONICS\\RADIO\\Com");
  const ConfigWindow& yoke = config->windows[1];
  EXPECT_TRUE(yoke.gauges.empty());
  EXPECT_FALSE(yoke.visible);
  EXPECT_EQ(yoke.background, "yoke.bmp");

  ASSERT_EQ(config->other_sections.size(), 2u);
  EXPECT_EQ(config->other_sections[0].name, "VCockpit01");
  EXPECT_EQ(config->other_sections[0].line, 14);
  // The htmlgauge00 line counts along with gauge00 and gauge01, which makes three.
  EXPECT_EQ(config->other_sections[0].gauge_lines, 3);
  EXPECT_TRUE(config->other_sections[0].virtual_cockpit);
  EXPECT_EQ(config->other_sections[1].name, "Color");
  EXPECT_EQ(config->other_sections[1].gauge_lines, 0);
  EXPECT_FALSE(config->other_sections[1].virtual_cockpit);
  // Keys of the other sections are theirs, not the window's unused keys.
  ASSERT_EQ(config->unused.size(), 1u);
  EXPECT_EQ(config->unused[0].key, "window_size_ratio");
  EXPECT_EQ(config->unused[0].line, 9);
}

// A byte-order mark starts the text the reader sees nowhere: not as part of the first header
// of a configuration, nor of the first word of a panel text.
TEST(PanelConfig, AByteOrderMarkIsNotPartOfTheFirstLine) {
  const std::string mark = "\xEF\xBB\xBF";
  SourceError error;
  const auto config = ParsePanelConfig(mark + "[Window00]\ngauge00=A, 1, 2\n", "p.cfg", &error);
  ASSERT_TRUE(config) << error.Text();
  EXPECT_EQ(config->windows.size(), 1u);
  // With the mark left on, the first line would not begin with '[' and this configuration would be
  // taken for the bench's own panel text. The file name gives no help, as it ends in .panel.
  EXPECT_TRUE(LooksLikePanelConfig("p.panel", mark + "[Window00]\n"));
  EXPECT_FALSE(LooksLikePanelConfig("p.panel", mark + "gauge A 1 2\n"));
  const auto layout = ParsePanel(mark + "gauge A 1 2\n", "p.panel", &error);
  ASSERT_TRUE(layout) << error.Text();
  EXPECT_EQ(layout->gauges[0].module, "A");
}

// Every error of a file in one run, each where it is; a near miss of a window header is one,
// with a hint, while any other section is read.
TEST(PanelConfig, ReportsEveryErrorAndEveryNearMissOfAWindowHeader) {
  // Given a vector, the parser goes on after an error and collects them all; given a single
  // SourceError, as elsewhere, it reports one.
  std::vector<SourceError> errors;
  const auto config = ParsePanelConfig(
      "[Window00]\ngauge00=A, x, 1\nvisible=2\n[Window 01]\ngauge00=B\n[Views]\nVIEW_FORWARD_DIR=0\n"
      "[Window02]\ngauge00=C, 1, 2, 0\n",
      "p.cfg", &errors);
  // One error is enough to refuse the whole configuration. The caller gets no partial result, even
  // though [Window02] has a readable header.
  EXPECT_FALSE(config);
  std::vector<int> lines;
  for (const SourceError& error : errors) lines.push_back(error.line);
  // Line 5 belongs to the refused header of line 4 and says nothing more.
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 9})) << ::testing::PrintToString(lines);

  // What separates the two kinds is likeness to a window header. "[Windw00]" is a misspelling, and
  // passing over it silently would lose a window; "[Views]" begins with other letters and is
  // simply another section. A number of more than four digits is refused, hence the six in
  // "[Window012345]".
  const struct {
    const char* header;
    const char* hint;  // null: read as a section the bench does not draw
  } cases[] = {
      {"[Windw00]", "did you mean [Window00]?"},
      {"[Window 00]", "did you mean [Window00]?"},
      {"[window_12]", "did you mean [Window12]?"},
      {"[Windows03]", "did you mean [Window03]?"},
      {"[Window]", "takes its number"},
      {"[Window012345]", "at most four digits"},
      {"[Window Title]", "write [Window Titles]"},
      {"[Vcockpit01]", nullptr},
      {"[VPainting02]", nullptr},
      {"[Views]", nullptr},
      {"[Default View]", nullptr},
      {"[Color]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    SourceError error;
    const auto read = ParsePanelConfig(std::string(c.header) + "\nsize_mm=1\n", "p.cfg", &error);
    if (c.hint == nullptr) {
      ASSERT_TRUE(read) << error.Text();
      ASSERT_EQ(read->other_sections.size(), 1u);
      // The size_mm line below the header is counted but not interpreted, because the section is
      // not a window.
      EXPECT_EQ(read->other_sections[0].keys, 1);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error.line, 1);
      EXPECT_NE(error.message.find(c.hint), std::string::npos) << error.Text();
    }
  }
}

// --window is never ambiguous: WindowNN and number: take numbers, ident: idents, and a bare
// value that is both takes the number and says so.
TEST(PanelConfig, ChoosesWindowsByNumberOrIdentAndSaysWhichWhenBothMatch) {
  SourceError error;
  const auto config = ParsePanelConfig(
      "[Window00]\nident=MAIN\n[Window01]\nident=12\n[Window12]\nident=ENGINES\n"
      "[Window03]\nident=main\n",
      "p.cfg", &error);
  ASSERT_TRUE(config) << error.Text();
  // The idents are picked to collide: "12" is the number of one window and the ident of another,
  // and "MAIN" and "main" are equal once case is ignored. A prefix settles the first collision
  // without a warning: number:12 gives Window12 and ident:12 gives Window01.
  const struct {
    const char* wanted;
    int number;            // -1: none
    const char* warning;   // part of it, or empty for none
  } cases[] = {
      {"12", 12, "the number of Window12 (ENGINES) and the ident of Window01 (12)"},
      {"Window12", 12, ""},
      {"window01", 1, ""},
      {"number:12", 12, ""},
      {"ident:12", 1, ""},
      {"IDENT:engines", 12, ""},
      {"1", 1, ""},
      {"main", 0, "the ident of Window00 (MAIN) and of Window03 (main); showing the first"},
      {"7", -1, ""},
      {"ident:7", -1, ""},
      {"number:ENGINES", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    const WindowChoice choice = config->Choose(c.wanted);
    if (c.number < 0) {
      EXPECT_EQ(choice.window, nullptr);
      // A failed choice lists the windows there are, so the user can correct the argument from the
      // message alone.
      EXPECT_NE(choice.error.find("the windows are Window00 (MAIN)"), std::string::npos) << choice.error;
      continue;
    }
    ASSERT_NE(choice.window, nullptr) << choice.error;
    EXPECT_EQ(choice.window->number, c.number);
    // An empty expectation means no warning at all. It has to be compared exactly, because a
    // search for an empty string succeeds in any text.
    if (*c.warning == '\0') {
      EXPECT_EQ(choice.warning, "");
    } else {
      EXPECT_NE(choice.warning.find(c.warning), std::string::npos) << choice.warning;
    }
  }
}

// A list of windows stays short however many there are.
TEST(PanelConfig, TheListOfWindowsStaysShort) {
  std::string text;
  for (int i = 0; i < 48; ++i) text += "[Window" + std::to_string(i) + "]\nident=WINDOW_WITH_A_LONG_IDENT_" + std::to_string(i) + "\n";
  SourceError error;
  const auto config = ParsePanelConfig(text, "p.cfg", &error);
  ASSERT_TRUE(config) << error.Text();
  const std::string list = config->WindowList();
  // With 42 left over, 6 of the 48 are written out. One entry, such as "Window00
  // (WINDOW_WITH_A_LONG_IDENT_0)", takes about 39 characters with its comma, so six and the
  // closing words come to about 245; all 48 would run to more than 1800.
  EXPECT_LT(list.size(), 300u) << list;
  EXPECT_NE(list.find("and 42 more"), std::string::npos) << list;
  EXPECT_LT(config->Choose("RADIO").error.size(), 400u);
}

// The first case is settled by the file's name alone, since its text is a bench panel line. In the
// others the text decides: comments and blank lines are passed over, and a section header as the
// first real line makes it a configuration. An empty text is not one.
TEST(PanelConfig, TellsAConfigurationFromTheBenchsPanelText) {
  EXPECT_TRUE(LooksLikePanelConfig("aircraft/panel/PANEL.CFG", "gauge A 1 2\n"));
  EXPECT_TRUE(LooksLikePanelConfig("mine.panel", "// built by hand\n\n[Window00]\n"));
  EXPECT_FALSE(LooksLikePanelConfig("panels/default.panel", "# a comment\ngauge A 10 10\n"));
  EXPECT_FALSE(LooksLikePanelConfig("empty.panel", ""));
}

// A configuration written to a file of its own, checked against the native modules.
class PanelCheck : public ::testing::Test {
 protected:
  // Skipping here leaves out the test body, but TearDown still runs, with folder_ empty.
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(GAUGE_MODULE_DIR) / "QORV_NAVINF.so")) {
      GTEST_SKIP() << "the native modules are not built";
    }
    // The process id and the test's name keep test processes that run side by side from writing
    // the same panel.cfg.
    folder_ = std::filesystem::temp_directory_path() /
              ("panel_check_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The empty check covers a skipped SetUp, which never chose a folder. The error_code overload
    // keeps a failed removal from throwing out of TearDown.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The problems CheckPanel finds in the configuration, or the load error.
  std::vector<std::string> Problems(const std::string& text, const std::string& window = "") {
    const std::string path = (folder_ / "panel.cfg").string();
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before LoadAnyPanel opens the file.
    std::ofstream(path) << text;
    SourceError error;
    const auto file = LoadAnyPanel(path, window, &error, nullptr);
    // A load failure comes back as a list of one, marked "load: ". A test that expects no problems
    // then fails on it with the reason shown, instead of passing because nothing was checked.
    if (!file) return {"load: " + error.Text()};
    PanelHost host;
    // Constructing the panel loads the layout's gauges into the host, so StartAll must come after
    // it and before the check. The panel is declared after the host and is therefore destroyed
    // first.
    Panel panel(host, file->layout, GAUGE_MODULE_DIR);
    host.StartAll();
    return CheckPanel(panel, file->layout, GAUGE_MODULE_DIR);
  }
  std::filesystem::path folder_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Lets a test name a file in a subfolder that does not exist yet, such as Panel/Main Panel.bmp.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// True when at least one problem contains the text. Two calls that both succeed may have matched
// different problems, so they do not prove that one message says both things.
bool Mentions(const std::vector<std::string>& problems, const std::string& part) {
  for (const std::string& problem : problems) {
    if (problem.find(part) != std::string::npos) return true;
  }
  return false;
}

// The navigation display's buttons lie below its strip: a window that ends at the strip
// leaves them unclickable.
TEST_F(PanelCheck, NavigationButtonsNeedRoomBelowTheStrip) {
  const std::string gauge = "gauge00=QORV_NAVINF!QORV_NAVINF, 10, 10\n";
  // The gauge takes clicks at y 110 to 399 of its own picture. Placed at y 10 that is 120 to 409:
  // beyond a window 100 high, within one 450 high.
  const auto cramped = Problems("[Window00]\nsize_mm=500, 100\n" + gauge);
  EXPECT_TRUE(Mentions(cramped, "mouse area")) << ::testing::PrintToString(cramped);
  EXPECT_TRUE(Mentions(cramped, "a click cannot reach it"));
  EXPECT_FALSE(Mentions(cramped, "lies outside")) << "the strip itself fits";
  const auto roomy = Problems("[Window00]\nsize_mm=500, 450\n" + gauge);
  EXPECT_TRUE(roomy.empty()) << ::testing::PrintToString(roomy);
}

TEST_F(PanelCheck, FlagsWhatABuilderGetsWrong) {
  struct Case {
    const char* gauges;
    const char* expected;
  };
  const Case cases[] = {
      {"gauge00=QZN_spoiler, 10, 10\ngauge01=wenso_trim_light, 30, 30\n", "overlaps wenso_trim_light"},
      {"gauge00=QZN_spoiler, 990, 10\n", "lies outside the 1000x600 window"},
      {"gauge00=QZN_spoiler, -5, 10\n", "lies outside"},
      {"gauge00=QZN_spoiler!QZN_nozzle, 10, 10\n", "holds the gauge QZN_spoiler, not QZN_nozzle"},
      {"gauge00=QZN_spoilr!QZN_spoiler, 10, 10\n", "did you mean QZN_spoiler?"},
  };
  for (const Case& c : cases) {
    const auto problems = Problems(std::string("[Window00]\nsize_mm=1000, 600\n") + c.gauges);
    EXPECT_TRUE(Mentions(problems, c.expected)) << c.gauges << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "panel.cfg:3")) << "names the gauge's line";
  }
  const auto tidy = Problems(
      "[Window00]\nsize_mm=1000, 600\n"
      "gauge00=QZN_spoiler!QZN_spoiler, 10, 10\ngauge01=wenso_trim_light, 100, 10\n");
  EXPECT_TRUE(tidy.empty()) << ::testing::PrintToString(tidy);
}

// Window00 gives no size, so its gauge has no edge to cross and the window has no problem. In the
// window LAMPS the light reaches 10 + 18 = 28 with only 20 of height: the problem appears only if
// the right window was opened.
TEST_F(PanelCheck, WindowsAreChosenByNumberOrIdent) {
  const std::string text =
      "[Window00]\ngauge00=QZN_spoiler, 10, 10\n"
      "[Window01]\nident=LAMPS\nsize_mm=100, 20\ngauge00=wenso_trim_light, 10, 10\n";
  EXPECT_TRUE(Mentions(Problems(text, "lamps"), "wenso_trim_light at (10,10) 65x18 lies outside"));
  EXPECT_TRUE(Problems(text, "0").empty());
  EXPECT_TRUE(Mentions(Problems(text, "RADIO"), "no window 'RADIO'; the windows are Window00, "
                                                "Window01 (LAMPS)"));
}

TEST_F(PanelCheck, ABackgroundThatCannotBeReadStopsTheWindow) {
  const std::string text = "[Window00]\nfile=main.bmp\ngauge00=QZN_spoiler, 10, 10\n";
  const auto missing = Problems(text);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("panel.cfg:1: Window00 file=: "), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("main.bmp: no such background file"), std::string::npos) << missing[0];
  // These 14 bytes begin with the BMP signature but are shorter than the header, so the file is
  // refused as truncated and not as some other kind of file.
  std::ofstream(folder_ / "main.bmp") << "BM and no more";
  const auto truncated = Problems(text);
  ASSERT_EQ(truncated.size(), 1u);
  EXPECT_NE(truncated[0].find("main.bmp: truncated"), std::string::npos) << truncated[0];
}

// The release readme's example is the sample aircraft's panel.cfg as the release ships it,
// every line as written, and its table of gauges gives each gauge's own size, nominal width
// and the size a line without a width draws it at, as the modules have them.
TEST_F(PanelCheck, ReleaseReadmeExampleIsTheShippedPanel) {
  const std::filesystem::path source = GAUGE_SOURCE_DIR;
  std::ifstream readme(source / "tools/release/README.txt");
  ASSERT_TRUE(readme) << "no tools/release/README.txt";
  std::ifstream shipped(source / "panels/sample_aircraft/panel.cfg");
  // Stream-buffer iterators copy every character, blanks and line ends included; formatted reading
  // would drop them and spoil the exact comparison below.
  const std::string config{std::istreambuf_iterator<char>(shipped),
                           std::istreambuf_iterator<char>()};
  std::string example;
  bool inside = false;
  // Own size, nominal width, size drawn with no width.
  const std::regex row(R"(^(\S+)\s+(\d+) x (\d+)\s+(\d+)\s+(\d+) x (\d+)\s)");
  std::map<std::string, std::vector<int>> rows;
  for (std::string line; std::getline(readme, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) {
      // Each gauge gathers five numbers. A gauge listed twice would have ten and fail the
      // comparison at the end.
      for (int i = 2; i <= 6; ++i) rows[match[1]].push_back(std::stoi(match[i]));
    }
    // The marker line itself is left out of the example. From there blank lines and lines indented
    // by four stay in, and the first other line closes the block before it can be added.
    if (line.ends_with("This is the whole panel.cfg:")) {
      inside = true;
      continue;
    }
    if (inside && !line.empty() && !line.starts_with("    ")) inside = false;
    // Cutting four characters cannot fail here: a line that is not empty and still inside is known
    // to begin with four blanks.
    if (inside) example += (line.empty() ? "" : line.substr(4)) + "\n";
  }
  // The block stands between two blank lines.
  ASSERT_TRUE(example.starts_with("\n") && example.ends_with("\n\n")) << example;
  // Drops the first and the last line feed, which belong to the blank lines around the block. The
  // line end of the configuration's own last line stays, as the shipped file has it.
  EXPECT_EQ(example.substr(1, example.size() - 2), config);

  SourceError error;
  const auto parsed = ParsePanelConfig(config, "panel.cfg", &error);
  ASSERT_TRUE(parsed) << error.Text();
  for (const ConfigWindow& window : parsed->windows) {
    for (const ConfigGauge& line : window.gauges) {
      SCOPED_TRACE(line.name);
      ASSERT_TRUE(rows.contains(line.name)) << "not in the readme's table";
      // A fresh host for each line, because a host holds only one gauge of a module and two lines
      // may place the same one.
      PanelHost host;
      std::string why;
      GaugeInstance* gauge =
          host.Load(std::filesystem::path(GAUGE_MODULE_DIR) / (line.module() + ".so"), &why);
      ASSERT_NE(gauge, nullptr) << why;
      host.StartAll();
      // The nominal width is what a line without a width is drawn at; the height of 0 leaves the
      // height to the gauge's proportions.
      host.SetDrawnSize(*gauge, gauge->nominal_width(), 0);
      EXPECT_EQ(rows[line.name],
                (std::vector<int>{gauge->width(), gauge->height(), gauge->nominal_width(),
                                  gauge->drawn_width(), gauge->drawn_height()}));
    }
  }
}

// Runs panelbench with `arguments`, without a display; its status and its output, both
// streams.
struct CommandResult {
  // Stays -1 when the program did not exit by itself, for example when a signal ended it, so it
  // cannot match one of the expected statuses 0, 1 and 2.
  int status = -1;
  std::string output;
};
CommandResult Panelbench(const std::string& arguments, const std::filesystem::path& folder) {
  const std::filesystem::path log = folder / "panelbench.log";
  // The shell reads this line, so callers must quote the paths in their arguments. The timeout
  // ends a run that hangs after 120 seconds instead of blocking the whole suite.
  const std::string line = "timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY '" +
                           std::string(PANELBENCH_PATH) + "' " + arguments + " >'" + log.string() +
                           "' 2>&1";
  CommandResult result;
  const int status = std::system(line.c_str());
  // std::system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character further on, so overlapping finds count too: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// `report --panel` as a builder runs it on a whole file: every window under its own heading
// with its real size, whatever it holds (a background alone, nothing at all, a background
// that is missing), then the keys the bench does not use, once each, then the total.
TEST_F(PanelCheck, ReportChecksEveryWindowAndTotalsTheProblems) {
  // The names differ from the configuration on purpose. Yoke.BMP must find yoke.bmp whatever the
  // case, while frame.bmp has no match and must lead to the hint at frame_1.bmp. The tall picture
  // is 64 x 50, so a window 1280 wide gets a height of 1280 * 50 / 64 = 1000.
  WriteFile(folder_ / "yoke.bmp", testing::Bmp(120, 60, 24));
  WriteFile(folder_ / "frame_1.bmp", testing::Bmp(10, 10, 24));
  WriteFile(folder_ / "tall.bmp", testing::Bmp(64, 50, 24));
  const std::string path = (folder_ / "panel.cfg").string();
  std::ofstream(path) << "[Window Titles]\nWindow00=Main\nwindow_title_colour=255,255,255\n"  // 1-3
                         "[Window00]\nsize_mm=500, 450\nwindow_size=1.0, 0.6\nzorder=2\n"      // 4-7
                         "gauge00=QORV_NAVINF, 10, 10, 405\n"                                   // 8
                         "[Window01]\nident=SMALL\nsize_mm=500, 100\nwindow_size=0.5, 0.1\n"   // 9-12
                         "visible=0\ngauge00=QORV_NAVINF, 10, 10, 405\n"                       // 13-14
                         "[Window02]\nident=small\nfile=Yoke.BMP\n"                             // 15-17
                         "[Window03]\nfile=frame.bmp\nsize_mm=300\n"                            // 18-20
                         "gauge00=QZN_spoiler, 10, 10\ngauge01=wenso_trim_light, 20, 10\n"      // 21-22
                         "[Window04]\n"                                                         // 23
                         "[Window05]\nsize_mm=1280\nfile=tall.bmp\n"                            // 24-26
                         "[VCockpit01]\ngauge00=X!Y, 0, 0\n";                                   // 27-28
  const std::string modules = " --modules '" + std::string(GAUGE_MODULE_DIR) + "'";
  const CommandResult all = Panelbench("report --panel '" + path + "'" + modules, folder_);
  // Window03's missing background counts as a problem here but does not stop the run: its gauges
  // and the later windows are still reported. LoadAnyPanel, by contrast, refuses such a window.
  EXPECT_EQ(all.status, 1) << all.output;
  for (const char* part : {
           "panel.cfg:27: [VCockpit01], a virtual cockpit, 1 gauge line: not drawn by the bench",
           "panel.cfg:15: Window02 (small) has the ident small of Window01 (SMALL) (line 9)",
           "Window00 (\"Main\"): 1 gauge, 500 x 450, no background\n",
           "no problems found in Window00 (\"Main\")",
           "Window01 (SMALL): 1 gauge, 500 x 100, no background, hidden\n",
           "7 problems in Window01 (SMALL)",
           "Window02 (small): 0 gauges, 120 x 60, from the background, background Yoke.BMP\n",
           "no problems found in Window02 (small)",
           "Window03: 2 gauges, width 300, height not given, background frame.bmp\n",
           "the nearest name there is frame_1.bmp; the gauges are checked all the same",
           "QZN_spoiler at (10,10) 50x50 overlaps wenso_trim_light",
           "2 problems in Window03",
           "Window04: 0 gauges, size not given, no background\n",
           "Window05: 0 gauges, 1280 x 1000, height from the background, background tall.bmp\n",
           "panel.cfg:3: window_title_colour is not used by the bench\n",
           "panel.cfg:6: window_size is not used by the bench (2 lines, the first here)\n",
           "panel.cfg:7: zorder is not used by the bench\n",
           "10 problems in all in 6 windows of"}) {
    // Exactly once, since a repeated heading or message would be a fault just as a missing one is.
    EXPECT_EQ(Count(all.output, part), 1u) << part << " in:\n" << all.output;
  }
  // One for each of the gauge's seven mouse areas, all of them in the window that is 100 high.
  EXPECT_EQ(Count(all.output, "a click cannot reach it"), 7u);
  EXPECT_EQ(Count(all.output, "is not used"), 3u);
  // The keys come after the problems.
  EXPECT_GT(all.output.find("is not used"), all.output.find("Window05: 0 gauges")) << all.output;

  const CommandResult one = Panelbench("report --panel '" + path + "' --window Window00" + modules, folder_);
  // The status covers only the window asked for, so the problems of the others do not count. The
  // unused keys still cover the whole file and stay at three.
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(Count(one.output, "is not used"), 3u) << one.output;
  EXPECT_NE(one.output.find("no problems found in 1 window of"), std::string::npos) << one.output;
  EXPECT_EQ(one.output.find("Window01 (SMALL): "), std::string::npos) << one.output;
}

// Another maker's gauge, which the module folder lacks, stands as a box of its line's size,
// labelled as written; the checks take it where the size is given, and a line without one
// claims no size. Each missing module is one line, with every line that places it.
TEST_F(PanelCheck, OtherMakersGaugesAreBoxesOfTheLinesSize) {
  const std::string path = (folder_ / "panel.cfg").string();
  std::ofstream(path) << "[Window00]\nsize_mm=600, 400\n"
                         "gauge00=QZN_spoiler!QZN_spoiler, 10, 10\n"       // 3
                         "gauge01=AVIONICS\\RADIO!COM1, 40, 40, 100, 50\n"  // 4: overlaps it
                         "gauge02=AVIONICS\\RADIO!COM1, 20, 20\n"           // 5: size unknown
                         "gauge03=OTHER!DIAL, 550, 380, 100, 50\n";         // 6: outside
  SourceError error;
  const auto file = LoadAnyPanel(path, "", &error, nullptr);
  ASSERT_TRUE(file) << error.Text();
  PanelHost host;
  Panel panel(host, file->layout, GAUGE_MODULE_DIR);
  host.StartAll();
  const auto problems = CheckPanel(panel, file->layout, GAUGE_MODULE_DIR);
  const std::string all = ::testing::PrintToString(problems);
  EXPECT_EQ(problems.size(), 4u) << all;
  EXPECT_TRUE(Mentions(problems, "panel.cfg:4: no module provides AVIONICS\\RADIO!COM1, placed on 2 lines (4, 5)")) << all;
  EXPECT_TRUE(Mentions(problems, "panel.cfg:6: no module provides OTHER!DIAL")) << all;
  EXPECT_TRUE(Mentions(problems, "panel.cfg:3: QZN_spoiler!QZN_spoiler at (10,10) 50x50 overlaps "
                                 "AVIONICS\\RADIO!COM1 at (40,40) 100x50 (line 4)")) << all;
  EXPECT_TRUE(Mentions(problems, "panel.cfg:6: OTHER!DIAL at (550,380) 100x50 lies outside the 600x400 window")) << all;
  EXPECT_FALSE(Mentions(problems, "(line 5)")) << all;
  EXPECT_FALSE(Mentions(problems, "not built yet")) << all;
  ASSERT_EQ(panel.slots().size(), 4u);
  EXPECT_TRUE(panel.slots()[1].size_known());
  EXPECT_FALSE(panel.slots()[2].size_known());
  for (const PanelSlot& slot : panel.slots()) {
    // What the user sees in an empty slot must not carry the path of the folder searched.
    EXPECT_EQ(slot.error.find(GAUGE_MODULE_DIR), std::string::npos) << slot.error;
  }
}

// Modules in subfolders and backgrounds are found as the simulator's file system finds them:
// `\` between folders, any case; a background that is not there names the nearest that is.
TEST_F(PanelCheck, ModulesAndBackgroundsAreFoundInAnyCaseBelowTheirFolders) {
  const auto modules = folder_ / "modules";
  std::filesystem::create_directories(modules / "Avionics");
  // The copy's name differs in case both from the module's real name and from the spelling in the
  // configuration, so a match by exact name cannot pass.
  std::filesystem::copy_file(std::filesystem::path(GAUGE_MODULE_DIR) / "QZN_spoiler.so",
                             modules / "Avionics" / "qzn_SPOILER.SO");
  WriteFile(folder_ / "Panel" / "Main Panel.bmp", testing::Bmp(200, 100, 24));
  const struct {
    const char* background;
    const char* error;  // part of it; null when the window opens
  } cases[] = {
      {"PANEL\\main panel.BMP", nullptr},
      {"panel/MAIN PANEL.bmp", nullptr},
      {"PANEL\\main panl.bmp", "main panl.bmp: no such background file in"},
      {"PANEL\\main panl.bmp", "the nearest name there is Main Panel.bmp"},
      {"..\\Panel\\Main Panel.bmp", "no such background file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    const std::string path = (folder_ / "panel.cfg").string();
    std::ofstream(path) << "[Window00]\nfile=" << c.background
                        << "\ngauge00=AVIONICS\\QZN_Spoiler!QZN_spoiler, 10, 10\n";
    SourceError error;
    const auto file = LoadAnyPanel(path, "", &error, nullptr);
    if (c.error) {
      EXPECT_FALSE(file);
      EXPECT_NE(error.message.find(c.error), std::string::npos) << error.Text();
      continue;
    }
    ASSERT_TRUE(file) << error.Text();
    ASSERT_NE(file->layout.background, nullptr);
    // The configuration gives no size, so the window takes both sides from the 200 x 100 picture.
    EXPECT_EQ(file->layout.width, 200);
    EXPECT_EQ(file->layout.height, 100);
    PanelHost host;
    Panel panel(host, file->layout, modules);
    ASSERT_NE(panel.slots()[0].gauge, nullptr) << panel.slots()[0].error;
    // The name comes from the module itself and not from the odd spelling of its file.
    EXPECT_EQ(panel.slots()[0].gauge->name(), "QZN_spoiler");
  }
}

// A window's height taken from its background is bounded as a given one is, and refused
// before any module loads: a 1 x 16384 background at width 16384 would be 268,435,456 high.
TEST_F(PanelCheck, AHeightFromTheBackgroundIsBoundedBeforeAnythingLoads) {
  WriteFile(folder_ / "strip.bmp", testing::Bmp(1, 16384, 24));
  const std::string path = (folder_ / "panel.cfg").string();
  std::ofstream(path) << "[Window00]\nfile=strip.bmp\nsize_mm=16384\ngauge00=QZN_spoiler, 10, 10\n";
  SourceError error;
  // No host or panel exists at this point, so the refusal can only come from reading the
  // configuration and the picture.
  EXPECT_FALSE(LoadAnyPanel(path, "", &error, nullptr));
  EXPECT_NE(error.message.find("268435456 pixels, is more than the largest window side, 16384"),
            std::string::npos) << error.Text();
  // At the largest side it opens.
  std::ofstream(path) << "[Window00]\nfile=strip.bmp\nsize_mm=1\ngauge00=QZN_spoiler, 10, 10\n";
  const auto file = LoadAnyPanel(path, "", &error, nullptr);
  ASSERT_TRUE(file) << error.Text();
  EXPECT_EQ(file->layout.height, 16384);
}

// Every command that reads a panel exits 0 with no problem, 1 with problems found and 2 with
// input it could not read, and says why.
TEST_F(PanelCheck, CommandsExitByWhatTheyFound) {
  // Writes the file at once and returns its path already quoted, ready to be put into a shell
  // command.
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    return "'" + (folder_ / name).string() + "'";
  };
  const std::string fine = write("fine.cfg", "[Window00]\ngauge00=QZN_spoiler, 10, 10\n");
  const std::string refused =
      write("refused.cfg", "[Window00]\ngauge00=QZN_spoiler, ten, 10\n[Windw01]\n");
  const std::string cockpit_only = write("cockpit.cfg", "[VCockpit01]\ngauge00=A!B, 0, 0\ngauge01=A!C, 0, 0\n");
  // The two placements stand 300 apart, and what the test asks for is the repeated module, which
  // the host cannot hold twice.
  const std::string twice = write("twice.cfg",
                                  "[Window00]\ngauge00=QZN_nozzle!QZN_nozzle, 0, 0\n"
                                  "gauge01=QZN_nozzle!QZN_nozzle, 300, 0\n");
  const std::string misnamed = write("misnamed.cfg", "[Window00]\ngauge00=QZN_nozzle!QZN_nozle, 0, 0\n");
  const std::string missing = "'" + (folder_ / "none.cfg").string() + "'";
  const std::string folder = "'" + folder_.string() + "'";
  WriteFile(folder_ / "strip.bmp", testing::Bmp(1, 16384, 24));
  const std::string tall =
      write("tall.cfg", "[Window00]\nfile=strip.bmp\nsize_mm=16384\ngauge00=QZN_spoiler, 10, 10\n");
  const std::string modules = " --modules '" + std::string(GAUGE_MODULE_DIR) + "'";
  const std::string png = " -o '" + (folder_ / "out.png").string() + "'";
  const std::string scenario = " '" + std::string(GAUGE_SOURCE_DIR) + "/scenarios/demo.scn' --out '" +
                               (folder_ / "run").string() + "'";
  // The same file can end differently by command. One with only virtual-cockpit sections is no
  // problem for report, which exits 0, but render has nothing to draw and exits 2. An empty list
  // of texts checks the status alone.
  const struct {
    std::string command;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {"render --panel " + fine + png, 0, {"wrote"}},
      {"report --panel " + fine, 0, {"no problems found in 1 window"}},
      {"render --panel " + missing + png, 2, {"none.cfg"}},
      {"report --panel " + missing, 2, {"none.cfg"}},
      {"run" + scenario + " --panel " + missing, 2, {"none.cfg"}},
      {"report --panel " + folder, 2, {}},
      // Every error of the file at once.
      {"render --panel " + refused + png, 2, {"refused.cfg:2:22: x 'ten'", "refused.cfg:3:2:"}},
      {"report --panel " + refused, 2, {"refused.cfg:2:22:", "did you mean [Window01]?"}},
      {"view --panel " + refused, 2, {"refused.cfg:2:22:"}},
      {"render --panel " + fine + " --window 3" + png, 2, {"no window '3'; the windows are Window00"}},
      {"render --panel " + cockpit_only + png, 2, {"only virtual-cockpit sections, and there is nothing 2D to draw"}},
      {"report --panel " + cockpit_only, 0,
       {"cockpit.cfg:1: [VCockpit01], a virtual cockpit, 2 gauge lines: not drawn by the bench",
        "there is nothing 2D to draw"}},
      {"render --panel " + tall + png, 2, {"height from the background"}},
      // The host holds one gauge of a module: the second placement is flagged, and drawn
      // empty with the reason.
      {"report --panel " + twice, 1, {"twice.cfg:3: QZN_nozzle!QZN_nozzle is placed again (first on line 2)"}},
      {"render --panel " + twice + png, 1, {"already placed on line 2", "1 gauge drawn empty"}},
      // The simulator shows nothing for a name its module does not hold; nor does the bench.
      {"report --panel " + misnamed, 1, {"holds the gauge QZN_nozzle, not QZN_nozle"}},
      {"render --panel " + misnamed + png, 1, {"did you mean QZN_nozzle!QZN_nozzle?"}},
      {"run" + scenario + " --panel " + misnamed, 1, {"did you mean QZN_nozzle!QZN_nozzle?"}},
      {"view --panel " + misnamed, 1, {"did you mean QZN_nozzle!QZN_nozzle?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult result = Panelbench(c.command + modules, folder_);
    EXPECT_EQ(result.status, c.status) << result.output;
    for (const std::string& part : c.says) {
      EXPECT_NE(result.output.find(part), std::string::npos) << part << " in:\n" << result.output;
    }
    EXPECT_EQ(result.output.find("invalid value"), std::string::npos) << result.output;
  }
}

// The sample aircraft's panel (panels/sample_aircraft, drawn by its draw.cpp): every window
// passes the builder's checks, and its backgrounds are painted where the gauges stand. The
// gauges' sizes and mouse areas are read from the modules themselves, so a gauge that moves
// an area, or a drawing that moves a key, fails here.
TEST_F(PanelCheck, SamplePanelBackgroundsFitItsGauges) {
  const auto folder = std::filesystem::path(GAUGE_SOURCE_DIR) / "panels/sample_aircraft";
  SourceError error;
  const auto config = LoadPanelConfig((folder / "panel.cfg").string(), &error);
  ASSERT_TRUE(config) << error.Text();
  ASSERT_EQ(config->windows.size(), 2u);
  PanelHost own_host;  // each gauge at its own size, with its own areas
  std::map<std::string, GaugeInstance*> own;
  for (const ConfigWindow& window : config->windows) {
    for (const ConfigGauge& line : window.gauges) {
      // A module placed in several windows is loaded once, as the host holds only one gauge of it;
      // its size and areas are the same for each line.
      if (own.contains(line.module())) continue;
      std::string why;
      const auto module = std::filesystem::path(GAUGE_MODULE_DIR) / (line.module() + ".so");
      own[line.module()] = own_host.Load(module, &why);
      ASSERT_NE(own[line.module()], nullptr) << why;
    }
  }
  own_host.StartAll();
  // Brightness from 0 to 255, since the weights add up to 1000; the alpha byte is ignored.
  // 0x646464 gives 100.
  auto luma = [](uint32_t rgb) {
    return (299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF)) / 1000;
  };
  // Compares only red and blue. Both are held as int so that the difference may be negative before
  // abs; unsigned values would wrap.
  auto grey = [](uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, b = rgb & 0xFF;
    return std::abs(r - b) < 30;
  };
  int navigation_keys = 0;
  for (const ConfigWindow& window : config->windows) {
    SCOPED_TRACE(window.Label());
    const auto file =
        LoadAnyPanel((folder / "panel.cfg").string(), std::to_string(window.number), &error, nullptr);
    ASSERT_TRUE(file) << error.Text();
    PanelHost host;
    Panel panel(host, file->layout, GAUGE_MODULE_DIR);
    host.StartAll();
    const auto problems = CheckPanel(panel, file->layout, GAUGE_MODULE_DIR);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    std::string why;
    const auto background = LoadBackground((folder / window.background).string(), &why);
    ASSERT_TRUE(background) << why;
    // Every position below is a window position used directly as a pixel of the picture, which
    // holds only when the two are the same size. Hence an assertion that stops the test here.
    ASSERT_EQ(background->width, window.width);
    ASSERT_EQ(background->height, window.height);
    auto at = [&](double x, double y) {
      // Floor, not a plain cast: -0.5 would be cut to 0 and pass as inside, while floor gives -1
      // and is reported. The clamp further down then keeps the read within the picture, because a
      // failed EXPECT does not stop the test.
      const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
      EXPECT_TRUE(px >= 0 && py >= 0 && px < background->width && py < background->height)
          << px << "," << py;
      return background->At(std::clamp(px, 0, background->width - 1),
                            std::clamp(py, 0, background->height - 1));
    };
    for (const ConfigGauge& line : window.gauges) {
      SCOPED_TRACE(line.name);
      const GaugeInstance* gauge = own[line.module()];
      // A line without a width is taken at the gauge's own size. The width alone sets the scale,
      // and the height follows in proportion.
      const double scale = line.width > 0 ? static_cast<double>(line.width) / gauge->width() : 1.0;
      const double width = gauge->width() * scale, height = gauge->height() * scale;
      // The gauge sits in a dark recess (or, the callout unit, on its grille): just outside
      // each side the background is dark.
      for (const auto& [x, y] : {std::pair{line.x - 2.0, line.y + height / 2},
                                 {line.x + width, line.y + height / 2},
                                 {line.x + width / 2, line.y - 2.0},
                                 {line.x + width / 2, line.y + height}}) {
        // The right and bottom points are the first pixels past the gauge, as its far edges are
        // exclusive; the left and top points lie two pixels outside.
        EXPECT_LT(luma(at(x, y)), 60) << "no surround at (" << x << "," << y << ")";
      }
      if (line.name != "QORV_NAVINF") continue;
      // A key under every area the gauge lists: its dark rim on the area's edges, its light
      // face filling the inside.
      for (const MouseArea& area : gauge->active_areas()) {
        SCOPED_TRACE("area " + std::to_string(area.child));
        // An area's position is in the gauge's own pixels, so it is scaled first and then moved to
        // where the line places the gauge. At scale 0.5 with the line at x 10, an area at x 40
        // begins at 10 + 20 = 30.
        const double left = line.x + area.x * scale, top = line.y + area.y * scale;
        const double right = left + area.width * scale, bottom = top + area.height * scale;
        const double middle_x = (left + right) / 2, middle_y = (top + bottom) / 2;
        for (const auto& [x, y] : {std::pair{left, middle_y + 3}, {right - 1, middle_y + 3},
                                   {middle_x + 3, top}, {middle_x + 3, bottom - 1}}) {
          EXPECT_LT(luma(at(x, y)), 60) << "no key rim at (" << x << "," << y << ")";
        }
        // Counts the pixels inside the key, three in from each edge to keep the rim out, and those
        // among them that are both light and nearly grey.
        int face = 0, inside = 0;
        for (double y = top + 3; y < bottom - 3; ++y) {
          for (double x = left + 3; x < right - 3; ++x, ++inside) {
            const uint32_t pixel = at(x, y);
            face += luma(pixel) > 140 && grey(pixel);
          }
        }
        // At most four tenths may be something other than face. A key of 30 x 40 at scale 1 has 24
        // * 34 = 816 pixels inside, so more than 489 must be light. An area too small to have an
        // inside fails as well, since 0 is not greater than 0.
        EXPECT_GT(face, inside * 6 / 10) << "the key's face does not fill the area";
        ++navigation_keys;
      }
    }
  }
  // Guards the loop above: if no line carried the name QORV_NAVINF, or the gauge listed no areas,
  // no key would be looked at and the test would pass without checking one.
  EXPECT_EQ(navigation_keys, 7);
}

}  // namespace
}  // namespace bench
