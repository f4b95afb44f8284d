// The panel window itself, under a virtual display: scripted clicks on the checklist and
// the navigation display's areas, a variable typed in, a screenshot, live sound through
// SDL's disk driver, and the recording replayed headlessly by `check`.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/render.h"
#include "tests/support/command.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

const std::string kPanelbench = PANELBENCH_PATH;

// An Xvfb server on a free display with one screen of `screen` (WIDTHxHEIGHTxDEPTH), for as
// long as the object lives.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "1920x1200x24") {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_ends[0]);
      const std::string fd = std::to_string(pipe_ends[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    std::string number;
    char c;
    while (read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_ends[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

bool HaveXvfb() { return RunCommand("command -v Xvfb").status == 0; }

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> WaveSamples(const std::filesystem::path& path) {
  const std::string bytes = ReadAll(path);
  std::vector<float> samples;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    const auto value = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                            static_cast<uint8_t>(bytes[at + 1]) << 8);
    samples.push_back(value / 32767.0f);
  }
  return samples;
}

// Where the stretch `part` occurs in `stream` within `tolerance`, or -1.
long Find(const std::vector<float>& stream, const float* part, size_t length, float tolerance) {
  for (size_t at = 0; at + length <= stream.size(); ++at) {
    size_t k = 0;
    while (k < length && std::abs(stream[at + k] - part[k]) <= tolerance) ++k;
    if (k == length) return static_cast<long>(at);
  }
  return -1;
}

TEST(PanelWindow, ClicksTypingScreenshotsAndSoundReplayHeadlessly) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QORV_CHKLST"))) GTEST_SKIP() << "gauges not built";
  VirtualDisplay display("3000x2000x24");  // room for the default panel at zoom 2
  if (display.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_window_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    std::ofstream script(folder / "session.script");
    script << "at 0.6 click 153 406\n"    // checklist page+: a click and the page's title
              "at 1.4 click 255 393\n"    // item+: a click and the item spoken
              "at 2.2 click 360 654\n"    // the display's left plus, below its strip
              "at 2.4 click 690 644\n"    // its right plus, past its right edge
              "at 2.6 select turbine\n"
              "at 2.7 key Return\n"
              "at 2.8 text 650\n"        // in the unit shown, °C
              "at 2.9 key Return\n"
              "at 3.4 screenshot\n"
              "at 4.2 quit\n";
  }
  const auto record = folder / "rec";
  const auto disk = folder / "disk.raw";
  const CommandOutput view = RunCommand(
      "env DISPLAY=" + display.display() + " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
      disk.string() + " ASAN_OPTIONS=detect_leaks=0 " + kPanelbench +
      " view --scale 2 --modules " + GAUGE_MODULE_DIR + " --script " +
      (folder / "session.script").string() + " --record " + record.string() + " --stats");
  ASSERT_EQ(view.status, 0) << view.text;
  // What each click did is told as it happens.
  for (const char* told : {"click at 153,406: QORV_CHKLST area 2 ran its handler",
                           "click at 360,654: QORV_NAVINF area 3 ran its handler, which sent 0x1007E",
                           "click at 690,644: QORV_NAVINF area 5 ran its handler, which sent 0x10158",
                           "playing CLICK (QORV_CHKLST)\n"}) {
    EXPECT_NE(view.text.find(told), std::string::npos) << told << "\n" << view.text;
  }

  // What was done is recorded: the typed variable (raw, as scenarios hold values), and the
  // display's key events.
  EXPECT_NE(ReadAll(record / "recording.scn").find("set turbine 10649600\n"), std::string::npos)
      << ReadAll(record / "recording.scn");
  const std::string trace = ReadAll(record / "trace.jsonl");
  EXPECT_NE(trace.find("\"keys\":[\"0x1007E\"]"), std::string::npos);
  EXPECT_NE(trace.find("\"keys\":[\"0x10158\"]"), std::string::npos);
  EXPECT_NE(trace.find("\"Cleared for Start"), std::string::npos);

  // Replayed headlessly: the same trace, and the screenshot matches the headless render
  // within check's colour tolerance.
  bool shot = false;
  for (const auto& entry : std::filesystem::directory_iterator(record)) {
    shot |= entry.path().filename().string().starts_with("frame_");
  }
  EXPECT_TRUE(shot) << view.text;
  const CommandOutput check = RunCommand(kPanelbench + " check " + (record / "recording.scn").string() +
                                         " --modules " + GAUGE_MODULE_DIR + " --scale 2 --reference " +
                                         record.string());
  EXPECT_EQ(check.status, 0) << check.text;

  // The device heard the clips: each sound that starts after a silence in the recorded
  // mix is found, sample for sample, in what the disk driver wrote. A window that could not
  // keep up with the device (a loaded machine) left gaps in what it heard or dropped some of
  // it, as --stats tells; then a sound cut by one is not found whole, and only the sounds
  // found are compared.
  unsigned long long breaks = 0, dropped = 0;
  const size_t sound_stats = view.text.find("stats: sound: ");
  ASSERT_NE(sound_stats, std::string::npos) << view.text;
  ASSERT_EQ(std::sscanf(view.text.c_str() + sound_stats,
                        "stats: sound: broke off %llu times, %llu frames of it dropped", &breaks,
                        &dropped),
            2);
  const bool whole = breaks == 0 && dropped == 0;
  const std::string raw = ReadAll(disk);
  std::vector<float> heard(raw.size() / sizeof(float));
  std::memcpy(heard.data(), raw.data(), heard.size() * sizeof(float));
  const std::vector<float> mixed = WaveSamples(record / "audio.wav");
  constexpr size_t kQuiet = 2205, kLength = 300;
  int onsets = 0, found = 0;
  size_t quiet = kQuiet;
  for (size_t i = 0; i + kLength < mixed.size(); ++i) {
    if (std::abs(mixed[i]) < 1e-3f) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuiet) {
      ++onsets;
      const bool heard_whole = Find(heard, &mixed[i], kLength, 2e-3f) >= 0;
      found += heard_whole;
      if (whole) {
        EXPECT_TRUE(heard_whole) << "sound at " << i / 22050.0 << " s";
      }
    }
    quiet = 0;
  }
  // Two clicks sound, but on a loaded machine the window may run them together without a
  // quiet gap between; each onset found was checked sample for sample above.
  EXPECT_GE(onsets, 1);
  if (!whole) {
    std::printf("note: the window fell behind the device (sound broke off %llu times, %llu "
                "frames of it dropped); %d of %d sounds heard whole\n", breaks, dropped, found, onsets);
  }
  std::filesystem::remove_all(folder);
}

// Without --scale the window opens at the largest zoom that fits the screen, and says so;
// --scale is honoured as far as the screen has room, and a zoom cut down says so. Without a sound device the clips still play on the host's clock:
// the terminal names each, and --stats says no device played them.
TEST(PanelWindow, OpensAtTheZoomThatFitsAndTellsClipsWithoutADevice) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QORV_CHKLST"))) GTEST_SKIP() << "gauges not built";
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_window_zoom_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / "quit.script") << "at 0.3 quit\n";
    std::ofstream(folder / "item.script") << "at 0.3 click 255 393\nat 1.2 quit\n";  // item+
    std::ofstream(folder / "windows.script") << "at 0.3 key Tab\nat 0.8 key Tab\nat 1.2 quit\n";
  }
  const std::string sample = " --panel " + std::string(GAUGE_SOURCE_DIR) + "/panels/sample_aircraft/panel.cfg";
  const struct {
    const char* screen;
    std::string arguments;
    const char* script;
    std::vector<const char*> told;
  } cases[] = {
      // The default panel's window is 2092 x 1450 at 2, which runs off this screen.
      {"1600x1000x24", "", "item.script",
       {"zoom 100%, the largest that fits the 1600x1000 screen",
        "click at 255,393: QORV_CHKLST area 4 ran its handler",
        "playing CLICK (QORV_CHKLST), unheard: no sound device",
        "not measured; 2 clips started, but no sound device played them"}},
      {"1600x1000x24", "--scale 2", "quit.script",
       {"zoom 100%, as 200% would not fit the 1600x1000 screen; Q quits", "at zoom 100%"}},
      {"3000x2000x24", "--scale 2", "quit.script", {"zoom 200%; Q quits"}},
      {"3000x2000x24", "", "quit.script", {"zoom 200%, the largest that fits the 3000x2000 screen"}},
      // The window keys go through the configuration's windows, the hidden one too.
      {"1600x1000x24", "--scale 1" + sample, "windows.script",
       {"showing Window01 (CHECKLIST, \"Checklist\")",
        "showing Window00 (MAIN_PANEL, \"Main panel\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen + (" " + c.arguments));
    VirtualDisplay display(c.screen);
    if (display.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const CommandOutput view = RunCommand(
        "env DISPLAY=" + display.display() + " SDL_AUDIODRIVER=none ASAN_OPTIONS=detect_leaks=0 " +
        kPanelbench + " view " + c.arguments + " --modules " + GAUGE_MODULE_DIR + " --script " +
        (folder / c.script).string() + " --stats");
    ASSERT_EQ(view.status, 0) << view.text;
    for (const char* told : c.told) EXPECT_NE(view.text.find(told), std::string::npos) << told << "\n" << view.text;
    EXPECT_EQ(view.text.find("no click started a clip"), std::string::npos) << view.text;
  }
  std::filesystem::remove_all(folder);
}

// A recording's frames, the scenario's and the screenshots, are all taken at the zoom the
// window opened at, whatever it was zoomed to later, and recording.scn names that zoom: check
// replays it as it is.
TEST(PanelWindow, ARecordingAtAZoomReplaysAtIt) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_window_recorded_zoom_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "one.panel") << "gauge " << ModulePath("QZN_spoiler").string() << " 0 0\n";
  std::ofstream(folder / "flight.scn") << "at 0 set spoilers 200\nat 0.2 frame \"scenario\"\n";
  std::ofstream(folder / "session.script") << "at 0.5 screenshot\n"
                                              "at 0.7 key =\n"  // zoom 3
                                              "at 1.0 screenshot\n"
                                              "at 1.3 quit\n";
  const auto record = folder / "rec";
  const CommandOutput view = RunCommand(
      "env DISPLAY=" + display.display() + " SDL_AUDIODRIVER=none ASAN_OPTIONS=detect_leaks=0 " + kPanelbench +
      " view --scale 2 --panel " + (folder / "one.panel").string() + " --scenario " +
      (folder / "flight.scn").string() + " --script " + (folder / "session.script").string() + " --record " +
      record.string());
  ASSERT_EQ(view.status, 0) << view.text;
  const std::string recording = ReadAll(record / "recording.scn");
  EXPECT_NE(recording.find("\nscale 2\n"), std::string::npos) << recording;
  std::vector<std::pair<int, int>> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(record)) {
    if (!entry.path().filename().string().starts_with("frame_")) continue;
    std::string error;
    const Canvas frame = Canvas::FromPng(entry.path().string(), &error);
    ASSERT_TRUE(frame.valid()) << error;
    sizes.emplace_back(frame.width(), frame.height());
  }
  ASSERT_EQ(sizes.size(), 3u) << view.text;
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), sizes[0]), 3) << "frames at several zooms";
  // No --scale: the recording's own.
  const CommandOutput check = RunCommand(kPanelbench + " check " + (record / "recording.scn").string() +
                                         " --panel " + (folder / "one.panel").string() + " --reference " +
                                         record.string() + " --out " + (folder / "diffs").string());
  EXPECT_EQ(check.status, 0) << check.text;
  EXPECT_NE(check.text.find("frames: 3 compared"), std::string::npos) << check.text;
  std::filesystem::remove_all(folder);
}

// Edit mode on a configuration of two gauges, at zoom 2: `script` drives the window and
// `pointer`, when given, is run beside it with WINDOW set to the window's X id. The saved
// file must differ from the original only in gauge00's line, which becomes `moved`, and in
// the line `added` after gauge01's.
void EditAndSave(const std::string& name, const std::string& script, const std::string& pointer,
                 const std::string& moved, const std::string& added = "") {
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_window_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string original =
      "\xEF\xBB\xBF[Window00]\r\nsize_mm=400,300\r\n// the lamps\r\n"
      "gauge00=QZN_spoiler!QZN_spoiler, 10, 20, 60, 60\r\n"
      "gauge01=QZN_nozzle!QZN_nozzle,\t200, 20, 100, 100 ; dial\r\n[Colors]\r\nday=1,2,3";
  std::ofstream(folder / "panel.cfg", std::ios::binary) << original;
  std::ofstream(folder / "edit.script") << script;
  const std::string env = "env DISPLAY=" + display.display() + " ";
  std::string command = env + "SDL_AUDIODRIVER=none ASAN_OPTIONS=detect_leaks=0 " + kPanelbench +
                        " view --edit --scale 2 --panel " + (folder / "panel.cfg").string() +
                        " --modules " + ModulePath("QZN_spoiler").parent_path().string() +
                        " --script " + (folder / "edit.script").string();
  if (!pointer.empty()) {
    command = "{ " + command + " & view=$!; WINDOW=$(" + env +
              "timeout 30 xdotool search --sync --name 'panelbench view' | head -n 1); " + env +
              pointer + "; wait $view; }";
  }
  const CommandOutput view = RunCommand(command);
  ASSERT_EQ(view.status, 0) << view.text;
  std::string expected = original;
  const std::string before = "gauge00=QZN_spoiler!QZN_spoiler, 10, 20, 60, 60";
  expected.replace(expected.find(before), before.size(), moved);
  expected.insert(expected.find("[Colors]"), added);
  EXPECT_EQ(ReadAll(folder / "panel.cfg"), expected) << view.text;
  EXPECT_EQ(ReadAll(folder / "panel.cfg.bak"), original);
  std::filesystem::remove_all(folder);
}

// A scripted drag in window pixels moves the gauge under it, a drag of its corner sizes it,
// a nudge of another is undone, and the save changes that one line and nothing else.
TEST(PanelWindow, EditModeDragsAGaugeAndSavesOnlyItsLine) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  EditAndSave("edit_script",
              "at 0.5 drag 30 50 70 70\n"     // (15, 25) moved by (20, 10)
              "at 0.6 drag 178 178 198 188\n"  // its corner, by (10, 5)
              "at 0.8 select gauge01\n"
              "at 0.9 nudge 5 5\n"
              "at 1.0 undo\n"
              "at 1.2 save\n"
              "at 1.5 quit\n",
              "", "gauge00=QZN_spoiler!QZN_spoiler, 30, 30, 70, 65");
}

// The same drag made with the pointer through the X server, as a hand makes it.
TEST(PanelWindow, EditModeFollowsARealPointerDrag) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (RunCommand("command -v xdotool").status != 0) {
    GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool)";
  }
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  EditAndSave("edit_pointer", "at 4 save\nat 4.5 quit\n",
              "xdotool mousemove --window \"$WINDOW\" 30 50 sleep 0.2 mousedown 1 sleep 0.2 "
              "mousemove --window \"$WINDOW\" 50 60 sleep 0.1 mousemove --window \"$WINDOW\" 70 70 "
              "sleep 0.2 mouseup 1",
              "gauge00=QZN_spoiler!QZN_spoiler, 30, 30, 60, 60");
}

// Insert places a typed gauge at the pointer as the window's next gauge line, in the form of
// the one before; one no module provides is not placed.
TEST(PanelWindow, EditModePlacesANewGaugeAtThePointer) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  EditAndSave("edit_add",
              "at 0.5 move 100 120\n"  // panel pixels
              "at 0.6 key Insert\n"
              "at 0.7 text NOPE!NOPE\n"
              "at 0.8 key Return\n"
              "at 1.0 key Insert\n"
              "at 1.1 text QZN_turb_temp!QZN_turb_temp\n"
              "at 1.2 key Return\n"
              "at 1.5 save\n"
              "at 1.8 quit\n",
              "", "gauge00=QZN_spoiler!QZN_spoiler, 10, 20, 60, 60",
              "gauge02=QZN_turb_temp!QZN_turb_temp,\t100,\t120\r\n");
}

// Without a sound device the window says so in its one line: the sound library's own
// errors (eight lines without a card) stay off the terminal. ALSA's device hw:97 is a
// card no machine has.
TEST(PanelWindow, SaysSoInOneLineWhenThereIsNoSoundDevice) {
  if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  if (!std::filesystem::exists(ModulePath("QZN_spoiler"))) GTEST_SKIP() << "gauges not built";
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const auto folder = std::filesystem::temp_directory_path() /
                      ("panelbench_window_no_sound_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "quit.script") << "at 0.3 quit\n";
  std::ofstream(folder / "one.panel") << "gauge " << ModulePath("QZN_spoiler").string() << " 0 0\n";
  const CommandOutput view = RunCommand(
      "env DISPLAY=" + display.display() + " SDL_AUDIODRIVER=alsa AUDIODEV=hw:97 ASAN_OPTIONS=detect_leaks=0 " +
      kPanelbench + " view --panel " + (folder / "one.panel").string() + " --script " +
      (folder / "quit.script").string());
  std::filesystem::remove_all(folder);
  ASSERT_EQ(view.status, 0) << view.text;
  EXPECT_EQ(view.text.find("ALSA lib"), std::string::npos) << view.text;
  // One line about the sound (SDL without ALSA says so in it too), one opening the window.
  EXPECT_NE(view.text.find("note: no sound: "), std::string::npos) << view.text;
  EXPECT_EQ(std::count(view.text.begin(), view.text.end(), '\n'), 2) << view.text;
}

TEST(PanelWindow, SaysSoInOneLineWhenThereIsNoDisplay) {
  const CommandOutput view =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ASAN_OPTIONS=detect_leaks=0 " +
                 kPanelbench + " view --modules " + GAUGE_MODULE_DIR);
  EXPECT_NE(view.status, 0);
  EXPECT_NE(view.text.find("no display"), std::string::npos) << view.text;
  // One line, beside the notes on the panel (a listed gauge the default panel does not place).
  std::istringstream lines(view.text);
  int said = 0;
  for (std::string line; std::getline(lines, line);) said += !line.starts_with("note: ");
  EXPECT_EQ(said, 1) << view.text;
}

}  // namespace
}  // namespace bench::testing
