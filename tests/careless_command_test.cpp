// Commands given carelessly: an output folder that is the reference, module files in upper
// case or behind a symlink loop, FIFOs and devices where files belong, values at the edge of
// the doubles, pictures too large to draw, misspelt script keys, a recording into a folder
// another command holds. Each is refused up front with a clear message, or handled, and no
// file is lost.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "bench/output_folder.h"
#include "bench/render.h"
#include "bench/report.h"
#include "bench/run.h"
#include "bench/run_check.h"
#include "bench/validate.h"
#include "bench/variables.h"
#include "bench/view_session.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/panelbench_command.h"

namespace bench::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = GAUGE_SOURCE_DIR;

fs::path FreshFolder(const std::string& name) {
  const auto folder = fs::path(::testing::TempDir()) / ("careless_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


// ---------------------------------------------------------------------------------------
// check's output folder and its reference

TEST(CheckOutput, TheReferencesOwnFolderIsRefused) {
  const fs::path base = FreshFolder("clash");
  fs::create_directories(base / "ref");
  fs::create_directories(base / "other");
  Write(base / "ref" / "trace.jsonl", "{}\n");
  fs::create_symlink(base / "ref", base / "link");
  struct Case {
    fs::path out, reference;
    bool clash;
  } cases[] = {
      {base / "ref", base / "ref", true},
      {base / "ref/", base / "ref", true},
      {base / "other/../ref", base / "ref", true},
      {base / "link", base / "ref", true},
      {base / "ref", base / "ref" / "trace.jsonl", true},
      {base / "other", base / "ref", false},
      {base / "ref" / "diffs", base / "ref", false},
      {base / "new", base / "ref" / "trace.jsonl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string() + " against " + c.reference.string());
    const std::string why = OutputClashesWithReference(c.out, c.reference);
    EXPECT_EQ(!why.empty(), c.clash) << why;
  }
}

TEST(CheckOutput, CheckIntoItsReferenceLosesNothing) {
  if (!fs::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  const fs::path folder = FreshFolder("check_into_reference");
  Write(folder / "one.panel", "gauge " + ModulePath("QZN_spoiler").string() + " 0 0\n");
  Write(folder / "one.scn", "rate 4\nend 1\nat 0.5 frame \"a\"\n");
  ASSERT_EQ(Panelbench("run one.scn --panel one.panel --out ref --quiet", folder).status, 0);
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(folder / "ref")) before.insert(entry.path().filename());
  ASSERT_TRUE(before.contains("trace.jsonl"));
  const Command check = Panelbench("check one.scn --panel one.panel --reference ref --out ref", folder);
  EXPECT_EQ(check.status, 2) << check.output;
  EXPECT_NE(check.output.find("the output folder is the reference's own folder"), std::string::npos)
      << check.output;
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(folder / "ref")) after.insert(entry.path().filename());
  EXPECT_EQ(after, before);
}

// A stored frame that is a FIFO would block the comparison for ever: it is refused.
TEST(CheckReference, AFrameThatIsNoFileIsRefused) {
  if (!fs::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  const fs::path folder = FreshFolder("fifo_frame");
  Write(folder / "one.panel", "gauge " + ModulePath("QZN_spoiler").string() + " 0 0\n");
  Write(folder / "one.scn", "rate 4\nend 1\nat 0.5 frame \"a\"\n");
  ASSERT_EQ(Panelbench("run one.scn --panel one.panel --out ref --quiet", folder).status, 0);
  ASSERT_TRUE(fs::remove(folder / "ref" / "frame_00002.png"));
  ASSERT_EQ(mkfifo((folder / "ref" / "frame_00002.png").c_str(), 0600), 0);
  const Command check =
      Panelbench("check one.scn --panel one.panel --reference ref --out diffs", folder);
  EXPECT_EQ(check.status, 2) << check.output;
  EXPECT_NE(check.output.find("frame_00002.png: the reference frame is not a regular file"),
            std::string::npos)
      << check.output;
}

// A commit cut short (its list left in the staging folder) leaves parts of two runs: no
// reference.
TEST(CheckReference, AnInterruptedCommitIsNoReference) {
  const fs::path folder = FreshFolder("interrupted");
  Write(folder / "trace.jsonl", "{}\n");
  fs::create_directories(folder / ".panelbench-staging");
  Write(folder / ".panelbench-staging" / ".panelbench-files", "trace.jsonl\n");
  for (const char* after : {"the interrupted commit", "a later command that gave up"}) {
    SCOPED_TRACE(after);
    RunOptions options;
    RunCheck checker(folder, {});
    std::string error;
    EXPECT_FALSE(checker.Open(options, nullptr, &error));
    EXPECT_NE(error.find("final commit into this folder was interrupted"), std::string::npos) << error;
    // A command that opens the folder and ends without committing leaves it marked still.
    OutputFolder later;
    ASSERT_TRUE(later.Open(folder, &error)) << error;
    Write(later.Stage("trace.jsonl"), "partial");
  }
}

// ---------------------------------------------------------------------------------------
// Module files: names in any case, the back end by the file's magic, folders that loop

TEST(ModuleFileNames, AnyCaseAndTheBackEndByMagic) {
  const fs::path win32 = ModulePath("QZN_spoiler", Backend::kWin32);
  const fs::path native = ModulePath("QZN_spoiler");
  if (!fs::exists(win32) || !fs::exists(native)) GTEST_SKIP() << "both builds are needed";
  const fs::path folder = FreshFolder("names");
  fs::copy_file(win32, folder / "UPPER.GAU");
  fs::copy_file(native, folder / "Mixed.So");
  fs::copy_file(native, folder / "elf_named.gau");  // a native module under a 32-bit name
  Write(folder / "empty.gau", "");
  struct Case {
    const char* file;
    bool loads;
    core::RecordLayout layout;
    const char* error;
  } cases[] = {
      {"UPPER.GAU", true, core::RecordLayout::k32, ""},
      {"Mixed.So", true, core::RecordLayout::kNative, ""},
      {"elf_named.gau", true, core::RecordLayout::kNative, ""},
      {"empty.gau", false, {}, "neither a 32-bit Windows module (MZ) nor a native one (ELF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PanelHost host;
    std::string error;
    GaugeInstance* gauge = host.Load(folder / c.file, &error);
    ASSERT_EQ(gauge != nullptr, c.loads) << error;
    if (gauge != nullptr) {
      EXPECT_EQ(gauge->module().layout(), c.layout);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // The folder commands find them all.
  const std::vector<fs::path> listed = ModuleFiles(folder);
  EXPECT_EQ(listed.size(), 4u);
  const std::vector<fs::path> targets = ValidationTargets({folder.string()});
  EXPECT_EQ(targets.size(), 4u);  // the module files, .gau and .so, in any case
}

TEST(ModuleFolders, ASymlinkLoopIsSkippedNotFatal) {
  const fs::path win32 = ModulePath("QZN_spoiler", Backend::kWin32);
  if (!fs::exists(win32)) GTEST_SKIP() << "the 32-bit build is needed";
  const fs::path folder = FreshFolder("loop");
  fs::copy_file(win32, folder / "QZN_spoiler.gau");
  fs::create_symlink("loop_a.gau", folder / "loop_b.gau");
  fs::create_symlink("loop_b.gau", folder / "loop_a.gau");
  std::vector<fs::path> targets;
  ASSERT_NO_THROW(targets = ValidationTargets({folder.string()}));
  EXPECT_EQ(targets.size(), 3u);
  // The loops fail as unreadable files, naming why; the module is validated all the same.
  const Command validate = Panelbench("validate " + folder.string(), folder.parent_path());
  EXPECT_EQ(validate.status, 2) << validate.output;
  EXPECT_NE(validate.output.find("QZN_spoiler.gau"), std::string::npos) << validate.output;
  EXPECT_NE(validate.output.find("cannot be read: Too many levels of symbolic links"), std::string::npos)
      << validate.output;
  EXPECT_EQ(validate.output.find("terminate"), std::string::npos) << validate.output;
}

TEST(ModuleFolders, AFolderWithoutModulesIsAnError) {
  const fs::path folder = FreshFolder("no_modules");
  Write(folder / "notes.txt", "x");
  std::ostringstream out;
  EXPECT_NE(ReportFolder(folder, 1, out), 0);
  EXPECT_NE(out.str().find("no module files"), std::string::npos) << out.str();
}

// A FIFO would block a read for ever and a device would never end: only regular files of a
// bounded size are read.
TEST(ModuleFiles, OnlyRegularFilesAreRead) {
  const fs::path folder = FreshFolder("special");
  ASSERT_EQ(mkfifo((folder / "pipe.gau").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    const char* error;
  } cases[] = {
      {folder / "pipe.gau", "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {folder, "is a folder"},
      {folder / "absent.gau", "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const ModuleValidation validation = ValidateFile(c.file, {.isolate = false});
    EXPECT_FALSE(validation.readable());
    EXPECT_NE(validation.read_error.find(c.error), std::string::npos) << validation.read_error;
  }
}

// ---------------------------------------------------------------------------------------
// Output paths: each failure says what is wrong with the path, before any work is done

TEST(OutputPaths, APictureSaysWhyItCannotBeWritten) {
  const fs::path folder = FreshFolder("picture_paths");
  fs::create_directories(folder / "a_folder");
  Write(folder / "a_file", "x");
  // Checked up front, and again by the writing itself should the path change meanwhile,
  // which knows only the errno of the failed open.
  struct Case {
    fs::path path;
    std::string up_front, writing;
  } cases[] = {
      {folder / "missing" / "panel.png", (folder / "missing").string() + ": no such folder",
       (folder / "missing").string() + ": no such folder"},
      {folder / "a_folder", (folder / "a_folder").string() + ": is a folder, not a file",
       (folder / "a_folder").string() + ": is a folder, not a file"},
      {folder / "a_file" / "panel.png", (folder / "a_file").string() + ": is a file, not a folder",
       (folder / "a_file" / "panel.png").string() + ": a part of the path is a file, not a folder"},
      {folder / "panel.png", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(OutputFileProblem(c.path), c.up_front);
    std::string error;
    EXPECT_EQ(Canvas(4, 4).WritePng(c.path.string(), &error), c.writing.empty()) << error;
    EXPECT_EQ(error, c.writing);
  }
}

// Runs a command that must be refused as a malformed argument, saying `message`.
void ExpectRefused(const std::string& arguments, const std::string& message, const fs::path& folder,
                   const std::string& wrapper = "") {
  SCOPED_TRACE(arguments);
  const Command command = Panelbench(arguments, folder, wrapper);
  EXPECT_EQ(command.status, 2) << command.output;
  EXPECT_NE(command.output.find(message), std::string::npos) << command.output;
  EXPECT_EQ(command.output.find("output stream"), std::string::npos) << command.output;
}

TEST(OutputPaths, CommandsNameTheFaultAndExitWithTwo) {
  const fs::path folder = FreshFolder("command_paths");
  fs::create_directories(folder / "a_folder");
  Write(folder / "a_file", "x");
  Write(folder / "one.scn", "end 1\n");
  const std::string modules = " --modules " + std::string(GAUGE_MODULE_DIR);
  struct Case {
    std::string arguments;
    const char* message;
  } cases[] = {
      {"render -o missing/panel.png", "-o missing: no such folder"},
      {"render -o a_folder", "-o a_folder: is a folder, not a file"},
      {"run one.scn --out a_file", "--out a_file: is a file, not a folder"},
      {"run one.scn --out a_file/run", "--out a_file/run: cannot be made: "},
      {"demo --out a_file", "--out a_file: is a file, not a folder"},
      {"render --gauge qzn_nozzle -o ok.png", "--gauge qzn_nozzle: no module in "},
      {"render --gauge qzn_nozzle -o ok.png", "; did you mean QZN_nozzle?"},
  };
  for (const Case& c : cases) ExpectRefused(c.arguments + modules, c.message, folder);
  EXPECT_FALSE(fs::exists(folder / "ok.png"));
  EXPECT_EQ(Read(folder / "a_file"), "x");
}

// A read-only file system, made for the test in a mount namespace of its own.
TEST(OutputPaths, AReadOnlyFileSystemIsNamed) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here (unshare -rm), so no read-only mount to try";
  }
  const fs::path folder = FreshFolder("read_only");
  fs::create_directories(folder / "ro");
  Write(folder / "one.scn", "end 1\n");
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"render -o ro/panel.png", "-o ro: read-only file system"},
      {"render -o ro/x/panel.png", "-o ro/x: no such folder"},
      {"run one.scn --out ro/run", "--out ro/run: cannot be made: " + (folder / "ro").string() +
                                       ": read-only file system"},
      {"run one.scn --out ro", "--out ro: read-only file system"},
  };
  for (const Case& c : cases) {
    ExpectRefused(c.arguments + " --modules " + std::string(GAUGE_MODULE_DIR), c.message, folder,
                  "unshare -rm sh -c 'mount -t tmpfs -o ro none ro && exec \"$0\" \"$@\"'");
  }
}

// ---------------------------------------------------------------------------------------
// Values typed on the command line: the same names, rules and exit codes as scenarios

// A value fine in its unit whose raw value, the unit over its scale, would pass the largest
// double would reach the gauge as an infinity.
TEST(TypedValues, ARawValueThatWouldBeInfiniteIsRefused) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"turbine=1e305", false},
      {"nozzle=1e307", false},
      {"0x9B=1e305", false},
      {"turbine=1e300", true},
      {"turbine=raw:1e305", true},  // raw already: nothing to divide
      {"spoilers=1e305", true},     // a plain number is its own raw value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto setting = ParseVariableSetting(c.text, &error);
    ASSERT_EQ(setting.has_value(), c.valid) << error;
    if (setting) {
      EXPECT_TRUE(std::isfinite(setting->raw));
    } else {
      EXPECT_NE(error.find("its raw value would be infinite"), std::string::npos) << error;
    }
  }
}

TEST(TypedValues, CommandsWarnOrRefuseAsScenariosDo) {
  if (!fs::exists(ModulePath("QZN_nozzle"))) GTEST_SKIP() << "gauges not built";
  const fs::path folder = FreshFolder("typed_values");
  Write(folder / "one.scn", "rate 4\nend 1\n");
  Write(folder / "one.panel", "gauge " + ModulePath("QZN_nozzle").string() + " 0 0\n");
  const std::string render = "render --gauge QZN_nozzle -o n.png --modules " + std::string(GAUGE_MODULE_DIR);
  const std::string run = "run one.scn --panel one.panel --out out --quiet";
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {render + " --set nozzle=250", 0, "warning: --set nozzle=250: 250 % open is outside the range of nozzle"},
      {render + " --set 0x999=5", 0, "warning: --set 0x999=5: no gauge loaded reads 0x999 (raw); they read "},
      {render + " --set nozzle=50", 0, "wrote n.png"},
      {render + " --set turbine=1e305", 2, "its raw value would be infinite"},
      {render + " --set nozle=5", 2, "no variable is called 'nozle'"},
      {run + " --at 5", 2, "--at 5: after the end of the run"},
      {run + " --at soon", 2, "'soon' must be a number"},
      {"run missing.scn --out out", 2, "missing.scn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Command command = Panelbench(c.arguments, folder);
    EXPECT_EQ(command.status, c.status) << command.output;
    EXPECT_NE(command.output.find(c.message), std::string::npos) << command.output;
    if (c.status == 0) {
      EXPECT_EQ(command.output.find("warning", command.output.find("warning") + 1), std::string::npos)
          << "one warning only:\n" << command.output;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Runs

TEST(Interpolation, StaysFiniteBetweenTheLargestDoubles) {
  const double big = std::numeric_limits<double>::max();
  struct Case {
    double from, to, fraction, expected;
  } cases[] = {
      {1e308, -1e308, 0.5, 0.0},
      {-1e308, 1e308, 0.25, -5e307},
      {big, -big, 0.0, big},
      {big, -big, 1.0, -big},
      {0, 300, 0.5, 150},
      {10, 20, 0.1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    EXPECT_DOUBLE_EQ(Interpolate(c.from, c.to, c.fraction), c.expected);
  }
  // The series of a replay takes the same path.
  Series series{.file = "s.csv", .tokens = {0x2D}, .times = {0, 2}, .rows = {{1e308}, {-1e308}}};
  EXPECT_EQ(series.At(1)[0], 0.0);
}

TEST(RunFrames, APictureTooLargeToDrawIsRefusedBeforeTheRun) {
  if (!fs::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  SourceError parse_error;
  const auto scenario = ParseScenario("rate 18\nend 60\nat 30 frame \"late\"\n", "wide.scn", &parse_error);
  ASSERT_TRUE(scenario) << parse_error.Text();
  struct Case {
    int scale;
    bool runs;
  } cases[] = {{3, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    PanelHost case_host;
    Panel case_panel(case_host, {.file = "wide.panel", .width = 8192, .height = 100,
                                 .gauges = {{.module = ModulePath("QZN_spoiler").string(), .line = 1}}},
                     "");
    RunOptions options;
    options.render.scale = c.scale;
    PanelRun run(case_panel, *scenario, options);
    run.Start();
    EXPECT_EQ(run.done(), !c.runs);
    if (!c.runs) {
      std::string error;
      EXPECT_FALSE(run.Finish(&error));
      EXPECT_EQ(run.updates(), 0u);
      EXPECT_NE(error.find("frames would be 32768 x 400 pixels"), std::string::npos) << error;
    }
  }
}

// Two builds of one gauge on a panel sound into stems of their own, named as the trace
// names them.
TEST(RunStems, TwoBuildsOfOneGaugeKeepTheirOwnStems) {
  const fs::path native = ModulePath("RADALT_CALLS");
  const fs::path win32 = ModulePath("RADALT_CALLS", Backend::kWin32);
  if (!fs::exists(native) || !fs::exists(win32)) GTEST_SKIP() << "both builds are needed";
  const fs::path folder = FreshFolder("stems");
  PanelHost host;
  Panel panel(host, {.file = "two.panel",
                     .gauges = {{.module = native.string(), .line = 1},
                                {.module = win32.string(), .x = 10, .line = 2}}},
              "");
  SourceError parse_error;
  const auto scenario = ParseScenario(
      "rate 18\nend 8\nat 0 set 0x02 0\nat 0 ramp 0x49 400 0 over 7\n", "stems.scn", &parse_error);
  ASSERT_TRUE(scenario) << parse_error.Text();
  PanelRun run(panel, *scenario, {.out = folder, .stems = true});
  std::string failure;
  ASSERT_TRUE(run.RunAll(&failure)) << failure;
  std::set<std::string> stems;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("audio_")) stems.insert(name);
  }
  EXPECT_EQ(stems, (std::set<std::string>{"audio_RADALT_CALLS@RADALT_CALLS.so.wav",
                                          "audio_RADALT_CALLS@RADALT_CALLS.gau.wav"}));
}

// ---------------------------------------------------------------------------------------
// The window: what can be refused before it opens, and what a recording keeps

TEST(ViewRecording, AScreenshotSurvivesAnEarlierRunsListOfTheSameName) {
  if (!fs::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  const fs::path folder = FreshFolder("screenshot");
  // An earlier run wrote (and listed) the frame the screenshot will be named after.
  Write(folder / "frame_00000.png", "old");
  Write(folder / ".panelbench-files", "frame_00000.png\ntrace.jsonl\n");
  ViewSessionOptions options;
  options.layout = {.file = "one.panel", .gauges = {{.module = ModulePath("QZN_spoiler").string(), .line = 1}}};
  options.record = folder;
  ViewSession session(options);
  session.Step();
  const fs::path shot = session.NoteFrame("screenshot");
  EXPECT_EQ(shot.filename(), "frame_00000.png");
  Write(shot, "new");
  std::string error;
  ASSERT_TRUE(session.Finish(&error)) << error;
  EXPECT_EQ(Read(folder / "frame_00000.png"), "new");
  const std::string list = Read(folder / ".panelbench-files");
  for (const char* name : {"frame_00000.png", "recording.scn", "trace.jsonl"}) {
    EXPECT_NE(list.find(name), std::string::npos) << name << " in\n" << list;
  }
}

TEST(ViewCommand, RefusesBeforeOpeningTheWindow) {
  const fs::path folder = FreshFolder("view_refusals");
  Write(folder / "typo.script", "at 0.5 key m\nat 1 key Retrun\n");
  fs::create_directories(folder / "held");
  OutputFolder holder;
  std::string error;
  ASSERT_TRUE(holder.Open(folder / "held", &error)) << error;
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"view --script typo.script", 2, "typo.script:2: unknown key name 'Retrun'"},
      {"view --record held", 2, "another panelbench command is writing into this folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Command view = Panelbench(c.arguments + " --panel " + (kSource / "panels/default.panel").string() +
                                        " --modules " + std::string(GAUGE_MODULE_DIR),
                                    folder);
    EXPECT_EQ(view.status, c.status) << view.output;
    EXPECT_NE(view.output.find(c.message), std::string::npos) << view.output;
    // Refused before it looked for a display.
    EXPECT_EQ(view.output.find("no display"), std::string::npos) << view.output;
  }
}

}  // namespace
}  // namespace bench::testing

namespace bench::testing {
namespace {

// A module that is there but fails to load is drawn as an empty box and counted on the
// summary line (a picture with a box the panel did not ask for is a problem: status 1); with
// --strict it is an error and nothing is drawn, in render, run and view alike.
TEST(StrictLoading, AGaugeThatFailsToLoadIsCountedOrRefused) {
  if (!fs::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  const fs::path folder = FreshFolder("strict");
  const fs::path broken = fs::path(GAUGE_FIXTURE_DIR) / "probe_bad_version.so";
  ASSERT_TRUE(fs::exists(broken));
  Write(folder / "two.panel", "gauge " + ModulePath("QZN_spoiler").string() + " 0 0\ngauge " +
                                  broken.string() + " 60 0 20 20\n");
  Write(folder / "one.scn", "rate 4\nend 1\n");
  const struct {
    const char* command;
    int status;
    const char* says;
  } cases[] = {
      {"render --panel two.panel -o out.png", 1, "wrote out.png; 1 of 2 gauges failed to load (drawn as an empty box)"},
      {"render --panel two.panel -o out.png --strict", 1, "--strict: 1 of 2 gauges failed to load"},
      {"run one.scn --panel two.panel --out run --quiet", 0, "; 1 of 2 gauges failed to load (drawn as an empty box)"},
      {"run one.scn --panel two.panel --out run --quiet --strict", 1, "--strict: 1 of 2 gauges failed to load"},
      {"view --panel two.panel --strict", 1, "--strict; 1 of 2 gauges failed to load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Command command = Panelbench(c.command, folder);
    EXPECT_EQ(command.status, c.status) << command.output;
    EXPECT_NE(command.output.find(c.says), std::string::npos) << command.output;
    EXPECT_NE(command.output.find("probe_bad_version.so"), std::string::npos) << command.output;
  }
}

}  // namespace
}  // namespace bench::testing
