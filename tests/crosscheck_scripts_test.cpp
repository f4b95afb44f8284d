// The cross-check scripts a run writes (`panelbench run --crosscheck`): each gauge's script
// must say what that gauge saw, in order, so that replaying it alone (winhost, the tests'
// CrossCheck.scenario.*) puts the gauge through what the panel did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/crosscheck_scripts.h"
#include "bench/run.h"
#include "tools/winhost/trace.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;
using crosscheck::Step;

fs::path ModuleFile(const std::string& name) { return fs::path(GAUGE_MODULE_DIR) / (name + ".so"); }

std::vector<Step> ReadScript(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<Step> steps;
  std::string error;
  EXPECT_TRUE(crosscheck::ParseScript(text.str(), &steps, &error)) << path << ": " << error;
  return steps;
}

// Runs `scenario` (read from `scenario_file`) on `panel`, writing its scripts into `folder`:
// the scripts written (none on failure) and the updates run.
struct ScriptRun {
  std::vector<std::string> written;
  int updates = 0;
};
ScriptRun RunWithScripts(Panel& panel, const Scenario& scenario, const std::string& scenario_file,
                         const fs::path& folder) {
  CrossCheckScripts scripts;
  std::string failure;
  ScriptRun result;
  EXPECT_TRUE(scripts.Open(folder, panel, scenario_file, &failure)) << failure;
  RunOptions options;
  options.crosscheck_scripts = &scripts;
  PanelRun run(panel, scenario, options);
  EXPECT_TRUE(run.RunAll(&failure)) << failure;
  EXPECT_TRUE(scripts.Finish(&result.written, &failure)) << failure;
  result.updates = static_cast<int>(run.updates());
  return result;
}

TEST(CrossCheckScripts, EachGaugeGetsTheVariablesItSawAndOnlyItsOwnClicks) {
  for (const char* gauge : {"QZN_spoiler", "QZN_nozzle"}) {
    if (!fs::exists(ModuleFile(gauge))) GTEST_SKIP() << gauge << " is not built";
  }
  PanelLayout layout;
  layout.file = "scripts.panel";
  layout.gauges = {{.module = ModuleFile("QZN_spoiler").string(), .x = 10, .y = 20, .line = 1},
                   {.module = ModuleFile("QZN_nozzle").string(), .x = 100, .y = 0, .line = 2}};
  SourceError error;
  const auto scenario = ParseScenario(
      "rate 10\nend 2\n"
      "at 0 set 0x145 50\n"
      "at 0.5 set 0x145 75\n"
      "at 0.5 click 20 30\n"       // the spoiler's box, at its pixel (10, 10)
      "at 0.5 set 0x145 100\n"     // after the click, in the same update
      "at 0.8 click 5 5\n"         // nobody's area
      "at 1 ramp 0xF0 0 16384 over 0.5\n",
      "scripts.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  PanelHost host;
  Panel panel(host, layout, GAUGE_MODULE_DIR);
  const fs::path folder = fs::temp_directory_path() / ("crosscheck_scripts_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const ScriptRun run = RunWithScripts(panel, *scenario, "scripts.scn", folder);
  EXPECT_EQ(run.written.size(), 2u);

  struct Seen {
    std::vector<std::string> lines;  // sets and clicks, with the update count before each
    int updates = 0;
  };
  const auto replay = [](const std::vector<Step>& steps) {
    Seen seen;
    bool last_was_update = false;
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kUpdate:
          EXPECT_FALSE(last_was_update) << "runs of updates are one line";
          seen.updates += step.count;
          break;
        case Step::kSet:
          if (step.token == 0x145) {
            seen.lines.push_back(std::to_string(seen.updates) + " " + crosscheck::SetLine(step));
          }
          break;
        case Step::kClick:
          seen.lines.push_back(std::to_string(seen.updates) + " click " + std::to_string(step.x) +
                               " " + std::to_string(step.y));
          break;
      }
      last_was_update = step.kind == Step::kUpdate;
    }
    return seen;
  };
  const Seen spoiler = replay(ReadScript(folder / "QZN_spoiler.script"));
  EXPECT_EQ(spoiler.updates, run.updates);
  // The click at gauge pixels between the sets of its update, with the variables as they
  // were when it came: its handler may read them.
  const std::vector<std::string> expected = {"0 set 0x145 50", "5 set 0x145 75", "5 click 10 10",
                                             "5 set 0x145 100"};
  EXPECT_EQ(spoiler.lines, expected);

  const std::vector<Step> nozzle_steps = ReadScript(folder / "QZN_nozzle.script");
  const Seen nozzle = replay(nozzle_steps);
  EXPECT_EQ(nozzle.updates, run.updates);
  std::vector<double> ramp;
  for (const Step& step : nozzle_steps) {
    EXPECT_NE(step.kind, Step::kClick) << "a click in another gauge's area";
    if (step.kind == Step::kSet && step.token == 0xF0) ramp.push_back(step.value);
  }
  ASSERT_GE(ramp.size(), 3u);
  EXPECT_EQ(ramp.front(), 0);
  EXPECT_EQ(ramp.back(), 16384);
  EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.end()));
  fs::remove_all(folder);
}

TEST(CrossCheckScripts, AFolderThatCannotBeWrittenIsNamed) {
  if (!fs::exists(ModuleFile("QZN_spoiler"))) GTEST_SKIP() << "QZN_spoiler is not built";
  PanelLayout layout;
  layout.file = "scripts.panel";
  layout.gauges = {{.module = ModuleFile("QZN_spoiler").string(), .x = 0, .y = 0, .line = 1}};
  PanelHost host;
  Panel panel(host, layout, GAUGE_MODULE_DIR);
  const fs::path file = fs::temp_directory_path() / ("crosscheck_scripts_file_" + std::to_string(::getpid()));
  std::ofstream(file) << "not a folder";
  CrossCheckScripts scripts;
  std::string failure;
  EXPECT_FALSE(scripts.Open(file / "scripts", panel, "scripts.scn", &failure));
  EXPECT_NE(failure.find(file.string()), std::string::npos) << failure;
  fs::remove(file);
}

// Builds of one gauge from several files (NAME.so here, NAME.gau beside it on a real
// panel) each get their own script, under names apart; and names with a line break, of the
// module or of the scenario, stay on the script's comment line, so that every script reads.
TEST(CrossCheckScripts, EachBuildOfAGaugeGetsItsOwnReadableScript) {
  if (!fs::exists(ModuleFile("QZN_spoiler"))) GTEST_SKIP() << "QZN_spoiler is not built";
  const fs::path base = fs::temp_directory_path() / ("crosscheck_builds_" + std::to_string(::getpid()));
  fs::remove_all(base);
  for (const char* copy : {"a", "b\nc"}) {
    fs::create_directories(base / copy);
    fs::copy_file(ModuleFile("QZN_spoiler"), base / copy / "QZN_spoiler.so");
  }
  fs::copy_file(ModuleFile("QZN_spoiler"), base / "a" / "QZN_spoiler\nx.so");
  PanelLayout layout;
  layout.file = "builds.panel";
  int line = 0;
  for (const fs::path& module : {ModuleFile("QZN_spoiler"), base / "a" / "QZN_spoiler.so",
                                 base / "b\nc" / "QZN_spoiler.so", base / "a" / "QZN_spoiler\nx.so"}) {
    layout.gauges.push_back({.module = module.string(), .x = 0, .y = 60 * line, .line = ++line});
  }
  PanelHost host;
  Panel panel(host, layout, GAUGE_MODULE_DIR);
  for (const PanelSlot& slot : panel.slots()) ASSERT_NE(slot.gauge, nullptr) << slot.error;
  SourceError error;
  const auto scenario = ParseScenario("rate 10\nend 0.5\n", "line\nbreak.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  const std::vector<std::string> written =
      RunWithScripts(panel, *scenario, "line\nbreak.scn", base / "scripts").written;
  std::vector<std::string> names;
  for (const std::string& path : written) names.push_back(fs::path(path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QZN_spoiler.script", "QZN_spoiler.so.script",
                                             "QZN_spoiler.so_2.script", "QZN_spoiler\\x0Ax.script"}));
  for (const std::string& path : written) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadScript(path).size(), 1u);  // update 5, and nothing else
  }
  fs::remove_all(base);
}

}  // namespace
