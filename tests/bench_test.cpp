// The bench as a whole: the demo flight against its stored trace, clicks on a panel, a
// panel with a gauge that does not load, and how trace differences are reported.
//
// The stored trace tests/reference/demo_trace.jsonl is regenerated, after a deliberate
// change to the demo or to a gauge, with:
//   build/linux/tools/panelbench/panelbench demo --out out/demo &&
//   cp out/demo/trace.jsonl tests/reference/demo_trace.jsonl
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/demo.h"
#include "bench/render.h"
#include "bench/report.h"
#include "bench/run.h"
#include "bench/run_check.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

const std::filesystem::path kSource = GAUGE_SOURCE_DIR;

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The gauge names listed in a trace's first line.
std::set<std::string> TracedGauges(const std::string& header) {
  std::set<std::string> names;
  const size_t start = header.find("\"gauges\":[");
  const size_t end = header.find(']', start);
  if (start == std::string::npos || end == std::string::npos) return names;
  const std::string list = header.substr(start + 10, end - start - 10);
  for (size_t at = list.find('"'); at != std::string::npos; at = list.find('"', at)) {
    const size_t close = list.find('"', at + 1);
    names.insert(list.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  return names;
}

// The one reference serves every back end: the demo on the 32-bit modules must give the
// same trace, line for line, as on the native ones.
using BenchDemoFlight = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(BenchDemoFlight);

TEST_P(BenchDemoFlight, TraceMatchesTheStoredReference) {
  const auto reference = ReadLines(kSource / "tests/reference/demo_trace.jsonl");
  ASSERT_GT(reference.size(), 1u);
  const std::set<std::string> gauges = TracedGauges(reference[0]);
  ASSERT_FALSE(gauges.empty());
  for (const std::string& gauge : gauges) {
    const std::filesystem::path module = ModulePath(gauge, backend());
    if (std::string reason = NotBuiltReason(module); !reason.empty()) GTEST_SKIP() << reason;
    if (!std::filesystem::exists(module)) GTEST_SKIP() << gauge << " is not built";
  }
  SourceError error;
  const auto layout = LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  ASSERT_TRUE(layout) << error.Text();
  const auto scenario = LoadScenarioFile((kSource / "scenarios/demo.scn").string(), &error);
  ASSERT_TRUE(scenario) << error.Text();

  // The gauges the reference was made with, and no others: gauges added to the build
  // since then do not disturb the comparison until the reference is regenerated.
  PanelHost host;
  Panel panel(host, *layout, ModuleFolder(backend()), &gauges);
  for (const PanelSlot& slot : panel.slots()) {
    ASSERT_NE(slot.gauge, nullptr) << slot.placement.module << ": " << slot.error;
    EXPECT_EQ(slot.module_path.extension(), ModulePath(slot.placement.module, backend()).extension());
  }
  std::vector<std::string> trace;
  RunOptions options;
  options.on_trace_line = [&](const std::string& line) { trace.push_back(line); };
  PanelRun run(panel, *scenario, options);
  std::string failure;
  ASSERT_TRUE(run.RunAll(&failure)) << failure;
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(TracedGauges(trace.at(0)), gauges);
  const std::vector<std::string> expected(reference.begin() + 1, reference.end());
  const std::vector<std::string> actual(trace.begin() + 1, trace.end());
  EXPECT_EQ(FirstTraceDifference(expected, actual), "")
      << "regenerate the reference as the comment at the top of this file says, if the "
         "change was meant";
  EXPECT_TRUE(host.violations().empty()) << host.violations().front().gauge << ": "
                                         << host.violations().front().what;
  // The spoiler light was pressed once in the approach and sent its key event.
  int spoiler_keys = 0;
  for (const std::string& line : trace) spoiler_keys += line.find("\"0x10035\"") != std::string::npos;
  if (gauges.contains("QZN_spoiler")) {
    EXPECT_EQ(spoiler_keys, 1);
  }
}

// The demo summary of a whole run of `scenario` on `layout`; a run that fails fails the test.
std::string SummaryOfRun(const PanelLayout& layout, const Scenario& scenario) {
  PanelHost host;
  Panel panel(host, layout, GAUGE_MODULE_DIR);
  DemoSummary summary;
  RunOptions options;
  options.on_heard = [&](const HeardClip& heard) { summary.Heard(heard); };
  PanelRun run(panel, scenario, options);
  std::string failure;
  if (!run.RunAll(&failure)) ADD_FAILURE() << failure;
  return summary.Text();
}

// A short descent through the low callouts with two checklist items pressed on the way;
// the checklist stands at the panel's corner, its item button at (245, 89).
TEST(BenchRunSummary, NamesCalloutsAtTheirHeightsItemsAndClicks) {
  for (const char* gauge : {"RADALT_CALLS", "QORV_CHKLST"}) {
    if (!std::filesystem::exists(ModulePath(gauge))) GTEST_SKIP() << gauge << " is not built";
  }
  PanelLayout layout;
  layout.file = "summary.panel";
  layout.gauges = {{.module = ModulePath("RADALT_CALLS").string(), .x = 0, .y = 0, .line = 1},
                   {.module = ModulePath("QORV_CHKLST").string(), .x = 0, .y = 0, .line = 2}};
  SourceError error;
  const auto scenario = ParseScenario(
      "rate 18\nend 7\n"
      "at 0 set 2 25600\n"                     // the ground 100 m up
      "at 0 set 0x49 170\n"                    // 224 ft above it
      "at 1 phase \"Final\"\n"
      "at 1 ramp 0x49 170 101.524 over 4\n"    // down to the ground, 56 ft a second
      "at 0.5 click 245 89\n"
      "at 4.5 click 245 89\n",
      "summary.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  const std::string text = SummaryOfRun(layout, *scenario);

  // Each callout at the update where the height first fell to it: at most one update's
  // descent (3.1 ft) below. The callouts see the ground of the update before, which stood
  // still here.
  const size_t callouts = text.find("Clips heard from RADALT_CALLS (6):\n");
  ASSERT_NE(callouts, std::string::npos) << text;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> split;
    std::istringstream in(text.substr(callouts));
    for (std::string line; std::getline(in, line);) split.push_back(line);
    return split;
  }();
  const int heights[] = {100, 50, 40, 30, 20, 10};
  ASSERT_GE(lines.size(), std::size(heights) + 1) << text;
  EXPECT_EQ(lines[0], "Clips heard from RADALT_CALLS (6):");
  for (size_t i = 0; i < std::size(heights); ++i) {
    char clip[32] = {};
    double time = 0, feet = 0;
    ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), " %31s at t = %lf s, %lf ft above the ground elevation",
                          clip, &time, &feet), 3)
        << lines[i + 1];
    EXPECT_EQ(std::string(clip), "CALL_" + std::to_string(heights[i]));
    // The gauge's own height is 5 ft less than the one from its inputs.
    EXPECT_LE(feet - 5, heights[i]);
    EXPECT_GT(feet - 5, heights[i] - 3.5) << lines[i + 1];
  }
  // The first item was pressed before any phase began, the second in the "Final" one; each
  // press clicks in the same update.
  EXPECT_NE(text.find("Clips heard from QORV_CHKLST (4):\n"
                      "  CLICK + B4START at t =    0.5 s\n"
                      "  CLICK + B4START1 at t =    4.5 s  (Final)\n"),
            std::string::npos)
      << text;
}

// A height reads its inputs as the gauge does: one looked up only after the elements'
// update is taken from the update before.
TEST(BenchRunSummary, HeightsReadTheGroundOfTheUpdateBefore) {
  if (!std::filesystem::exists(ModulePath("RADALT_CALLS"))) GTEST_SKIP() << "no callouts";
  PanelLayout layout;
  layout.file = "ground.panel";
  layout.gauges = {{.module = ModulePath("RADALT_CALLS").string(), .x = 0, .y = 0, .line = 1}};
  SourceError error;
  // Level at 1100 ft over a 100 m ground; then the ground rises 1000 ft in the update the
  // altitude drops: the gauge still sees the old ground, so it calls out 1000 at once.
  const auto scenario = ParseScenario(
      "rate 18\nend 5\n"
      "at 0 set 2 25600\n"
      "at 0 set 0x49 435.28\n"     // 100 m + 1100 ft
      "at 4 set 2 103628.8\n"      // 100 m + 1000 ft
      "at 4 set 0x49 404.8\n",     // 100 m + 1000 ft: 0 ft above the new ground
      "ground.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  const std::string text = SummaryOfRun(layout, *scenario);
  EXPECT_NE(text.find("CALL_1000       at t =    4.0 s, 1000.0 ft above the ground elevation"),
            std::string::npos)
      << text;
}

// The summary lists up to 500 lines a gauge and counts the rest, whatever names it is given.
TEST(BenchRunSummary, ListsAtMostFiveHundredLinesAGaugeAndKeepsLongNamesWhole) {
  DemoSummary summary;
  HeardClip heard;
  heard.clip.gauge = "G";
  heard.clip.clip = "CALL_10";
  for (int i = 0; i < 502; ++i) {
    heard.time = i;
    summary.Heard(heard);
  }
  heard.clip.gauge = "H";
  heard.clip.clip = std::string(180, 'X');
  heard.phase = std::string(200, 'p');
  summary.Heard(heard);
  const std::string text = summary.Text();
  EXPECT_NE(text.find("  ... and 2 more\nClips heard from H (1):\n  " + std::string(180, 'X') +
                      " at t =  501.0 s  (" + std::string(200, 'p') + ")\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(DemoSummary().Text(), "Clips heard: none\n");
}

TEST(BenchTraceCheck, FirstDifferenceNamesLineFieldAndValues) {
  const std::string line =
      R"({"update":3,"t":0.166666667,"phase":"Climb","gauges":{"A":{"needles":[100,250.5]},"B":{"strings":["274","088"]}}})";
  const struct {
    std::string changed;
    const char* names;
  } cases[] = {
      {R"({"update":3,"t":0.166666667,"phase":"Climb","gauges":{"A":{"needles":[100,251]},"B":{"strings":["274","088"]}}})",
       "trace line 2 (t = 0.166666667 s), field gauges.A.needles[1]: reference 250.5, this run 251"},
      {R"({"update":3,"t":0.166666667,"phase":"Climb","gauges":{"A":{"needles":[100,250.5]},"B":{"strings":["274","089"]}}})",
       "field gauges.B.strings[1]: reference \"088\", this run \"089\""},
      {R"({"update":3,"t":0.166666667,"phase":"Cruise","gauges":{"A":{"needles":[100,250.5]},"B":{"strings":["274","088"]}}})",
       "field phase: reference \"Climb\", this run \"Cruise\""},
  };
  for (const auto& c : cases) {
    const std::string found = FirstTraceDifference({"{}", line}, {"{}", c.changed});
    EXPECT_NE(found.find(c.names), std::string::npos) << found;
  }
  EXPECT_EQ(FirstTraceDifference({"{}", line}, {"{}", line}), "");
  EXPECT_EQ(FirstTraceDifference({"{}", line}, {"{}"}), "the reference has 2 trace lines, this run 1");
}

TEST(BenchFrameCheck, ToleranceAllowsSmallColourChangesOnly) {
  Canvas reference(20, 10), slightly(20, 10), clearly(20, 10);
  const auto paint = [](Canvas& canvas, int x, int y, uint32_t rgb) {
    cairo_surface_flush(canvas.surface());
    auto* row = cairo_image_surface_get_data(canvas.surface()) +
                y * cairo_image_surface_get_stride(canvas.surface());
    reinterpret_cast<uint32_t*>(row)[x] = rgb;
    cairo_surface_mark_dirty(canvas.surface());
  };
  paint(slightly, 3, 4, 0x000006);
  paint(clearly, 5, 6, 0x003000);
  const CheckTolerance tolerance{.channel = 8, .pixel_share = 0};
  EXPECT_EQ(FirstFrameDifference(reference, slightly, tolerance), "");
  EXPECT_NE(FirstFrameDifference(reference, clearly, tolerance).find("the first at (5,6)"),
            std::string::npos);
  EXPECT_EQ(FirstFrameDifference(reference, clearly, {.channel = 8, .pixel_share = 0.01}), "")
      << "one pixel in 200 is within a 1% share";
  EXPECT_NE(FirstFrameDifference(reference, Canvas(21, 10), tolerance).find("size"), std::string::npos);
}

class BenchPanelClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* gauge : {"QZN_spoiler", "QZN_turb_temp"}) {
      if (!std::filesystem::exists(ModulePath(gauge))) GTEST_SKIP() << gauge << " is not built";
    }
    SourceError error;
    const auto layout = ParsePanel(
        "gauge QZN_turb_temp 0 0\ngauge QZN_spoiler 300 20\ngauge NOT_THERE 400 0 60 40\n",
        (std::filesystem::path(GAUGE_MODULE_DIR) / "test.panel").string(), &error);
    ASSERT_TRUE(layout) << error.Text();
    panel = std::make_unique<Panel>(host, *layout, GAUGE_MODULE_DIR);
    host.StartAll();
    host.Step();
  }
  PanelHost host;
  std::unique_ptr<Panel> panel;
};

TEST_F(BenchPanelClicks, ReachTheGaugeUnderThePointer) {
  // The spoiler's one area covers gauge pixels 0..48 of 50; it stands at (300,20).
  const struct {
    int x, y;
    bool hit;
  } cases[] = {
      {300, 20, true},   // its top-left pixel
      {348, 68, true},   // the last pixel inside the area
      {349, 68, false},  // the first outside it, still on the gauge
      {299, 20, false},  // just left of the gauge
      {300, 19, false},  // just above it
      {142, 141, false}, // on the turbine dial, which has no active area
      {420, 10, false},  // on the box of the gauge that did not load
  };
  for (const auto& c : cases) {
    host.ClearKeyEvents();
    const ClickResult result = host.ClickPanel(c.x, c.y);
    EXPECT_EQ(result.hit, c.hit) << c.x << "," << c.y;
    EXPECT_EQ(host.key_events().size(), c.hit ? 1u : 0u) << c.x << "," << c.y;
    if (c.hit) {
      EXPECT_EQ(host.key_events()[0].event, 0x10035u);
    }
  }
}

TEST_F(BenchPanelClicks, AGaugeThatDoesNotLoadIsAMarkedBoxAndThePanelRuns) {
  ASSERT_EQ(panel->slots().size(), 3u);
  const PanelSlot& missing = panel->slots()[2];
  EXPECT_EQ(missing.gauge, nullptr);
  EXPECT_NE(missing.error.find("NOT_THERE"), std::string::npos) << missing.error;
  EXPECT_EQ(panel->width(), 400 + 60 + 10);
  EXPECT_EQ(panel->height(), 284 + 10);
  const Canvas drawn = RenderPanel(*panel);
  // The box's red border and the panel background differ; the gauges are drawn too.
  EXPECT_NE(drawn.Pixel(401, 1), drawn.Pixel(395, 1));
  const Image& face = panel->slots()[0].gauge->elements()[0].images[0];
  EXPECT_EQ(drawn.Pixel(5, 5), face.At(5, 5) & 0xFFFFFF);
}

// A panel names a module by gauge name, found as NAME.so or, in a folder of 32-bit modules,
// as NAME.gau; or by file, either kind, relative to the panel file.
TEST(BenchPanelModules, AreFoundByGaugeNameOrByFile) {
  const std::filesystem::path win32 = ModulePath("QZN_spoiler", Backend::kWin32);
  if (std::string reason = NotBuiltReason(win32); !reason.empty()) GTEST_SKIP() << reason;
  const std::filesystem::path native = ModulePath("QZN_spoiler");
  // A folder that holds both kinds: the name keeps meaning the native module.
  const std::filesystem::path both = std::filesystem::path(::testing::TempDir()) / "panel_both";
  std::filesystem::remove_all(both);
  std::filesystem::create_directories(both);
  std::filesystem::copy_file(native, both / native.filename());
  std::filesystem::copy_file(win32, both / win32.filename());
  const struct {
    const char* what;
    std::string line;
    std::filesystem::path panel_folder, module_folder, expected;
  } cases[] = {
      {"a name, native folder", "QZN_spoiler", "/nowhere", native.parent_path(), native},
      {"a name, 32-bit folder", "QZN_spoiler", "/nowhere", win32.parent_path(), win32},
      {"a name, folder with both", "QZN_spoiler", "/nowhere", both, both / "QZN_spoiler.so"},
      {"a .gau file beside the panel", "QZN_spoiler.gau", win32.parent_path(),
       native.parent_path(), win32},
      {"a .so file beside the panel", "QZN_spoiler.so", native.parent_path(),
       win32.parent_path(), native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceError error;
    const auto layout = ParsePanel("gauge " + c.line + " 0 0\n",
                                   (c.panel_folder / "test.panel").string(), &error);
    ASSERT_TRUE(layout) << error.Text();
    PanelHost host;
    Panel panel(host, *layout, c.module_folder);
    ASSERT_EQ(panel.slots().size(), 1u);
    EXPECT_EQ(panel.slots()[0].module_path, c.expected);
    ASSERT_NE(panel.slots()[0].gauge, nullptr) << panel.slots()[0].error;
    EXPECT_EQ(panel.slots()[0].gauge->name(), "QZN_spoiler");
  }
  // A name found in neither form is reported as the native file it looked for first.
  SourceError error;
  const auto layout = ParsePanel("gauge NOT_THERE 0 0\n", "/nowhere/test.panel", &error);
  ASSERT_TRUE(layout) << error.Text();
  PanelHost host;
  Panel panel(host, *layout, win32.parent_path());
  ASSERT_EQ(panel.slots().size(), 1u);
  EXPECT_NE(panel.slots()[0].error.find("NOT_THERE.so"), std::string::npos) << panel.slots()[0].error;
  std::filesystem::remove_all(both);
}

TEST(BenchFolderReport, ListsGaugesAndLoadFailures) {
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "no spoiler light";
  std::ostringstream out;
  ReportFolder(GAUGE_FIXTURE_DIR, 1, out);
  const std::string report = out.str();
  // The fixtures hold a good probe and malformed ones: each malformed one names its fault.
  EXPECT_NE(report.find("probe_no_linkage.so: not loaded"), std::string::npos) << report;
  EXPECT_NE(report.find("probe_bad_version.so: not loaded"), std::string::npos) << report;
  std::ostringstream gauges;
  EXPECT_EQ(ReportFolder(GAUGE_MODULE_DIR, 3, gauges), 0) << gauges.str();
  EXPECT_NE(gauges.str().find("area 1  (0,0) 49x49  cursor 5  help 0xA123  key event 0x10035"),
            std::string::npos)
      << gauges.str();
}

// The text of one gauge's section of a folder report: from its heading to the blank line.
std::string ReportSection(const std::string& report, const std::string& heading) {
  const size_t start = report.find(heading);
  if (start == std::string::npos) return {};
  return report.substr(start, report.find("\n\n", start) - start);
}

// Each module runs in its own process: a native module that crashes or hangs in install is
// reported as that module's failure, with the signal or the time limit and the stage, and
// every other module is still reported, its breaches counted against it alone.
TEST(BenchFolderReport, ACrashOrHangIsThatModulesFailureAndTheRestIsReported) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("bench_report_isolated_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const char* fixture : {"probe", "fatal/probe_crash_install", "fatal/probe_hang_install",
                              "probe_lookup_unbound", "probe_bad_version"}) {
    const std::filesystem::path from = FixturePath(fixture);
    std::filesystem::copy_file(from, folder / from.filename());
  }
  std::ostringstream out;
  const int failures = ReportFolder(folder, {.updates = 1, .limit = std::chrono::seconds(2)}, out);
  const std::string report = out.str();
  EXPECT_EQ(failures, 4) << report;

  EXPECT_NE(report.find("probe_crash_install.so: crashed in install: the process was killed by "
                        "signal 11"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("probe_hang_install.so: hung in install: the process was still running at the 2 s "
                        "limit and was killed"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("probe_bad_version.so: not loaded: [record-field] gauge header version is "
                        "0x261, expected 0x262"),
            std::string::npos)
      << report;

  // The good module's report is whole, and no other module's breach lands in it.
  const std::string good = ReportSection(report, "probe  (probe.so)");
  EXPECT_NE(good.find("elements:\n    0  image   at (0,0)  bitmap 1 8x8"), std::string::npos) << report;
  EXPECT_NE(good.find("violations: none"), std::string::npos) << report;
  const std::string breaking = ReportSection(report, "probe  (probe_lookup_unbound.so)");
  EXPECT_NE(breaking.find("[lookup-unbound] LookupVariable of token 0x9B"), std::string::npos)
      << report;
  EXPECT_NE(report.find("2 gauges loaded, 1 failed to load, 1 broke the contract, 2 crashed or hung"),
            std::string::npos)
      << report;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bench::testing
