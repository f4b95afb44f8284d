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

namespace bench {
namespace {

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
  const ConfigGauge& turbine = main.gauges[0];
  EXPECT_EQ(turbine.file, "QZN_turb_temp");
  EXPECT_EQ(turbine.name, "QZN_turb_temp");
  EXPECT_EQ(turbine.x, 10);
  EXPECT_EQ(turbine.width, 200);
  EXPECT_EQ(turbine.height, 180);
  EXPECT_EQ(turbine.line, 14);
  const ConfigGauge& spoiler = main.gauges[1];
  EXPECT_EQ(spoiler.width, 100);
  EXPECT_EQ(spoiler.height, 0) << "a width alone leaves the height to the gauge's proportions";
  const ConfigGauge& navigation = main.gauges[2];
  EXPECT_EQ(navigation.file, "");
  EXPECT_EQ(navigation.module(), "QORV_NAVINF");
  EXPECT_EQ(navigation.x, -5);

  const ConfigWindow& radio = config->windows[1];
  EXPECT_FALSE(radio.visible);
  EXPECT_EQ(radio.title, "Radio stack");
  EXPECT_EQ(radio.position, -1);
  EXPECT_TRUE(radio.background.empty());

  ASSERT_EQ(config->unused.size(), 1u);
  EXPECT_EQ(config->unused[0].key, "window_size");
  EXPECT_EQ(config->unused[0].section, "Window00");
  EXPECT_EQ(config->unused[0].line, 12);

  // A window is chosen by number or, ignoring case, by its ident.
  EXPECT_EQ(config->Find("1"), &radio);
  EXPECT_EQ(config->Find("00"), &main);
  EXPECT_EQ(config->Find("main_panel"), &main);
  EXPECT_EQ(config->Find("7"), nullptr);
  EXPECT_EQ(config->Find("COCKPIT"), nullptr);
}

TEST(PanelConfig, MalformedLinesNameLineColumnAndHint) {
  struct Case {
    const char* text;
    int line, column;
    const char* message_part;
  };
  const Case cases[] = {
      {"[Window00]\ngauge00=QZN_nozzle!QZN_nozzle 10, 10\n", 2, 30, "comma is missing"},
      {"[Window00]\ngauge00=QZN_nozzle, 10\n", 2, 23, "too few fields"},
      {"[Window00]\ngauge00=QZN_nozzle, ten, 10\n", 2, 21, "'ten' is not a whole number"},
      {"[Window00]\ngauge00=QZN_nozzle, 10, 10, 1.5\n", 2, 29, "not a whole number"},
      {"[Window00]\ngauge00=A, 1, 2\ngauge0=B, 3, 4\n", 3, 1, "first is on line 2"},
      {"[Window00]\ngauge00=A, 1, 2, 3, 4, 5\n", 2, 24, "too many fields"},
      {"[Window00]\ngauge00=!NAME, 1, 2\n", 2, 9, "no module file"},
      {"[Window00]\ngauge00=FILE!, 1, 2\n", 2, 14, "no gauge name"},
      {"[Window00]\ngauge00= , 1, 2\n", 2, 10, "module is missing"},
      {"[Views]\n", 1, 2, "unknown section [Views]"},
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
    EXPECT_EQ(error.file, "panel.cfg");
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.Text();
    EXPECT_EQ(error.column, c.column) << c.text << "\n" << error.Text();
    EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.Text();
  }
}

// Sizes are checked before anything is allocated for them.
TEST(PanelConfig, AbsurdSizesAreErrors) {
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
  const auto largest = ParsePanelConfig("[Window00]\nsize_mm=16384, 1\n", "p.cfg", &error);
  ASSERT_TRUE(largest) << error.Text();
  EXPECT_EQ(largest->windows[0].width, 16384);
}

TEST(PanelConfig, TellsAConfigurationFromTheBenchsPanelText) {
  EXPECT_TRUE(LooksLikePanelConfig("aircraft/panel/PANEL.CFG", "gauge A 1 2\n"));
  EXPECT_TRUE(LooksLikePanelConfig("mine.panel", "// built by hand\n\n[Window00]\n"));
  EXPECT_FALSE(LooksLikePanelConfig("panels/default.panel", "# a comment\ngauge A 10 10\n"));
  EXPECT_FALSE(LooksLikePanelConfig("empty.panel", ""));
}

// A configuration written to a file of its own, checked against the native modules.
class PanelCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(GAUGE_MODULE_DIR) / "QORV_NAVINF.so")) {
      GTEST_SKIP() << "the native modules are not built";
    }
    folder_ = std::filesystem::temp_directory_path() /
              ("panel_check_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The problems CheckPanel finds in the configuration, or the load error.
  std::vector<std::string> Problems(const std::string& text, const std::string& window = "") {
    const std::string path = (folder_ / "panel.cfg").string();
    std::ofstream(path) << text;
    SourceError error;
    const auto file = LoadAnyPanel(path, window, &error, nullptr);
    if (!file) return {"load: " + error.Text()};
    PanelHost host;
    Panel panel(host, file->layout, GAUGE_MODULE_DIR);
    host.StartAll();
    return CheckPanel(panel, file->layout, GAUGE_MODULE_DIR, file->Window());
  }
  std::filesystem::path folder_;
};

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
      for (int i = 2; i <= 6; ++i) rows[match[1]].push_back(std::stoi(match[i]));
    }
    if (line.ends_with("This is the whole panel.cfg:")) {
      inside = true;
      continue;
    }
    if (inside && !line.empty() && !line.starts_with("    ")) inside = false;
    if (inside) example += (line.empty() ? "" : line.substr(4)) + "\n";
  }
  // The block stands between two blank lines.
  ASSERT_TRUE(example.starts_with("\n") && example.ends_with("\n\n")) << example;
  EXPECT_EQ(example.substr(1, example.size() - 2), config);

  SourceError error;
  const auto parsed = ParsePanelConfig(config, "panel.cfg", &error);
  ASSERT_TRUE(parsed) << error.Text();
  for (const ConfigWindow& window : parsed->windows) {
    for (const ConfigGauge& line : window.gauges) {
      SCOPED_TRACE(line.name);
      ASSERT_TRUE(rows.contains(line.name)) << "not in the readme's table";
      PanelHost host;
      std::string why;
      GaugeInstance* gauge =
          host.Load(std::filesystem::path(GAUGE_MODULE_DIR) / (line.module() + ".so"), &why);
      ASSERT_NE(gauge, nullptr) << why;
      host.StartAll();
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
  int status = -1;
  std::string output;
};
CommandResult Panelbench(const std::string& arguments, const std::filesystem::path& folder) {
  const std::filesystem::path log = folder / "panelbench.log";
  const std::string line = "timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY '" +
                           std::string(PANELBENCH_PATH) + "' " + arguments + " >'" + log.string() +
                           "' 2>&1";
  CommandResult result;
  const int status = std::system(line.c_str());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// `report --panel` as a builder runs it: keys the bench does not use are listed once each,
// wherever they stand, and do not fail the report; a navigation display with no room below
// its strip does.
TEST_F(PanelCheck, ReportListsUnusedKeysOnceAndFailsUnreachableButtons) {
  const std::string path = (folder_ / "panel.cfg").string();
  std::ofstream(path) << "[Window Titles]\nWindow00=Main\nwindow_title_colour=255,255,255\n"
                         "[Window00]\nsize_mm=500, 450\nwindow_size=1.0, 0.6\nzorder=2\n"
                         "gauge00=QORV_NAVINF, 10, 10\n"
                         "[Window01]\nident=SMALL\nsize_mm=500, 100\nwindow_size=0.5, 0.1\n"
                         "gauge00=QORV_NAVINF, 10, 10\n";
  const std::string modules = " --modules '" + std::string(GAUGE_MODULE_DIR) + "'";
  const CommandResult roomy = Panelbench("report --panel '" + path + "'" + modules, folder_);
  EXPECT_EQ(roomy.status, 0) << roomy.output;
  for (const char* listed : {"panel.cfg:3: [Window Titles] window_title_colour is not used",
                             "panel.cfg:6: [Window00] window_size is not used",
                             "panel.cfg:7: [Window00] zorder is not used",
                             "panel.cfg:12: [Window01] window_size is not used"}) {
    EXPECT_EQ(Count(roomy.output, listed), 1u) << listed << " in:\n" << roomy.output;
  }
  EXPECT_EQ(Count(roomy.output, "is not used"), 4u) << roomy.output;
  EXPECT_NE(roomy.output.find("no problems found"), std::string::npos) << roomy.output;

  const CommandResult cramped =
      Panelbench("report --panel '" + path + "' --window small" + modules, folder_);
  EXPECT_EQ(cramped.status, 1) << cramped.output;
  EXPECT_EQ(Count(cramped.output, "is not used"), 4u) << cramped.output;
  // Every area lies below the 100-pixel window, one problem each.
  EXPECT_EQ(Count(cramped.output, "a click cannot reach it"), 7u) << cramped.output;
  EXPECT_NE(cramped.output.find("7 problems"), std::string::npos) << cramped.output;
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
      if (own.contains(line.module())) continue;
      std::string why;
      const auto module = std::filesystem::path(GAUGE_MODULE_DIR) / (line.module() + ".so");
      own[line.module()] = own_host.Load(module, &why);
      ASSERT_NE(own[line.module()], nullptr) << why;
    }
  }
  own_host.StartAll();
  auto luma = [](uint32_t rgb) {
    return (299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF)) / 1000;
  };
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
    const auto problems = CheckPanel(panel, file->layout, GAUGE_MODULE_DIR, file->Window());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    std::string why;
    const auto background = LoadBackground((folder / window.background).string(), &why);
    ASSERT_TRUE(background) << why;
    ASSERT_EQ(background->width, window.width);
    ASSERT_EQ(background->height, window.height);
    auto at = [&](double x, double y) {
      const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
      EXPECT_TRUE(px >= 0 && py >= 0 && px < background->width && py < background->height)
          << px << "," << py;
      return background->At(std::clamp(px, 0, background->width - 1),
                            std::clamp(py, 0, background->height - 1));
    };
    for (const ConfigGauge& line : window.gauges) {
      SCOPED_TRACE(line.name);
      const GaugeInstance* gauge = own[line.module()];
      const double scale = line.width > 0 ? static_cast<double>(line.width) / gauge->width() : 1.0;
      const double width = gauge->width() * scale, height = gauge->height() * scale;
      // The gauge sits in a dark recess (or, the callout unit, on its grille): just outside
      // each side the background is dark.
      for (const auto& [x, y] : {std::pair{line.x - 2.0, line.y + height / 2},
                                 {line.x + width, line.y + height / 2},
                                 {line.x + width / 2, line.y - 2.0},
                                 {line.x + width / 2, line.y + height}}) {
        EXPECT_LT(luma(at(x, y)), 60) << "no surround at (" << x << "," << y << ")";
      }
      if (line.name != "QORV_NAVINF") continue;
      // A key under every area the gauge lists: its dark rim on the area's edges, its light
      // face filling the inside.
      for (const MouseArea& area : gauge->active_areas()) {
        SCOPED_TRACE("area " + std::to_string(area.child));
        const double left = line.x + area.x * scale, top = line.y + area.y * scale;
        const double right = left + area.width * scale, bottom = top + area.height * scale;
        const double middle_x = (left + right) / 2, middle_y = (top + bottom) / 2;
        for (const auto& [x, y] : {std::pair{left, middle_y + 3}, {right - 1, middle_y + 3},
                                   {middle_x + 3, top}, {middle_x + 3, bottom - 1}}) {
          EXPECT_LT(luma(at(x, y)), 60) << "no key rim at (" << x << "," << y << ")";
        }
        int face = 0, inside = 0;
        for (double y = top + 3; y < bottom - 3; ++y) {
          for (double x = left + 3; x < right - 3; ++x, ++inside) {
            const uint32_t pixel = at(x, y);
            face += luma(pixel) > 140 && grey(pixel);
          }
        }
        EXPECT_GT(face, inside * 6 / 10) << "the key's face does not fill the area";
        ++navigation_keys;
      }
    }
  }
  EXPECT_EQ(navigation_keys, 7);
}

}  // namespace
}  // namespace bench
