// The aircraft panel configuration reader: what builders write, and what it refuses.
#include <gtest/gtest.h>

#include "bench/panel_config.h"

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

}  // namespace
}  // namespace bench
