// The panel window's workings that need no display: clicks outside a gauge's picture, the
// variables table, live mixing, the recording and its replay, reloading, scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bench/areas.h"
#include "bench/live_audio.h"
#include "bench/report.h"
#include "bench/run.h"
#include "bench/run_check.h"
#include "bench/variables.h"
#include "bench/view_script.h"
#include "bench/view_session.h"
#include "bench/view_side_panel.h"
#include "bench/view_stats.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

const std::filesystem::path kSource = GAUGE_SOURCE_DIR;

PanelLayout DefaultLayout() {
  SourceError error;
  auto layout = LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  EXPECT_TRUE(layout) << error.Text();
  return layout ? *layout : PanelLayout{};
}

bool AllBuilt() {
  for (const char* gauge : {"QORV_CHKLST", "QORV_NAVINF", "RADALT_CALLS", "QZN_turb_temp"}) {
    if (!std::filesystem::exists(ModulePath(gauge))) return false;
  }
  return true;
}

std::filesystem::path FreshFolder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(PanelClicksOutsideThePicture, ReachTheNavigationDisplaysAreas) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  PanelHost host;
  Panel panel(host, DefaultLayout(), GAUGE_MODULE_DIR);
  host.StartAll();
  // The display stands at (320,304); its 405 x 82 strip ends at y = 386.
  const struct {
    int x, y;
    int area;
    uint32_t key;
  } cases[] = {
      {320 + 40, 304 + 340, 3, 0x1007E},   // left plus, 258 px below the strip
      {320 + 99, 304 + 379, 4, 0x1007F},   // left minus, its last pixel
      {320 + 360, 304 + 340, 5, 0x10158},  // right plus, past the strip's right edge
      {320 + 419, 304 + 379, 6, 0x10157},  // right minus, its last pixel at x = 419
      {320 + 420, 304 + 379, 0, 0},        // one past it: nothing there
      {320 + 429, 304 + 149, 7, 0},        // the area at y = 110, to x = 429: no key event
      {320 + 110, 304 + 360, 1, 0},
      {320 + 200, 304 + 200, 0, 0},        // below the strip, between areas
  };
  for (const auto& c : cases) {
    host.ClearKeyEvents();
    const ClickResult result = host.ClickPanel(c.x, c.y);
    EXPECT_EQ(result.child, c.area) << c.x << "," << c.y;
    EXPECT_EQ(result.gauge != nullptr, c.area != 0) << c.x << "," << c.y;
    ASSERT_EQ(host.key_events().size(), c.key ? 1u : 0u) << c.x << "," << c.y;
    if (c.key) {
      EXPECT_EQ(host.key_events()[0].event, c.key);
    }
    const core::PanelHit hit = host.HitPanel(c.x, c.y);
    EXPECT_EQ(hit.area != nullptr ? hit.area->child : 0, c.area) << "hover at " << c.x << "," << c.y;
  }
  // The canvas holds the areas: the display's right minus ends at x = 750, y = 704.
  EXPECT_GE(panel.width(), 750);
  EXPECT_GE(panel.height(), 704);
  host.KillAll();
}

TEST(Variables, SettingsAreInUnitsOrMarkedRaw) {
  const struct {
    const char* text;
    bool valid;
    uint32_t token;
    double raw;
  } cases[] = {
      {"turbine=650", true, 0x9B, 650 * 16384.0},
      {"0x9B=raw:650*16384", true, 0x9B, 650 * 16384.0},
      {"155=1", true, 0x9B, 16384},
      {"altitude=1000", true, 0x49, 304.8},
      {"ground=raw:25600", true, 2, 25600},
      {"nozzle=50", true, 0xF0, 8192},
      {"spoilers=100", true, 0x145, 100},  // a plain number is its own unit
      {"0x999=300", true, 0x999, 300},     // a token the table does not know is raw
      {"altitude", false, 0, 0},
      {"height=300", false, 0, 0},
      {"altitude=high", false, 0, 0},
      {"altitude=raw:", false, 0, 0},
      {"0=1", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto parsed = ParseVariableSetting(c.text, &error);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text << ": " << error;
    if (!c.valid) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(parsed->token, c.token) << c.text;
    EXPECT_NEAR(parsed->raw, c.raw, 1e-9 * std::max(1.0, c.raw)) << c.text;
  }
  // An unknown name lists the known ones; a token no gauge reads lists what they read.
  std::string error;
  EXPECT_FALSE(ParseVariableSetting("turbin=650", &error));
  EXPECT_NE(error.find("turbine (0x9B)"), std::string::npos) << error;
  EXPECT_EQ(UnreadWarning(0x999, {0x49, 0x9B}),
            "no gauge loaded reads 0x999 (raw); they read altitude (0x49, ft), turbine (0x9B, °C)");
  EXPECT_EQ(UnreadWarning(0x9B, {0x49, 0x9B}), "");
}

TEST(Variables, ValuesShowInUnitsAndUnknownTokensRaw) {
  const struct {
    uint32_t token;
    double raw;
    const char* shown;
  } cases[] = {
      {0x9B, 650 * 16384.0, "650 °C"},
      {0x49, 304.8, "1000 ft"},
      {2, 256 * 304.8, "1000 ft"},
      {0xF0, 16384, "100 % open"},
      {0x145, 100, "100"},
      {0x999, 12, "12 (raw)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.token, c.raw), c.shown) << Hex(c.token);
  EXPECT_EQ(DescribeVariable(0x999), "0x999 (raw)");
  EXPECT_EQ(FormatRaw(650 * 16384.0), "raw 1.06496e+07");
}

TEST(Report, NamesInputsKeyEventsAndAreasOutsideThePicture) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  std::ostringstream out;
  ReportFolder(GAUGE_MODULE_DIR, 2, out);
  const std::string report = out.str();
  for (const char* line : {
           "    ground (0x2, ft)  bound, looked up after the elements update, first in initialize\n",
           "    altitude (0x49, ft)  element variable, first in install\n",
           "    nozzle (0xF0, % open)  bound, looked up, first in initialize\n",
           "  key events: 0x1007E 0x1007F 0x10157 0x10158\n",
           "area 3  (40,340) 30x40  cursor 1  handler  sends 0x1007E  outside the picture",
           "7 of 7 areas lie outside the 405x82 picture",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

// A short flight on the default panel with clips that end, overlap and are cut off.
Scenario ClippedFlight() {
  SourceError error;
  auto scenario = ParseScenario(
      "end 12\n"
      "at 0 set 2 25600\n"
      "at 0 ramp 0x49 400 100 over 10\n"       // callouts on the way down
      "at 0.5 click 255 393\n"                 // checklist items: speech and clicks
      "at 1 click 255 393\n"                   // cuts the first item off
      "at 3 click 153 406\n",
      "clipped.scn", &error);
  EXPECT_TRUE(scenario) << error.Text();
  return *scenario;
}

TEST(LiveMix, HearsWhatTheHeadlessMixWrites) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  const Scenario scenario = ClippedFlight();
  PanelHost host;
  Panel panel(host, DefaultLayout(), GAUGE_MODULE_DIR);
  PanelRun run(panel, scenario, {});
  run.Start();
  LiveMix live(22050);
  std::vector<float> heard;
  while (!run.done()) {
    run.StepOnce();
    const std::vector<float> take = live.Take(host.sound());
    heard.insert(heard.end(), take.begin(), take.end());
  }
  std::string error;
  const std::vector<float> mixed = Mix(host.sound(), 22050, &error);
  ASSERT_TRUE(error.empty()) << error;
  // The headless mix runs clips still sounding at the end to their end; the window would
  // hear that later.
  ASSERT_GE(mixed.size(), heard.size());
  ASSERT_GT(heard.size(), 22050u * 12);
  // One stream makes both: what was heard is the mix, frame for frame, cut-off clips too.
  size_t sounding = 0;
  for (size_t i = 0; i < heard.size(); ++i) sounding += mixed[i] != 0;
  EXPECT_GT(sounding, 22050u);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), mixed.begin()));
  run.Finish(&error);
}

TEST(ViewSession, RecordingReplaysUpdateForUpdate) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  const auto folder = FreshFolder("recording");
  ViewSessionOptions options;
  options.layout = DefaultLayout();
  options.modules = GAUGE_MODULE_DIR;
  options.scenario = ClippedFlight();
  options.record = folder;
  {
  ViewSession session(options);
  EXPECT_TRUE(session.playing_scenario());
  for (int update = 0; update < 60; ++update) {
    if (update == 7) session.Click(153, 406);       // page+ while the scenario plays
    if (update == 9) session.Click(320 + 40, 304 + 350);  // left plus, outside the picture
    if (update == 11) {
      session.Set(0x2D, 120);
      session.Set(0x2D, 123);  // only the last change before an update counts
      EXPECT_EQ(session.Value(0x2D), 123);
    }
    if (update == 20) session.Set(0x49, 250);      // stops the scenario's ramp
    session.Step();
  }
  EXPECT_EQ(session.Value(0x2D), 123);
  const std::filesystem::path shot = session.NoteFrame("screenshot");
  EXPECT_EQ(shot.filename(), "frame_00059.png");
  ASSERT_TRUE(RenderPanel(session.panel()).WritePng(shot.string(), nullptr));
  std::string error;
  ASSERT_TRUE(session.Finish(&error)) << error;
  }  // the window closes: its modules unload, and their own state with them

  std::string error;
  const std::string text = [&] {
    std::ifstream in(folder / "recording.scn");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(text.find("set nav_left 123\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("set nav_left 120"), std::string::npos) << text;
  EXPECT_NE(text.find("click 360 654\n"), std::string::npos) << text;
  // Replayed headlessly, the recording gives the same trace and the same picture.
  SourceError parse_error;
  const auto replay = LoadScenarioFile((folder / "recording.scn").string(), &parse_error);
  ASSERT_TRUE(replay) << parse_error.Text();
  PanelHost host;
  Panel panel(host, DefaultLayout(), GAUGE_MODULE_DIR);
  RunOptions replay_options;
  OutputFolder diffs;
  RunCheck checker(folder, {});
  ASSERT_TRUE(diffs.Open(FreshFolder("recording_check"), &error) &&
              checker.Open(replay_options, &diffs, &error)) << error;
  PanelRun run(panel, *replay, replay_options);
  ASSERT_TRUE(run.RunAll(&error)) << error;
  EXPECT_EQ(run.updates(), 60u);
  ASSERT_TRUE(checker.Finish(&error)) << error;
  EXPECT_FALSE(checker.differs()) << checker.Report();
  diffs.Abandon();
  std::ifstream trace(folder / "trace.jsonl");
  std::string line, all;
  while (std::getline(trace, line)) all += line;
  EXPECT_NE(all.find("\"keys\":[\"0x1007E\"]"), std::string::npos);
  EXPECT_NE(all.find("\"gauge\":\"QORV_NAVINF\",\"area\":3"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(ViewSession, ReloadsARebuiltModuleAndKeepsTheVariables) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  const auto folder = FreshFolder("reload");
  for (const char* name : {"QZN_turb_temp", "RADALT_CALLS"}) {
    std::filesystem::copy_file(ModulePath(name), folder / (std::string(name) + ".so"));
  }
  ViewSessionOptions options;
  options.layout.file = (folder / "test.panel").string();
  options.layout.gauges = {{.module = "QZN_turb_temp", .x = 0, .y = 0},
                           {.module = "RADALT_CALLS", .x = 300, .y = 0}};
  options.modules = folder;
  ViewSession session(options);
  session.Set(0x9B, 700 * 16384.0);
  session.Set(0x49, 300);
  for (int i = 0; i < 5; ++i) session.Step();
  EXPECT_TRUE(session.ReloadChanged().empty());  // nothing changed

  // A rebuild: the file is written anew.
  const auto module = folder / "QZN_turb_temp.so";
  std::filesystem::remove(module);
  std::filesystem::copy_file(ModulePath("QZN_turb_temp"), module);
  std::filesystem::last_write_time(module, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(5));
  EXPECT_TRUE(session.ReloadChanged().empty());  // not yet: it may still be being written
  EXPECT_EQ(session.ReloadChanged(), std::vector<std::string>{"QZN_turb_temp"});
  EXPECT_EQ(session.updates(), 0u);
  EXPECT_EQ(session.Value(0x9B), 700 * 16384.0);
  EXPECT_EQ(session.Value(0x49), 300);
  session.Step();
  session.Step();
  const GaugeInstance* dial = session.host().Find("QZN_turb_temp");
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->elements()[1].value, 700);
  EXPECT_TRUE(session.ReloadChanged().empty());
  std::filesystem::remove_all(folder);
}

// The window keys of a panel configuration: another window from update 0, every variable as
// it was, and back; a window the panel does not have changes nothing.
TEST(ViewSession, ShowsAnotherWindowOfTheConfigurationAndKeepsTheVariables) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  PanelLayout main;
  main.file = "panel.cfg";
  main.gauges = {{.module = "QZN_turb_temp", .x = 0, .y = 0, .line = 3, .scales = true}};
  PanelLayout checklist = main;
  checklist.gauges = {{.module = "QORV_CHKLST", .x = 0, .y = 0, .line = 6, .width = 300, .scales = true}};
  ViewSessionOptions options;
  options.layout = main;
  options.windows = {{"Window00 (MAIN_PANEL)", main}, {"Window01 (CHECKLIST)", checklist}};
  options.modules = GAUGE_MODULE_DIR;
  ViewSession session(options);
  EXPECT_EQ(session.window_label(), "Window00 (MAIN_PANEL)");
  session.Set(0x9B, 700 * 16384.0);
  for (int i = 0; i < 3; ++i) session.Step();

  ASSERT_TRUE(session.ShowWindow(1));
  EXPECT_EQ(session.window_label(), "Window01 (CHECKLIST)");
  EXPECT_EQ(session.panel().GaugeNames(), std::vector<std::string>{"QORV_CHKLST"});
  EXPECT_EQ(session.panel().slots()[0].width(), 300);
  EXPECT_EQ(session.updates(), 0u);
  EXPECT_EQ(session.Value(0x9B), 700 * 16384.0);

  EXPECT_FALSE(session.ShowWindow(2));
  EXPECT_EQ(session.window_label(), "Window01 (CHECKLIST)");
  ASSERT_TRUE(session.ShowWindow(0));
  EXPECT_EQ(session.panel().GaugeNames(), std::vector<std::string>{"QZN_turb_temp"});
  EXPECT_EQ(session.Value(0x9B), 700 * 16384.0);
}

// The status line tells what each click reached and sent, from what the update that took it
// did, not from where the pointer was.
TEST(WindowStatus, TellsWhatEachClickDid) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  ViewSessionOptions options;
  options.layout = DefaultLayout();
  options.modules = GAUGE_MODULE_DIR;
  ViewSession session(options);
  session.Step();
  const struct {
    int x, y;
    const char* told;
  } cases[] = {
      {360, 644, "click at 360,644: QORV_NAVINF area 3 ran its handler, which sent 0x1007E"},
      {680, 644, "click at 680,644: QORV_NAVINF area 5 ran its handler, which sent 0x10158"},
      {153, 406, "click at 153,406: QORV_CHKLST area 2 ran its handler, which sent no key event"},
      {831, 35, "click at 831,35: QZN_spoiler area 1 sent key event 0x10035"},
      {100, 100, "click at 100,100: QZN_turb_temp, on its picture but on none of its mouse areas"},
      {5, 5, "click at 5,5 hits no gauge"},
  };
  for (const auto& c : cases) {
    session.Click(c.x, c.y);
    session.Step();
    ASSERT_EQ(session.latest().clicks.size(), 1u) << c.told;
    EXPECT_EQ(DescribeClick(session.latest().clicks[0]), c.told);
  }
  // Two clicks before one update: each is told.
  session.Click(360, 644);
  session.Click(5, 5);
  session.Step();
  ASSERT_EQ(session.latest().clicks.size(), 2u);
  EXPECT_EQ(session.latest().clicks[1].gauge, "");
  session.Step();
  EXPECT_TRUE(session.latest().clicks.empty());
}

// No sound device is needed to see that a checklist item was spoken: the playing clips come
// from the host's sound clock. The phase comes from the scenario.
TEST(WindowStatus, NamesTheClipPlayingAndTheScenariosPhase) {
  if (!AllBuilt()) GTEST_SKIP() << "gauges not built";
  SourceError error;
  auto scenario = ParseScenario("at 0 phase \"Engine start\"\nat 3 phase \"Taxi\"\n",
                                "phases.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  ViewSessionOptions options;
  options.layout = DefaultLayout();
  options.modules = GAUGE_MODULE_DIR;
  options.scenario = *scenario;
  ViewSession session(options);
  session.Step();
  EXPECT_EQ(session.phase(), "Engine start");
  EXPECT_TRUE(session.playing().empty());
  session.Click(255, 393);  // item+: a click, then the item spoken
  std::vector<std::string> heard;  // each clip while it played, once
  uint64_t ended = 0;
  while (session.updates() < 3 * 18) {
    session.Step();
    const auto playing = [&](const std::string& name) {
      return std::any_of(session.playing().begin(), session.playing().end(),
                         [&](const TraceClip& clip) { return clip.clip == name; });
    };
    for (const TraceClip& clip : session.latest().clips) {
      if (clip.started) {
        EXPECT_TRUE(playing(clip.clip)) << clip.clip;
        EXPECT_EQ(clip.gauge, "QORV_CHKLST");
        heard.push_back(clip.clip);
      } else {
        EXPECT_FALSE(playing(clip.clip)) << clip.clip;
      }
    }
    // The newest is the one the status line names.
    if (!session.latest().clips.empty() && session.latest().clips.back().started) {
      EXPECT_EQ(session.playing().back().clip, session.latest().clips.back().clip);
    }
    if (!heard.empty() && session.playing().empty() && ended == 0) ended = session.updates();
  }
  ASSERT_GE(heard.size(), 2u) << "the click, then the item";
  EXPECT_EQ(heard[0], "CLICK");
  EXPECT_GT(ended, 0u) << "the clips play out within three seconds";
  session.Step();
  EXPECT_EQ(session.phase(), "Taxi");
  // A restart starts the sound clock again, with nothing playing.
  session.Click(255, 393);
  session.Step();
  session.Step();
  EXPECT_FALSE(session.playing().empty());
  session.Restart();
  EXPECT_TRUE(session.playing().empty());
}

TEST(WindowStatus, NamesSpeedAndZoomApart) {
  const struct {
    SessionStatus status;
    const char* text;
  } cases[] = {
      {{.time = 12.345, .speed = 1, .zoom = 2}, "t 12.35 s  speed 1x  running  zoom 200%"},
      {{.window = "Window01 (CHECKLIST)", .speed = 1, .zoom = 1},
       "Window01 (CHECKLIST)  |  t 0.00 s  speed 1x  running  zoom 100%"},
      {{.speed = 0.5, .paused = true, .zoom = 1, .scenario = true, .recording = true},
       "scenario  |  t 0.00 s  speed 1/2x  paused  zoom 100%  recording"},
      {{.time = 1, .speed = 4, .zoom = 3, .scenario = true, .phase = "Taxi", .playing = {"CLICK", "B4START"}},
       "playing B4START (+1)  |  phase \"Taxi\"  |  t 1.00 s  speed 4x  running  zoom 300%"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.status), c.text);
}

// Without --scale the window takes the largest zoom whose window, side panel and status line
// included, fits the screen less its margins.
TEST(WindowZoom, IsTheLargestThatFitsTheScreen) {
  const struct {
    int panel_width, panel_height, rows, screen_width, screen_height;
    int zoom;
  } cases[] = {
      {881, 705, 12, 1600, 1000, 1},  // 2092 x 1432 at 2 runs off it
      {881, 705, 12, 1920, 1200, 1},
      {881, 705, 12, 2560, 1600, 2},
      {881, 705, 12, 3840, 2160, 2},  // 3 is 2137 tall: the margin does not fit
      {881, 705, 12, 3840, 2201, 3},  // one pixel more does
      {881, 705, 12, 800, 600, 1},    // nothing fits: the smallest
      {100, 50, 40, 1920, 1200, 1},   // a long side panel runs off at any zoom
      {10, 10, 0, 7680, 4320, 8},     // at most the largest zoom
  };
  for (const auto& c : cases) {
    const int zoom = FittingZoom(c.panel_width, c.panel_height, c.rows, c.screen_width,
                                 c.screen_height, 8);
    EXPECT_EQ(zoom, c.zoom) << c.screen_width << "x" << c.screen_height;
    if (zoom > 1) {
      const ViewWindowSize size = WindowSizeAt(c.panel_width, c.panel_height, c.rows, zoom);
      EXPECT_LE(size.width, c.screen_width - kScreenMarginX);
      EXPECT_LE(size.height, c.screen_height - kScreenMarginY);
    }
  }
}

TEST(WindowStats, SayWhyNoClickToSoundWasMeasured) {
  const struct {
    bool device;
    uint64_t clips;
    std::vector<double> latencies;
    const char* says;
  } cases[] = {
      {false, 3, {}, "not measured; 3 clips started, but no sound device played them"},
      {false, 0, {}, "not measured; 0 clips started, but no sound device played them"},
      {true, 0, {}, "click to sound: no clip started"},
      {true, 2, {}, "no click started a clip (2 started without one"},
      {true, 2, {40, 30, 50}, "click to sound over 3 clicks: median 40 ms, max 50 ms"},
  };
  for (const auto& c : cases) {
    ViewStats stats;
    stats.updates_run = 36;
    stats.device = c.device;
    stats.clips_started = c.clips;
    stats.breaks = 1;
    stats.dropped = 300;
    const std::string text = stats.Text(2, 1, 2, c.latencies);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("at zoom 200%"), std::string::npos) << text;
    // What the device missed is told only where there was one.
    EXPECT_EQ(text.find("stats: sound: broke off 1 times, 300 frames of it dropped") != std::string::npos, c.device)
        << text;
  }
}

TEST(ViewScript, ReadsStepsAndNamesTheFirstFault) {
  SourceError error;
  const auto steps = ParseViewScript(
      "# a comment\n"
      "at 0.5 click 153 406\n"
      "at 1 key space   # pause\n"
      "at 1 select altitude\n"
      "at 1.5 text \"300\"\n"
      "at 2 screenshot\n"
      "at 3 quit\n",
      "s.script", &error);
  ASSERT_TRUE(steps) << error.Text();
  ASSERT_EQ(steps->size(), 6u);
  EXPECT_EQ((*steps)[0].action, ScriptAction::kClick);
  EXPECT_EQ((*steps)[0].x, 153);
  EXPECT_EQ((*steps)[0].y, 406);
  EXPECT_EQ((*steps)[1].text, "space");
  EXPECT_EQ((*steps)[3].text, "300");
  EXPECT_EQ((*steps)[5].action, ScriptAction::kQuit);

  const struct {
    const char* text;
    int line, column;
    const char* message;
  } faults[] = {
      {"click 1 2\n", 1, 1, "expected: at TIME"},
      {"at 1 press 1 2\n", 1, 6, "unknown action"},
      {"at 1 click 1\n", 1, 6, "takes 2 arguments"},
      {"at 1 quit\nat 0.5 quit\n", 2, 4, "must not go back"},
      {"at soon quit\n", 1, 4, "not a time"},
      {"at 1 click -1 2\n", 1, 12, "not a pixel"},
  };
  for (const auto& fault : faults) {
    SourceError why;
    EXPECT_FALSE(ParseViewScript(fault.text, "s.script", &why)) << fault.text;
    EXPECT_EQ(why.line, fault.line) << fault.text;
    EXPECT_EQ(why.column, fault.column) << fault.text;
    EXPECT_NE(why.message.find(fault.message), std::string::npos) << why.Text();
  }
}

}  // namespace
}  // namespace bench::testing
