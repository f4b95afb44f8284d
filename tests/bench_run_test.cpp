// Runs and their outputs: the output folder, contact sheets, the streamed mix, check's
// comparison, and what the trace does with texts.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include <fstream>
#include <iterator>

#include "bench/mix.h"
#include "bench/run.h"
#include "bench/run_check.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

// Plays small scenarios and checks the files, reports and warnings they lead to, mostly in
// temporary folders wiped before use. Scenario text is parsed, a new host and panel play it, and
// the outputs are staged, then committed beside a list of their names, which tells the next
// command what it may replace. Checking wraps a run: the checker is opened on the run's options
// first and finished afterwards. Other tests skip the run and hand canvases, trace lines or texts
// straight to the piece under test. Tests that need gauge modules skip themselves when these are
// not built.
const std::filesystem::path kSource = GAUGE_SOURCE_DIR;

// Wipes before creating, so files from an earlier execution of the tests cannot upset the exact
// listings compared below. A second call with the same name therefore also destroys what the first
// one held.
std::filesystem::path FreshFolder(const std::string& name) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Looks one level deep and returns bare names, with a subfolder counting as one name. The set
// makes comparisons independent of the order in which the directory is read.
std::set<std::string> Listing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Replaces the whole content of an existing file. The temporary stream closes at the end of the
// statement, so the text is written before the next line reads or moves the file. A failed write
// is not reported here.
void Touch(const std::filesystem::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// The turbine dial and the spoiler light at (300,20), run through a small scenario.
class BenchSmallRun : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can count on both modules
  // being there.
  void SetUp() override {
    for (const char* gauge : {"QZN_spoiler", "QZN_turb_temp"}) {
      if (!std::filesystem::exists(ModulePath(gauge))) GTEST_SKIP() << gauge << " is not built";
    }
    layout.file = "small.panel";
    layout.gauges = {{.module = ModulePath("QZN_turb_temp").string(), .x = 0, .y = 0, .line = 1},
                     {.module = ModulePath("QZN_spoiler").string(), .x = 300, .y = 20, .line = 2}};
  }

  // Runs `text`; false with `failure` when the run reports an error.
  bool Run(const std::string& text, RunOptions options, std::string* failure,
           std::vector<std::string>* warnings = nullptr) {
    // A text that does not parse ends up in `failure` just as a failing run does, so callers see
    // one kind of error.
    SourceError error;
    const auto scenario = ParseScenario(text, "small.scn", &error);
    if (!scenario) {
      *failure = error.Text();
      return false;
    }
    // Each call gets its own host, so no gauge state carries over from one run to the next. The
    // host is declared first because the panel and the run refer to it and must be destroyed
    // before it.
    PanelHost host;
    Panel panel(host, layout, "");
    PanelRun run(panel, *scenario, std::move(options));
    const bool ran = run.RunAll(failure);
    // Copied out before the run is destroyed, and for a failed run too.
    if (warnings) *warnings = run.warnings();
    return ran;
  }

  // Tests append gauges here before calling Run; the order of placement is the order of the
  // panel's slots and of the gauges in the trace header.
  PanelLayout layout;
};

// At rate 4 an update lasts 0.25 s, so the frame at 0.5 s is update 2 and the one at 1.5 s is
// update 6: hence frame_00002.png and frame_00006.png. Ending at 2 s gives updates 0 to 8.
constexpr const char* kTwoFrames =
    "rate 4\nend 2\nat 0 set 0x9B 300*16384\nat 0.5 frame \"first\"\n"
    "at 1 set 0x9B 700*16384\nat 1.5 frame \"second\"\n";
constexpr const char* kNoFrames = "rate 4\nend 2\nat 0 set 0x9B 300*16384\n";

TEST_F(BenchSmallRun, OutputFolderReplacesOnlyWhatTheBenchWrote) {
  const auto folder = FreshFolder("bench_out_replace");
  // Shares its prefix and ending with the bench's own frames, so a cleanup that went by such a
  // loose pattern would delete it.
  Touch(folder / "frame_holiday.png");
  Touch(folder / "notes.txt");
  std::string failure;
  ASSERT_TRUE(Run(kTwoFrames, {.out = folder}, &failure)) << failure;
  const std::set<std::string> first = Listing(folder);
  EXPECT_TRUE(first.contains("frame_00002.png") && first.contains("frame_00006.png"));
  EXPECT_TRUE(first.contains("contact_sheet.png"));
  EXPECT_TRUE(first.contains("trace.jsonl") && first.contains("audio.wav"));
  // Outputs pass through this staging folder, which must be gone once the commit has succeeded.
  EXPECT_FALSE(first.contains(".panelbench-staging"));

  // A run without frames leaves neither the earlier frames nor a stale contact sheet, and
  // never the user's files.
  ASSERT_TRUE(Run(kNoFrames, {.out = folder}, &failure)) << failure;
  const std::set<std::string> second = Listing(folder);
  for (const char* gone : {"frame_00002.png", "frame_00006.png", "contact_sheet.png"}) {
    EXPECT_FALSE(second.contains(gone)) << gone;
  }
  // The first two are the user's and survive; the last two are there because the second run wrote
  // them again.
  for (const char* kept : {"frame_holiday.png", "notes.txt", "trace.jsonl", "audio.wav"}) {
    EXPECT_TRUE(second.contains(kept)) << kept;
  }
}

TEST_F(BenchSmallRun, AFailedRunLeavesThePreviousOneWhole) {
  const auto folder = FreshFolder("bench_out_failed");
  std::string failure;
  ASSERT_TRUE(Run(kTwoFrames, {.out = folder}, &failure)) << failure;
  // Taken before the second holder opens the folder, so that anything it or the refused run leaves
  // behind shows up as a difference.
  const std::set<std::string> before = Listing(folder);
  // Another command holds the folder: this run writes nothing and says why.
  OutputFolder other;
  ASSERT_TRUE(other.Open(folder, &failure)) << failure;
  EXPECT_FALSE(Run(kNoFrames, {.out = folder}, &failure));
  EXPECT_NE(failure.find("another panelbench command"), std::string::npos) << failure;
  // The holder must let go before the listing, or its own unfinished work could be counted against
  // the refused run.
  other.Abandon();
  EXPECT_EQ(Listing(folder), before);
}

// Two builds of one gauge side by side (here copies of one module under two folders and
// two names) keep apart in the trace: its keys never repeat, so no reader loses one.
TEST_F(BenchSmallRun, GaugesOfOneNameHaveDistinctKeysInTheTrace) {
  const auto folder = FreshFolder("bench_same_names");
  std::filesystem::create_directories(folder / "other");
  std::filesystem::copy_file(ModulePath("QZN_turb_temp"), folder / "other" / "QZN_turb_temp.so");
  std::filesystem::copy_file(ModulePath("QZN_turb_temp"), folder / "renamed.so");
  // Same gauge name and same file name as the first gauge, in another folder; the next one differs
  // in its file name as well.
  layout.gauges.push_back({.module = (folder / "other" / "QZN_turb_temp.so").string(), .x = 0, .y = 300, .line = 3});
  layout.gauges.push_back({.module = (folder / "renamed.so").string(), .x = 300, .y = 300, .line = 4});
  std::vector<std::string> lines;
  std::string failure;
  ASSERT_TRUE(Run(kNoFrames, {.on_trace_line = [&](const std::string& line) { lines.push_back(line); }},
                  &failure))
      << failure;
  ASSERT_GE(lines.size(), 2u);
  // A name used once stays bare. A shared name gets its file name after "@", and when that is
  // taken too, a number: the second QZN_turb_temp.so becomes "#2". The renamed copy still starts
  // with QZN_turb_temp, so the name does not come from the file.
  const std::vector<std::string> keys = {"QZN_turb_temp@QZN_turb_temp.so", "QZN_spoiler",
                                         "QZN_turb_temp@QZN_turb_temp.so#2", "QZN_turb_temp@renamed.so"};
  std::string listed;
  for (const std::string& key : keys) listed += (listed.empty() ? "" : ",") + JsonString(key);
  EXPECT_NE(lines[0].find("\"gauges\":[" + listed + "]"), std::string::npos) << lines[0];
  for (const std::string& key : keys) {
    // The closing quote is part of the search, so the key ending in ".so" does not also match the
    // one ending in ".so#2".
    const std::string field = JsonString(key) + ":{";
    const size_t at = lines[1].find(field);
    ASSERT_NE(at, std::string::npos) << key << " in " << lines[1];
    // A second match would mean a repeated key, of which many JSON readers keep just one value.
    EXPECT_EQ(lines[1].find(field, at + 1), std::string::npos) << key << " twice in " << lines[1];
  }
}

TEST(BenchOutputFolder, ACommitCutShortIsCleanedUpByTheNext) {
  const auto folder = FreshFolder("bench_out_cut");
  {
    // The block destroys this holder before the same folder is opened again below.
    OutputFolder out;
    std::string error;
    ASSERT_TRUE(out.Open(folder, &error)) << error;
    Touch(out.Stage("trace.jsonl"));
    ASSERT_TRUE(out.Commit(nullptr, &error)) << error;
  }
  // As if a commit had moved frame_00009.png in and then died before listing it.
  Touch(folder / "frame_00009.png");
  std::filesystem::create_directories(folder / ".panelbench-staging");
  // The frame is named in this staged list alone; the folder's own list, from the first commit,
  // knows just trace.jsonl. The next command has to heed the staged list to recognise the frame as
  // the bench's.
  Touch(folder / ".panelbench-staging" / ".panelbench-files", "frame_00009.png\ntrace.jsonl\n");
  OutputFolder out;
  std::string error;
  ASSERT_TRUE(out.Open(folder, &error)) << error;
  Touch(out.Stage("audio.wav"));
  std::vector<std::string> written;
  ASSERT_TRUE(out.Commit(&written, &error)) << error;
  EXPECT_EQ(written, std::vector<std::string>{(folder / "audio.wav").string()});
  // Both trace.jsonl and the half-committed frame are gone, since this command staged neither, and
  // the leftover staging folder went with them.
  EXPECT_EQ(Listing(folder), (std::set<std::string>{".panelbench-files", ".panelbench.lock", "audio.wav"}));
}

// Frames staged as new are listed on disk rather than held; with the names staged as
// usual they make one list, each name once, in the order staged, and the next command
// still replaces exactly them.
TEST(BenchOutputFolder, NamesStagedAsNewAreCommittedOnceEachAndReplacedByTheNext) {
  const auto folder = FreshFolder("bench_out_new");
  Touch(folder / "notes.txt");  // the user's: never listed, never touched
  // Each call stands for one command, with an OutputFolder of its own that is gone on return. It
  // uses EXPECT because a failing ASSERT returns without a value, which a lambda returning a
  // vector cannot do.
  const auto commit = [&](const std::vector<std::pair<std::string, bool>>& staged) {
    OutputFolder out;
    std::string error;
    EXPECT_TRUE(out.Open(folder, &error)) << error;
    for (const auto& [name, as_new] : staged) Touch(as_new ? out.StageNew(name) : out.Stage(name), name);
    std::vector<std::string> written;
    EXPECT_TRUE(out.Commit(&written, &error)) << error;
    return written;
  };
  // frame_00002.png comes through both, as a frame noted in the panel window does when
  // the run shoots that update too.
  const auto written = commit({{"trace.jsonl", false},
                               {"frame_00000.png", true},
                               {"frame_00002.png", false},
                               {"frame_00001.png", true},
                               {"frame_00002.png", true},
                               {"trace.jsonl", false},
                               {"contact_sheet.png", true}});
  std::vector<std::string> expected;
  // The first staging of a name fixes its place: frame_00002.png was staged third and fifth and
  // stays third, and trace.jsonl, staged first and sixth, stays first.
  for (const char* name : {"trace.jsonl", "frame_00000.png", "frame_00002.png", "frame_00001.png", "contact_sheet.png"}) {
    expected.push_back((folder / name).string());
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(Listing(folder), (std::set<std::string>{".panelbench-files", ".panelbench.lock", "contact_sheet.png",
                                                    "frame_00000.png", "frame_00001.png", "frame_00002.png",
                                                    "notes.txt", "trace.jsonl"}));
  // Of the first command's five names this one stages two, so the other three must disappear,
  // whichever way they had been staged.
  commit({{"trace.jsonl", false}, {"frame_00001.png", true}});
  EXPECT_EQ(Listing(folder), (std::set<std::string>{".panelbench-files", ".panelbench.lock", "frame_00001.png",
                                                    "notes.txt", "trace.jsonl"}));
}

// A command may stage a name and then have nothing to put there; its commit still succeeds,
// and the previous command's file of that name goes with the rest of that command's run.
TEST(BenchOutputFolder, ANameStagedButNeverWrittenIsLeftOut) {
  const auto folder = FreshFolder("bench_out_unwritten");
  std::string error;
  {
    OutputFolder out;
    ASSERT_TRUE(out.Open(folder, &error)) << error;
    Touch(out.Stage("trace.jsonl"), "first");
    Touch(out.Stage("audio.wav"), "first");
    ASSERT_TRUE(out.Commit(nullptr, &error)) << error;
  }
  OutputFolder out;
  ASSERT_TRUE(out.Open(folder, &error)) << error;
  Touch(out.Stage("trace.jsonl"), "second");
  // Staging hands back a path to write to; leaving it unwritten here makes a name without a file.
  out.Stage("audio.wav");
  out.StageNew("frame_00000.png");
  std::vector<std::string> written;
  ASSERT_TRUE(out.Commit(&written, &error)) << error;
  EXPECT_EQ(written, std::vector<std::string>{(folder / "trace.jsonl").string()});
  // The first command's audio.wav is gone although the name was staged again, so an old file never
  // passes for this command's output.
  EXPECT_EQ(Listing(folder), (std::set<std::string>{".panelbench-files", ".panelbench.lock", "trace.jsonl"}));
  std::ifstream trace(folder / "trace.jsonl");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(trace), {}), "second");
}

TEST(BenchOutputFolder, RefusesAnEmptyOrUnmakeableName) {
  OutputFolder out;
  std::string error;
  EXPECT_FALSE(out.Open("", &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  // A folder cannot be made below a plain file, which gives a failure that does not depend on
  // access rights.
  const auto file = FreshFolder("bench_out_file") / "plain";
  Touch(file);
  EXPECT_FALSE(out.Open(file / "sub", &error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

TEST_F(BenchSmallRun, AClickWhereNoGaugeStandsIsWarnedAbout) {
  std::vector<std::string> warnings;
  std::string failure;
  // The first click lands 20 pixels inside the spoiler light placed at (300,20); the second is
  // beyond both gauges.
  ASSERT_TRUE(Run("rate 4\nend 1\nat 0.5 click 320 40\nat 0.5   click 600 600\n", {}, &failure,
                  &warnings))
      << failure;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "small.scn:4:4: the click at (600,600) hits no gauge");
}

TEST_F(BenchSmallRun, TheSameModuleUnderAnotherSpellingLoadsOnce) {
  // A bare name, found in the module folder given to the panel below, leads to the file already
  // placed by its full path.
  layout.gauges.push_back({.module = "QZN_spoiler", .x = 400, .y = 0, .line = 3});
  PanelHost host;
  Panel panel(host, layout, ModulePath("QZN_spoiler").parent_path());
  ASSERT_EQ(panel.slots().size(), 3u);
  // The refused placement keeps its slot, so slot numbers still match the layout, but it holds an
  // error in place of a gauge.
  EXPECT_EQ(panel.slots()[2].gauge, nullptr);
  EXPECT_NE(panel.slots()[2].error.find("already placed on line 2 of small.panel (line 3 places it again)"),
            std::string::npos)
      << panel.slots()[2].error;
  EXPECT_EQ(host.gauges().size(), 2u);
}

TEST_F(BenchSmallRun, CheckSumsUpTraceAndFrameDifferences) {
  const auto reference = FreshFolder("bench_check_reference");
  std::string failure;
  ASSERT_TRUE(Run(kTwoFrames, {.out = reference}, &failure)) << failure;

  // Gives 0 for no difference, 1 for a difference and -1 when any step failed, with the error then
  // in `report`.
  const auto check = [&](const std::filesystem::path& against, std::string* report) {
    RunOptions options;
    OutputFolder diffs;
    std::string error;
    const auto diff_folder = FreshFolder("bench_check_diffs");
    RunCheck checker(against, {});
    // The order matters: the checker sets itself up on `options`, the run then uses them, and only
    // after it can the checker finish and the difference images be committed. The first failure
    // stops the chain and leaves its message in `error`.
    if (!diffs.Open(diff_folder, &error) || !checker.Open(options, &diffs, &error) ||
        !Run(kTwoFrames, options, &error) || !checker.Finish(&error) || !diffs.Commit(nullptr, &error)) {
      *report = error;
      return -1;
    }
    *report = checker.Report();
    return checker.differs() ? 1 : 0;
  };
  std::string report;
  EXPECT_EQ(check(reference, &report), 0) << report;
  EXPECT_EQ(check(reference / "trace.jsonl", &report), 0) << report;
  EXPECT_NE(report.find("not compared (the reference is a trace file)"), std::string::npos);

  // A changed needle and text, a frame of another picture, one missing and one extra.
  {
    std::ifstream in(reference / "trace.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u);  // the header and updates 0 to 8
    const size_t needle = lines[6].find("\"needles\":[");
    ASSERT_NE(needle, std::string::npos);
    // The searched text is 11 characters long, so the digits go right before the first needle's
    // value: 300 would become 12300. Entry 6 is update 5, at 5 / 4 = 1.25 s.
    lines[6].insert(needle + 11, "12");
    // Drops update 8, so the reference ends early and this run has one line more, at 2 s.
    lines.pop_back();
    std::ofstream out(reference / "trace.jsonl", std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
  }
  // A size unlike the panel's makes the frame differ whatever it shows.
  Canvas(881, 454).WritePng((reference / "frame_00006.png").string(), nullptr);
  // The reference run lost its frame_00002.png, and had written a frame_00003.png (listed as
  // its own: an unlisted file of that name would be the user's, and not compared).
  std::filesystem::rename(reference / "frame_00002.png", reference / "frame_00003.png");
  std::ofstream(reference / ".panelbench-files", std::ios::app) << "frame_00003.png\n";
  ASSERT_EQ(check(reference, &report), 1) << report;
  for (const char* part : {"trace: 1 line differs", "values: 1 line, at t = 1.25 s",
                           "gauges.QZN_turb_temp.needles[0]", "1 line only in this run, from t = 2 s",
                           "frames: 1 compared, 1 differ", "frame_00006.png (t = 1.5 s): size",
                           "not in the reference: frame_00002.png",
                           "in the reference only: frame_00003.png"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << " in\n" << report;
  }

  // A reference that is not there, or not a trace, cannot be compared with.
  EXPECT_EQ(check(reference / "nothing", &report), -1);
  EXPECT_NE(report.find("no such reference"), std::string::npos) << report;
  // Begins like a trace header, so it is the length of its first line that has to stop the
  // reading.
  Touch(reference / "huge.jsonl", "{\"trace\":\"panelbench\"" + std::string((size_t{1} << 20) + 10, 'x'));
  EXPECT_EQ(check(reference / "huge.jsonl", &report), -1);
  EXPECT_NE(report.find("huge.jsonl:1: longer than 1 MiB"), std::string::npos) << report;
  // The table holds only paths, so empty.jsonl may be created after it, as long as that is before
  // the loop.
  const struct {
    std::filesystem::path reference;
    const char* why;
  } cannot[] = {
      {reference / "frame_00006.png", "frame_00006.png: not a trace"},
      {reference / "empty.jsonl", "empty.jsonl: not a trace"},
      {FreshFolder("bench_check_no_run"), "trace.jsonl: no such file; the reference is not a run folder"},
  };
  Touch(reference / "empty.jsonl", "");
  for (const auto& c : cannot) {
    EXPECT_EQ(check(c.reference, &report), -1) << c.reference;
    EXPECT_NE(report.find(c.why), std::string::npos) << report;
  }
}

TEST(BenchCheck, DifferenceImageMarksChangedPixelsOnly) {
  Canvas reference(4, 2), actual(4, 2);
  cairo_surface_flush(actual.surface());
  // Cairo wants a flush before its pixels are touched directly and a mark-dirty afterwards. Index
  // 1 is pixel (1,0): in the first row the stride plays no part.
  reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(actual.surface()))[1] = 0x00FFFFFF;
  cairo_surface_mark_dirty(actual.surface());
  const Canvas image = DifferenceImage(reference, actual, {.channel = 8, .pixel_share = 0});
  EXPECT_EQ(image.Pixel(1, 0), 0xFF0000u);
  EXPECT_EQ(image.Pixel(0, 0), 0u);
  EXPECT_EQ(image.Pixel(3, 1), 0u);
}

TEST(BenchTraceComparison, SortsEachDifferenceByKind) {
  const std::string line =
      R"({"update":3,"t":0.5,"phase":"Climb","keys":["0x10035"],"clips_started":["CALL_100","CLICK"],)"
      R"("gauges":{"A":{"needles":[100],"icons":[{"state":1,"hidden":false}]},"B":{"strings":["274"]}}})";
  const struct {
    const char* from;
    const char* to;
    const char* kind;
  } cases[] = {
      {"\"CALL_100\"", "\"CALL_50\"", "clips: 1 line, at t = 0.5 s"},
      {"\"CLICK\"", "\"TUNE\"", "clips: 1 line"},
      {"\"0x10035\"", "\"0x10036\"", "key events: 1 line"},
      {"[100]", "[101]", "values: 1 line"},
      {"\"state\":1", "\"state\":2", "values: 1 line"},
      {"\"274\"", "\"275\"", "texts: 1 line"},
      {"\"Climb\"", "\"Cruise\"", "phases: 1 line"},
      {"\"update\":3", "\"update\":4", "times: 1 line"},
      {"\"gauges\"", "garbage", "unreadable lines: 1 line"},
  };
  for (const auto& c : cases) {
    std::string changed = line;
    // Were a text to be replaced not in the line, find would give npos and replace would throw, so
    // a mistyped case cannot pass unnoticed.
    changed.replace(changed.find(c.from), std::strlen(c.from), c.to);
    TraceComparison comparison;
    // The first pair counts as the run header, so a matching one goes in before the line under
    // test.
    comparison.Add("{\"trace\":\"panelbench\"}", "{\"trace\":\"panelbench\"}");
    comparison.Add(line, changed);
    EXPECT_TRUE(comparison.differs()) << c.to;
    EXPECT_NE(comparison.Summary().find(c.kind), std::string::npos) << comparison.Summary();
  }
  TraceComparison comparison;
  comparison.Add(R"({"trace":"panelbench","rate":18})", R"({"trace":"panelbench","rate":20})");
  comparison.AddReferenceOnly(line);
  EXPECT_NE(comparison.Summary().find("run header: 1 line; first at line 1, field rate: reference 18, this run 20"),
            std::string::npos)
      << comparison.Summary();
  EXPECT_NE(comparison.Summary().find("1 line only in the reference, from t = 0.5 s"), std::string::npos)
      << comparison.Summary();
}

TEST(BenchContactSheets, TileAnyNumberOfFramesWithinCairosLimit) {
  // Cairo images stop at 32767 pixels a side. At half size a panel 8192 wide takes 4096, and eight
  // of those make 32768, one too many even without gaps.
  const struct {
    int width, height;
  } panels[] = {{881, 454}, {8192, 8192}, {8192, 40}};
  for (const auto& panel : panels) {
    ContactSheets sheets(panel.width, panel.height);
    const int per_sheet = sheets.frames_per_sheet();
    ASSERT_GE(per_sheet, 1);
    FrameShot frame;
    frame.canvas = Canvas(64, 32);  // the picture's size does not change the layout
    std::vector<Canvas> full;
    // Adds one frame more than a sheet holds, so exactly one full sheet comes back and one frame
    // is left over.
    for (int i = 0; i <= per_sheet; ++i) {
      Canvas sheet = sheets.Add(frame);
      if (sheet.valid()) full.push_back(std::move(sheet));
    }
    ASSERT_EQ(full.size(), 1u) << panel.width << "x" << panel.height;
    EXPECT_LE(full[0].height(), 32767);
    EXPECT_LE(full[0].width(), 32767);
    // The last sheet holds the one frame left, cut to it.
    const Canvas last = sheets.TakeLast();
    ASSERT_TRUE(last.valid());
    EXPECT_LT(last.width(), full[0].width());
    EXPECT_LT(last.height(), full[0].height());
    // Taking the last sheet empties the collection; a second call has nothing to give and returns
    // an invalid canvas.
    EXPECT_FALSE(sheets.TakeLast().valid());
  }
  EXPECT_EQ(ContactSheets::FileName(1), "contact_sheet.png");
  EXPECT_EQ(ContactSheets::FileName(2), "contact_sheet_2.png");
}

// A frame goes onto its sheet at half size, each pixel there the mean of the four it stands
// for, so that a thin needle or a lamp stays visible rather than falling between samples.
TEST(BenchContactSheets, AHalfSizeCellAveragesEachFourPixels) {
  constexpr int kWidth = 64, kHeight = 32;
  FrameShot frame;
  frame.canvas = Canvas(kWidth, kHeight);
  cairo_surface_t* surface = frame.canvas.surface();
  cairo_surface_flush(surface);
  auto* pixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  // The stride is in bytes and may include padding, so it is turned into pixels and used in place
  // of the width.
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Neighbours differ in every channel, and one pixel of each four stands out.
      const uint32_t red = (x * 37 + y * 11) % 256, green = (x * 5 + y * 71) % 256;
      // In the top-left four pixels blue is 0, 0, 0 and 255, with a mean of 63.75; picking a
      // single pixel would give 0 or 255 and fail clearly.
      const uint32_t blue = (x % 2 == 1 && y % 2 == 1) ? 255 : (x * y) % 64;
      pixels[y * stride + x] = red << 16 | green << 8 | blue;
    }
  }
  cairo_surface_mark_dirty(surface);
  ContactSheets sheets(kWidth, kHeight);
  sheets.Add(frame);
  const Canvas sheet = sheets.TakeLast();
  ASSERT_TRUE(sheet.valid());
  constexpr int kCellX = 8, kCellY = 8 + 20;  // after the gap, and the label under it
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      const uint32_t shown = sheet.Pixel(kCellX + x, kCellY + y);
      for (const int shift : {16, 8, 0}) {
        int sum = 0;
        for (const int dy : {0, 1}) {
          for (const int dx : {0, 1}) sum += (frame.canvas.Pixel(2 * x + dx, 2 * y + dy) >> shift) & 0xFF;
        }
        // The margin of 1 accepts either way of rounding: 63 and 64 both pass for 63.75.
        EXPECT_NEAR(static_cast<int>((shown >> shift) & 0xFF), sum / 4.0, 1.0)
            << "cell pixel " << x << "," << y << ", channel at bit " << shift;
      }
    }
  }
}

// The streamed mix of the demo equals the whole mix taken at once: overlapping clips,
// resampled ones and clicks alike.
TEST(BenchMix, StreamingGivesTheWholeMix) {
  for (const char* gauge : {"RADALT_CALLS", "QORV_CHKLST"}) {
    if (!std::filesystem::exists(ModulePath(gauge))) GTEST_SKIP() << gauge << " is not built";
  }
  SourceError error;
  const auto layout = LoadPanelFile((kSource / "panels/default.panel").string(), &error);
  ASSERT_TRUE(layout) << error.Text();
  const auto scenario = LoadScenarioFile((kSource / "scenarios/demo.scn").string(), &error);
  ASSERT_TRUE(scenario) << error.Text();
  constexpr uint32_t kRate = 22050;

  PanelHost host;
  Panel panel(host, *layout, GAUGE_MODULE_DIR);
  std::vector<float> streamed;
  // The stream hands over its samples in pieces, and returning true tells it that they were taken.
  // The vector is captured by reference and so must outlive the stream.
  auto stream = std::make_unique<MixStream>(host.sound(), kRate, [&](const float* frames, size_t count) {
    streamed.insert(streamed.end(), frames, frames + count);
    return true;
  });
  PanelRun run(panel, *scenario, {});
  run.Start();
  size_t largest_window = 0;
  // Stepped by hand rather than with RunAll, so that the stream can advance after each update and
  // its output be measured.
  while (!run.done()) {
    run.StepOnce();
    const size_t before = streamed.size();
    ASSERT_TRUE(stream->Advance()) << stream->error();
    largest_window = std::max(largest_window, streamed.size() - before);
  }
  // Nothing released yet: the whole mix can still be taken at once.
  const std::vector<float> whole = Mix(host.sound(), kRate, nullptr);
  ASSERT_TRUE(stream->Finish()) << stream->error();
  std::string failure;
  ASSERT_TRUE(run.Finish(&failure)) << failure;
  ASSERT_EQ(streamed.size(), whole.size());
  // Exact equality, with no tolerance: splitting the mix into pieces may not change even the
  // rounding of a sample.
  EXPECT_TRUE(streamed == whole);
  // The limit is 22050 / 4 = 5512 values after any one update. What Finish adds at the end is not
  // measured.
  EXPECT_LT(largest_window, kRate / 4) << "the mix was held back rather than streamed";
}

TEST(BenchTraceText, Utf8StaysUtf8AndStrayBytesAreEscaped) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"Approche à Zürich", "\"Approche à Zürich\""},
      {"\xE2\x9C\x88 climb", "\"\xE2\x9C\x88 climb\""},
      {"tab\there", "\"tab\\u0009here\""},
      {"cut \xC3", "\"cut \\u00c3\""},
      {"overlong \xC0\xAF", "\"overlong \\u00c0\\u00af\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonText(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace bench::testing
