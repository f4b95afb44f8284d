// Editing a panel configuration's layout: only the edited gauge lines change, in their own
// form, and saving never loses the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bench/panel_edit.h"
#include "tests/support/panelbench_command.h"

namespace bench {
namespace {

using testing::Panelbench;
using testing::Read;

// Wipes the folder on each call, so a loop that passes the same name gets an empty folder per case
// and files from the previous case are gone. The process id keeps test processes running at the
// same time out of each other's folders.
std::filesystem::path Folder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panel_edit_test_" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Binary mode stops platforms that translate newlines from altering the CRLF and mixed line ends
// these tests compare. The temporary stream closes at the end of the statement, so the bytes are
// on disk before the caller opens the file.
void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

PanelEdit OpenText(const std::filesystem::path& path, const std::string& text) {
  Write(path, text);
  SourceError error;
  auto edit = PanelEdit::Open(path.string(), &error);
  EXPECT_TRUE(edit) << error.Text();
  return std::move(*edit);
}

// Files in the forms builders leave them in.
const struct {
  // Serves as both trace label and folder name, so it must be valid in a path. Later tests pick
  // entries by index, so a new one belongs at the end.
  const char* name;
  // A \x escape takes in every hex digit that follows it, so the character after one must not be
  // such a digit; here [, l and m end them.
  std::string text;
} kFiles[] = {
    {"crlf_and_bom",
     "\xEF\xBB\xBF[Window Titles]\r\nWindow00=Main\r\n\r\n[Window00]\r\nfile=main.bmp\r\n"
     "size_mm=640,480\r\ngauge00=QZN_nozzle!QZN_nozzle, 10, 20\r\n"},
    {"tabs_comments_unknown_sections",
     "// built by hand\n[Window00]\n\tsize_mm = 640\t, 480\ngauge00 =\tQZN_spoiler!QZN_spoiler,\t5,\t6 ; left\n"
     "; between\n[VCockpit01]\nPixel_size=512,512\ngauge00=OTHER!DIAL, 0, 0, 100, 100\n"
     "[Color]\nDay=255,255,255\n"},
    {"sixth_field_and_no_final_newline",
     "[Window00]\nsize_mm=640,480\ngauge00=SUB\\OTHER!DIAL, 10, 300, 221, , FO\n"
     "gauge01=QZN_turb_temp, 10, 10, 200, 180"},
    {"latin1_and_mixed_ends",
     "[Window Titles]\nWindow00=Tableau de bord \xE9l\xE9ments\r\n[Window00]\nsize_mm=640,480\r\n"
     "gauge00=QZN_nozzle!QZN_nozzle,1,2\n"},
};

TEST(PanelEdit, OpeningAndSavingWithoutAnEditKeepsEveryByte) {
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    const auto folder = Folder(file.name);
    PanelEdit edit = OpenText(folder / "panel.cfg", file.text);
    EXPECT_EQ(edit.Text(), file.text);
    EXPECT_FALSE(edit.Edited());
    std::string error;
    ASSERT_TRUE(edit.Save(false, &error)) << error;
    EXPECT_EQ(Read(folder / "panel.cfg"), file.text);
    // Even a save without edits leaves a backup, holding the bytes that were on disk before it.
    EXPECT_EQ(Read(folder / "panel.cfg.bak"), file.text);
    EXPECT_FALSE(std::filesystem::exists(folder / "panel.cfg.saving"));
  }
}

// The text with line `line` (1-based, after any byte-order mark) replaced.
std::string WithLine(std::string text, int line, const std::string& replacement) {
  size_t begin = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // The text must have at least `line` lines: a failed find gives npos, and adding 1 wraps to 0,
  // which would restart the scan at the top.
  for (int i = 1; i < line; ++i) begin = text.find('\n', begin) + 1;
  size_t end = text.find('\n', begin);
  if (end == std::string::npos) end = text.size();
  // Leaves the \r in place, so replacements are written without a line end and a CRLF line stays
  // CRLF. The end > begin test keeps an empty line from looking at the byte before it.
  if (end > begin && text[end - 1] == '\r') --end;
  return text.replace(begin, end - begin, replacement);
}

TEST(PanelEdit, AnEditRewritesOnlyTheNumbersOfItsLine) {
  enum class Op { kMove, kResize, kReset };
  const struct {
    const char* what;
    // Index into kFiles.
    size_t file;
    int gauge;
    Op op;
    // New x and y for a move, width and height for a resize, unused for a reset.
    int a, b;
    int line;
    const char* expected;
  } cases[] = {
      {"move keeps comma spacing and CRLF", 0, 0, Op::kMove, 15, 27, 7,
       "gauge00=QZN_nozzle!QZN_nozzle, 15, 27"},
      {"move keeps tabs and the comment", 1, 0, Op::kMove, -3, 40, 4,
       "gauge00 =\tQZN_spoiler!QZN_spoiler,\t-3,\t40 ; left"},
      {"move keeps the parameter and the empty height", 2, 0, Op::kMove, 11, 301, 3,
       "gauge00=SUB\\OTHER!DIAL, 11, 301, 221, , FO"},
      {"a size where the line had none takes the line's spacing", 3, 0, Op::kResize, 80, 60, 5,
       "gauge00=QZN_nozzle!QZN_nozzle,1,2,80,60"},
      {"a size fills the empty height before the parameter", 2, 0, Op::kResize, 230, 200, 3,
       "gauge00=SUB\\OTHER!DIAL, 10, 300, 230, 200, FO"},
      {"a size on the last line keeps the missing newline", 2, 1, Op::kResize, 50, 45, 4,
       "gauge01=QZN_turb_temp, 10, 10, 50, 45"},
      {"reset drops the sides", 2, 1, Op::kReset, 0, 0, 4, "gauge01=QZN_turb_temp, 10, 10"},
      {"reset before a parameter leaves the sides empty", 2, 0, Op::kReset, 0, 0, 3,
       "gauge00=SUB\\OTHER!DIAL, 10, 300, , , FO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& original = kFiles[c.file].text;
    PanelEdit edit = OpenText(Folder("line") / "panel.cfg", original);
    std::string error;
    // The first argument is the window's position, the second the gauge's number.
    const bool done = c.op == Op::kMove     ? edit.Move(0, c.gauge, c.a, c.b, &error)
                      : c.op == Op::kResize ? edit.Resize(0, c.gauge, c.a, c.b, &error)
                                            : edit.ResetSize(0, c.gauge, &error);
    ASSERT_TRUE(done) << error;
    EXPECT_EQ(edit.Text(), WithLine(original, c.line, c.expected));
    EXPECT_EQ(edit.GaugeLine(0, c.gauge), c.expected);
    // One undo must take back the whole edit, including commas a resize added or a reset removed.
    ASSERT_TRUE(edit.Undo());
    EXPECT_EQ(edit.Text(), original);
  }
}

TEST(PanelEdit, AddTakesTheNextNumberInTheWindowsFormAndDeleteRemovesTheLine) {
  const std::string original =
      "[Window00]\r\nsize_mm=640,480\r\nGauge03 =A!B,1,2\r\nGauge07 =A!C,3,4\r\n[Window01]\r\n"
      "size_mm=100\r\n; no gauges yet\r\n[Window02]\r\nsize_mm=100\r\ngauge00=A!B, 1, 2";
  PanelEdit edit = OpenText(Folder("add") / "panel.cfg", original);
  std::string error;
  // The new number is one past the highest, 7 + 1 = 8, and the gap from 04 to 06 is not filled.
  // The line copies its neighbours' capital G, the space before = and the commas without spaces.
  EXPECT_EQ(edit.Add(0, "NEW!ONE", 5, 6, &error), 8) << error;
  // With no gauge line to copy, numbering starts at 0 in the default form, and the line goes right
  // after size_mm, ahead of the comment.
  EXPECT_EQ(edit.Add(1, "SHORT", 0, 0, &error), 0) << error;
  // The window's last line has no newline, so the line break goes in front of the added line and
  // the file still ends without one.
  EXPECT_EQ(edit.Add(2, "A!Z", 9, 9, &error), 1) << error;
  EXPECT_EQ(edit.Text(),
            "[Window00]\r\nsize_mm=640,480\r\nGauge03 =A!B,1,2\r\nGauge07 =A!C,3,4\r\n"
            "Gauge08 =NEW!ONE,5,6\r\n[Window01]\r\nsize_mm=100\r\ngauge00=SHORT, 0, 0\r\n"
            "; no gauges yet\r\n[Window02]\r\nsize_mm=100\r\ngauge00=A!B, 1, 2\r\ngauge01=A!Z, 9, 9");
  ASSERT_TRUE(edit.Delete(2, 1, &error)) << error;
  ASSERT_TRUE(edit.Delete(1, 0, &error)) << error;
  // 8 is the gauge's number, not its position: the window holds only three gauges at this point.
  ASSERT_TRUE(edit.Delete(0, 8, &error)) << error;
  EXPECT_EQ(edit.Text(), original);
  ASSERT_TRUE(edit.Delete(2, 0, &error)) << error;
  EXPECT_TRUE(edit.Text().ends_with("size_mm=100")) << "the missing final newline stays missing";

  // The first undo restores gauge00 of the third window, the second restores Gauge08 of the first,
  // which then has three gauges. The redo deletes Gauge08 again.
  ASSERT_TRUE(edit.Undo());
  ASSERT_TRUE(edit.Undo());
  EXPECT_EQ(edit.config().windows[0].gauges.size(), 3u);
  ASSERT_TRUE(edit.Redo());
  EXPECT_EQ(edit.config().windows[0].gauges.size(), 2u);
}

TEST(PanelEdit, RefusesWhatWouldNotReadBackAndChangesNothing) {
  const std::string original = kFiles[2].text;
  PanelEdit edit = OpenText(Folder("refuse") / "panel.cfg", original);
  std::string error;
  // This file has one window with gauges 0 and 1, so gauge 5 here and window 3 below do not exist.
  EXPECT_FALSE(edit.Move(0, 5, 1, 1, &error));
  EXPECT_NE(error.find("no gauge5"), std::string::npos) << error;
  EXPECT_FALSE(edit.Move(3, 0, 1, 1, &error));
  EXPECT_FALSE(edit.Move(0, 0, kLargestPanelSide + 1, 1, &error));
  EXPECT_FALSE(edit.Resize(0, 0, 0, 10, &error));
  // A comma separates the fields of a gauge line and a semicolon starts a comment, so neither name
  // would read back whole.
  EXPECT_FALSE(edit.Add(0, "A,B", 1, 1, &error));
  EXPECT_FALSE(edit.Add(0, "A;B", 1, 1, &error));
  EXPECT_EQ(edit.Text(), original);
  // A refused edit leaves no undo step behind.
  EXPECT_FALSE(edit.Undo());
}

TEST(PanelEdit, ASaveNeverLosesTheFile) {
  const std::string original = kFiles[0].text;
  const auto folder = Folder("save");
  const auto path = folder / "panel.cfg";
  std::string error;
  {
    SCOPED_TRACE("changed on disk since it was opened");
    PanelEdit edit = OpenText(path, original);
    ASSERT_TRUE(edit.Move(0, 0, 1, 1, &error));
    const std::string theirs = original + "; their change\r\n";
    // Writes behind the editor's back, so the file no longer matches what was opened.
    Write(path, theirs);
    EXPECT_FALSE(edit.Save(false, &error));
    EXPECT_NE(error.find("changed on disk"), std::string::npos) << error;
    EXPECT_EQ(Read(path), theirs);
    // Passing true overwrites the other change, which survives in the backup.
    ASSERT_TRUE(edit.Save(true, &error)) << error;
    EXPECT_EQ(Read(path), edit.Text());
    EXPECT_EQ(Read(folder / "panel.cfg.bak"), theirs);
    ASSERT_TRUE(edit.Move(0, 0, 2, 2, &error));
    EXPECT_TRUE(edit.Save(false, &error)) << "its own save is not a change on disk: " << error;
  }
  {
    SCOPED_TRACE("interrupted before the rename");
    // The folder is not cleared between the two scopes; OpenText puts the original text back in
    // panel.cfg.
    PanelEdit edit = OpenText(path, original);
    ASSERT_TRUE(edit.Move(0, 0, 1, 1, &error));
    // Stands in for the file system's rename: it reports an error through the code and moves
    // nothing, so Save has to clean up its .saving file and leave panel.cfg alone.
    edit.rename = [](const std::filesystem::path&, const std::filesystem::path&,
                     std::error_code& code) { code = std::make_error_code(std::errc::io_error); };
    EXPECT_FALSE(edit.Save(false, &error));
    EXPECT_NE(error.find("unchanged"), std::string::npos) << error;
    EXPECT_EQ(Read(path), original);
    EXPECT_FALSE(std::filesystem::exists(folder / "panel.cfg.saving"));
  }
}

// panelbench edit: scripted edits, as a builder's tool runs them.
struct Edited {
  int status;
  // text is panel.cfg as read after the run, so it shows what was saved rather than what was
  // printed. RunScript fills the fields by position, so their order matters.
  std::string output, text;
};
Edited RunScript(const std::string& name, const std::string& original, const std::string& script,
                 const std::string& options = "") {
  const auto folder = Folder(name);
  Write(folder / "panel.cfg", original);
  Write(folder / "edits.txt", script);
  // The names are relative to the folder, which is why expected messages start with a plain
  // edits.txt.
  const auto command = Panelbench("edit panel.cfg --script edits.txt " + options, folder);
  return {command.status, command.output, Read(folder / "panel.cfg")};
}

// Both windows have a gauge00, so the window decides which one a script edits. The first gauge
// covers x 100 to 180 and y 50 to 130, and the drag cases press inside it.
const std::string kPanel =
    "[Window00]\r\nsize_mm=640,480\r\n"
    "gauge00=QZN_nozzle!QZN_nozzle, 100, 50, 80, 80 // boxed\r\n"
    "gauge01=QZN_spoiler!QZN_spoiler, 300, 50\r\n"
    "[Window01]\r\nident=LAMPS\r\ngauge00=QZN_trim_light!QZN_trim_light, 0, 0, 40, 40\r\n";

// Drag distances are divided by the zoom. At 1.5, the press at 180, 90 is panel point 120, 60, and
// the move of 45, -30 becomes 30, -20, taking 100, 50 to 130, 30. At 2.5, 12 and -13 give 4.8 and
// -5.2, rounded to 5 and -5. That drag starts at 0, 0, away from the gauge, so the selection
// decides what moves.
TEST(EditCommand, ADragMovesOneLineByTheDragAtTheScriptsZoom) {
  const struct {
    const char* what;
    std::string script, options;
    int line;
    std::string expected;
  } cases[] = {
      {"zoom 1: the gauge under the press", "drag 120 60 150 45\nsave\n", "", 3,
       "gauge00=QZN_nozzle!QZN_nozzle, 130, 35, 80, 80 // boxed"},
      {"zoom 1.5: window pixels over the zoom", "zoom 1.5\ndrag 180 90 225 60\nsave\n", "", 3,
       "gauge00=QZN_nozzle!QZN_nozzle, 130, 30, 80, 80 // boxed"},
      {"a fraction of a panel pixel rounds", "zoom 2.5\nselect QZN_spoiler\ndrag 0 0 12 -13\nsave\n",
       "", 4, "gauge01=QZN_spoiler!QZN_spoiler, 305, 45"},
      {"another window", "select gauge00\nnudge -1 10\nsize 50 60\nsave\n", "--window LAMPS", 7,
       "gauge00=QZN_trim_light!QZN_trim_light, -1, 10, 50, 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Edited edited = RunScript("drag", kPanel, c.script, c.options);
    EXPECT_EQ(edited.status, 0) << edited.output;
    EXPECT_EQ(edited.text, WithLine(kPanel, c.line, c.expected));
  }
}

// Four undos match the size, add, delete and reset. If select counted as a step, they would not
// reach back to the size.
TEST(EditCommand, UndoneEditsSaveTheFileByteForByte) {
  const Edited edited = RunScript(
      "undo", kPanel,
      "select gauge01\nsize 90 90\nadd QZN_radalt!QZN_radalt 5 5\ndelete\nselect gauge00\n"
      "reset\nundo\nundo\nundo\nundo\nsave\n");
  EXPECT_EQ(edited.status, 0) << edited.output;
  EXPECT_EQ(edited.text, kPanel);
}

TEST(EditCommand, ErrorsNameTheScriptLineAndSaveNothing) {
  const struct {
    const char* what;
    std::string script, options;
    // 2 for a mistake in the script or options, 1 when the module is not found.
    int status;
    std::string message;
  } cases[] = {
      {"unknown command", "select gauge00\nwiggle\nsave\n", "", 2, "edits.txt:2: unknown command 'wiggle'"},
      {"nothing selected", "\nnudge 1 1\nsave\n", "", 2, "edits.txt:2: nudge needs a gauge"},
      {"no such gauge", "select gauge09\n", "", 2, "edits.txt:1: no gauge 'gauge09'"},
      {"not a number", "select gauge00\nsize 1O 10\n", "", 2, "edits.txt:2: '1O' is not a whole number"},
      {"bad zoom", "zoom 0\n", "", 2, "edits.txt:1: zoom 0 is out of range"},
      {"module not in the folder", "add NOPE!NOPE 1 1\nsave\n", "--modules .", 1,
       "edits.txt:1: no module NOPE.gau"},
      {"unknown window", "save\n", "--window 7", 2, "no window '7'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Edited edited = RunScript("errors", kPanel, c.script, c.options);
    EXPECT_EQ(edited.status, c.status) << edited.output;
    EXPECT_NE(edited.output.find(c.message), std::string::npos) << edited.output;
    EXPECT_EQ(edited.text, kPanel);
  }
}

}  // namespace
}  // namespace bench
