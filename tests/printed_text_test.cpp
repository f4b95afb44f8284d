// What reaches the terminal and the output folders from text a user or a file supplies:
// control bytes in titles and names show as \xNN wherever a message quotes them, a name
// that differs from another only by such a byte says so, a run and its cross-check scripts
// do not share a folder, and check compares only the frames its reference run wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bench/run.h"
#include "bench/run_check.h"
#include "bench/terminal_output.h"
#include "common/text.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/panelbench_command.h"

namespace bench::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path FreshFolder(const std::string& name) {
  const auto folder = fs::path(::testing::TempDir()) / ("printed_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(TerminalText, ControlBytesShowAsEscapesAndTextStays) {
  const struct {
    std::string text, shown, one_line;
  } cases[] = {
      {"plain words", "plain words", "plain words"},
      {"clear\x1b[2Jscreen", "clear\\x1B[2Jscreen", "clear\\x1B[2Jscreen"},
      {"title\x1b]0;set\x07", "title\\x1B]0;set\\x07", "title\\x1B]0;set\\x07"},
      {"QZN_spoiler\0"s, "QZN_spoiler\\x00", "QZN_spoiler\\x00"},
      {"back\rover", "back\\x0Dover", "back\\x0Dover"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab", "two\\x0Alines\\x09and a tab"},
      {"del\x7f", "del\\x7F", "del\\x7F"},
      {"caf\xC3\xA9 \xE2\x86\x92", "caf\xC3\xA9 \xE2\x86\x92", "caf\xC3\xA9 \xE2\x86\x92"},  // UTF-8 stays
      {"c1 \xC2\x9B" "31m", "c1 \\xC2\\x9B31m", "c1 \\xC2\\x9B31m"},  // the one-character CSI
      {"stray \xFF\x9B", "stray \\xFF\\x9B", "stray \\xFF\\x9B"},
      {"cut \xE2\x86", "cut \\xE2\\x86", "cut \\xE2\\x86"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(common::OneLineSafe(c.text));
    EXPECT_EQ(common::TerminalSafe(c.text), c.shown);
    EXPECT_EQ(common::OneLineSafe(c.text), c.one_line);
  }
}

// The stream buffer sees messages in pieces: a character cut between two writes is whole
// again, an escape sequence cut between them is still made safe, and a cut character left
// at the end shows when the buffer goes.
TEST(TerminalText, TheStreamBufferJoinsPiecesBeforeJudgingThem) {
  const struct {
    std::vector<std::string> pieces;
    std::string written;
  } cases[] = {
      {{"caf\xC3", "\xA9!"}, "caf\xC3\xA9!"},
      {{"\xE2", "\x86", "\x92"}, "\xE2\x86\x92"},
      {{"a\x1b", "[2J"}, "a\\x1B[2J"},
      {{"end \xE2\x86"}, "end \\xE2\\x86"},
      {{"\xC3", "x"}, "\\xC3x"},
  };
  for (const auto& c : cases) {
    std::ostringstream target;
    {
      TerminalSafeBuffer buffer(target.rdbuf());
      std::ostream out(&buffer);
      for (const std::string& piece : c.pieces) out << piece << std::flush;
    }
    EXPECT_EQ(target.str(), c.written);
  }
}

// panelbench's messages quoting a panel's titles and names, and a module name holding a NUL.
TEST(TerminalText, PanelbenchPrintsNoControlByteFromAFile) {
  const fs::path folder = FreshFolder("titles");
  const struct {
    const char* file;
    std::string text;
    std::string arguments;
    std::vector<std::string> shown;
  } cases[] = {
      {"panel.cfg",
       "[Window Titles]\nWindow00=Main\x1b[31mRED\n\n[Window00]\nsize_mm=400,300\n"
       "gauge00=QZN_spoiler!QZN_spoiler\x1b[2J, 0, 0\n",
       "report --panel panel.cfg",
       {"Main\\x1B[31mRED", "not QZN_spoiler\\x1B[2J"}},
      {"nul.panel", "gauge QZN_spoiler\0 10 10\n"s, "render --panel nul.panel -o out.png",
       {"no module provides QZN_spoiler\\x00 (", "the name holds bytes that do not print"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(folder / c.file, std::ios::binary) << c.text;
    const Command command = Panelbench(c.arguments, folder);
    for (const std::string& shown : c.shown) {
      EXPECT_NE(command.output.find(shown), std::string::npos) << command.output;
    }
    for (const char byte : {'\x1b', '\0', '\x07'}) {
      EXPECT_EQ(command.output.find(byte), std::string::npos) << common::TerminalSafe(command.output);
    }
  }
}

// The scripts and the run each stage and commit their own folder: one folder for both is
// refused up front, however it is spelt, and nothing is written.
TEST(RunCrossCheck, TheOutFolderIsRefusedForTheScripts) {
  const fs::path folder = FreshFolder("crosscheck_out");
  std::ofstream(folder / "short.scn") << "rate 18\nend 0.2\n";
  for (const char* arguments : {"--out x --crosscheck x", "--out x --crosscheck ./x/", "--out x --crosscheck x/../x"}) {
    SCOPED_TRACE(arguments);
    const Command command = Panelbench("run short.scn "s + arguments, folder);
    EXPECT_EQ(command.status, 2) << command.output;
    EXPECT_NE(command.output.find("is the --out folder"), std::string::npos) << command.output;
    EXPECT_EQ(command.output.find("another panelbench command"), std::string::npos) << command.output;
    EXPECT_FALSE(fs::exists(folder / "x" / "trace.jsonl"));
  }
  const Command apart = Panelbench("run short.scn --out x --crosscheck x/scripts --quiet", folder);
  EXPECT_EQ(apart.status, 0) << apart.output;
  EXPECT_TRUE(fs::exists(folder / "x" / "scripts" / "QZN_spoiler.script")) << apart.output;
}

// A frame_NNNNN.png the user put beside a reference run's frames is none of that run's.
TEST(CheckReference, OnlyTheFramesTheReferenceListedAreCompared) {
  const fs::path folder = FreshFolder("check_listed");
  PanelLayout layout{.file = "probe.panel", .gauges = {{.module = FixturePath("probe").string(), .x = 0, .y = 0, .line = 1}}};
  SourceError parse_error;
  const auto scenario = ParseScenario("rate 18\nend 0.2\n", "listed.scn", &parse_error);
  ASSERT_TRUE(scenario) << parse_error.Text();
  const auto run = [&](RunOptions options, std::string* failure) {
    PanelHost host;
    Panel panel(host, layout, "");
    PanelRun panel_run(panel, *scenario, std::move(options));
    return panel_run.RunAll(failure);
  };
  std::string failure;
  ASSERT_TRUE(run({.out = folder / "reference", .frame_every = 1}, &failure)) << failure;
  fs::copy_file(folder / "reference" / "frame_00001.png", folder / "reference" / "frame_99999.png");

  RunCheck check(folder / "reference", {});
  RunOptions options{.frame_every = 1};
  ASSERT_TRUE(check.Open(options, nullptr, &failure)) << failure;
  ASSERT_TRUE(run(std::move(options), &failure)) << failure;
  ASSERT_TRUE(check.Finish(&failure)) << failure;
  EXPECT_FALSE(check.differs()) << check.Report();
  EXPECT_EQ(check.Report().find("frame_99999"), std::string::npos) << check.Report();
  EXPECT_TRUE(fs::exists(folder / "reference" / "frame_99999.png"));
}

}  // namespace
}  // namespace bench::testing
