// Scenario, series and panel files: what they mean when run, and the errors they give.
#include <gtest/gtest.h>

#include <fstream>

#include "bench/run.h"
#include "bench/scenario.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

// Feeds short texts to the three parsers and checks that each refusal gives a place and a cause,
// then checks what accepted texts yield: events, tokens, warnings and needle values. Most tests
// are tables of cases walked by a loop, with the case's text printed on failure. Control in the
// later tests runs from text to scenario, then through a panel holding the turbine dial and a run
// that steps it update by update. A replayed series takes two steps: the parser records its path,
// and LoadReplay must run before its rows can be sampled.
constexpr uint32_t kTurbineToken = 0x9B;
constexpr double kRawPerUnit = 16384;

// Columns count from 1 and point at the word at fault. When a word is missing, the column is one
// past the end of the text: "at 1 set" has 8 characters, so its missing token is reported at
// column 9.
TEST(ScenarioErrors, NameLineColumnAndCause) {
  const struct {
    const char* text;
    int line, column;
    // A fragment of the expected message. It is looked up with find, so the wording around it may
    // change without breaking the case.
    const char* message;
  } cases[] = {
      {"fly 10", 1, 1, "unknown keyword 'fly'"},
      {"# fine\n  at x set 1 2", 2, 6, "time 'x' must be a number of seconds"},
      {"at -1 set 1 2", 1, 4, "time '-1' must be a number of seconds"},
      {"at 1 set", 1, 9, "missing variable token"},
      {"at 1 set 0 5", 1, 10, "'0' is neither a variable token"},
      {"at 1 set height 5", 1, 10, "'height' is neither a variable token"},
      {"at 1 set 0x49 high", 1, 15, "value 'high' is not a number"},
      {"at 1 set 0x49 nan", 1, 15, "value 'nan' is not a number"},
      {"at 1 set 0x49 1e999", 1, 15, "value '1e999' is not a number"},
      {"at 1 set 0x49 2 3", 1, 17, "unexpected '3'"},
      {"at 1 ramp 0x49 0 10 in 5", 1, 21, "expected 'over', not 'in'"},
      {"at 1 ramp 0x49 0 10 over 0", 1, 26, "a ramp must last longer than 0 s"},
      {"at 1 hold 0x49 3 for", 1, 21, "missing hold duration"},
      {"at 1 click 10", 1, 14, "missing y"},
      {"at 1 click 10 -3", 1, 15, "y '-3' must be a whole number of panel pixels"},
      {"at 1 click 1.5 3", 1, 12, "x '1.5' must be a whole number"},
      {"at 1 phase", 1, 11, "missing phase name"},
      {"at 1 phase \"Climb", 1, 12, "this quote is never closed"},
      {"at 1 jump", 1, 6, "unknown action 'jump'"},
      {"rate 0", 1, 6, "rate '0' must be from 1 to 1000"},
      {"rate 18\nrate 20", 2, 1, "'rate' is given twice"},
      {"scale 9", 1, 7, "scale '9' must be a whole number from 1 to 8"},
      {"scale 2\nscale 2", 2, 1, "'scale' is given twice"},
      {"define 9lives 0x49", 1, 8, "'9lives' is not a name"},
      {"define alt 0x49\ndefine alt 2", 2, 8, "'alt' is defined twice"},
      {"end 5\nat 6 set 1 1", 2, 4, "after the end of the run"},
      {"at 1 set 0x49 0x-1", 1, 15, "value '0x-1' is not a number"},
      {"at 1 set 0x49 0x 5", 1, 15, "value '0x' is not a number"},
      {"replay a.csv\nreplay b.csv", 2, 1, "only one series"},
      {"at 1 phase \"Caf\xE9\"", 1, 12, "phase name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // A fresh error for each case, so that a place or message left by the case before cannot
    // satisfy the checks.
    SourceError error;
    EXPECT_FALSE(ParseScenario(c.text, "flight.scn", &error)) << c.text;
    EXPECT_EQ(error.file, "flight.scn") << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.Text();
    EXPECT_EQ(error.column, c.column) << c.text << ": " << error.Text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.Text();
  }
}

TEST(ScenarioReplayErrors, NameTheScenarioLineAndTheSeriesFault) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "replay_errors";
  // An output stream does not create folders, so this must come before the first write. It accepts
  // a folder left by an earlier run.
  std::filesystem::create_directories(folder);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a scenario names it. The scenario file below is written the same way.
  std::ofstream(folder / "bad.csv") << "time,0x49\n0,1\n0.5,high\n";
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"# a series\nreplay missing.csv", "missing.csv: no such file"},
      {"# a series\nreplay /dev/zero", "/dev/zero: not a plain file"},
      {"# a series\nreplay /tmp", "/tmp: not a plain file"},
      {"# a series\nreplay bad.csv", "bad.csv:3:5: value 'high' is not a number"},
  };
  for (const auto& c : cases) {
    // The scenario lies in the same folder as bad.csv, because a relative replay name is looked up
    // beside the scenario.
    const std::filesystem::path scenario_path = folder / "flight.scn";
    std::ofstream(scenario_path) << c.text;
    SourceError error;
    EXPECT_FALSE(LoadScenarioFile(scenario_path.string(), &error)) << c.text;
    EXPECT_EQ(error.file, scenario_path.string()) << c.text;
    EXPECT_EQ(error.line, 2) << error.Text();
    EXPECT_EQ(error.column, 8) << error.Text();
    EXPECT_NE(error.message.find("cannot replay"), std::string::npos) << error.Text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Text();
  }
}

// A runaway word or label is cut in the message, not echoed in full.
TEST(ScenarioErrors, LongTextsAreCutInMessages) {
  const std::string word(100000, 'w');
  // One byte over the limit, so the same label less one byte tests the longest length accepted.
  const std::string label(kLongestLabel + 1, 'p');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {word + " 1", "unknown keyword 'wwww"},
      {"at 1 set 0x49 " + word, "value 'wwww"},
      {"at 1 phase " + label, "is longer than 200 bytes"},
  };
  for (const auto& c : cases) {
    SourceError error;
    EXPECT_FALSE(ParseScenario(c.text, "flight.scn", &error));
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message.substr(0, 200);
    // The bound covers the whole message, not just the quoted word: a word of 100000 bytes must
    // still give fewer than 200.
    EXPECT_LT(error.message.size(), 200u) << error.message.substr(0, 200);
  }
  SourceError error;
  // Dropping the first byte leaves exactly kLongestLabel bytes, which must parse and be kept
  // uncut.
  const auto scenario = ParseScenario("at 1 phase " + label.substr(1), "flight.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  EXPECT_EQ(scenario->events.at(0).text.size(), kLongestLabel);
  // The ü takes bytes 2 and 3 of the 7, so a cut after 2 bytes would split it; Shown steps back
  // and keeps just the Z.
  EXPECT_EQ(Shown("Zürich", 2), "Z... (7 bytes)") << "not inside the ü";
}

TEST(SeriesErrors, NameLineColumnAndCause) {
  const std::map<std::string, uint32_t> names = {{"altitude", 0x49}};
  const struct {
    const char* text;
    // Line and column are both 0 where the fault belongs to the file as a whole, as with an empty
    // series or a header without rows.
    int line, column;
    const char* message;
  } cases[] = {
      {"", 0, 0, "the series is empty"},
      {"t,0x49\n0,1", 1, 1, "starting with 'time'"},
      {"time\n0", 1, 1, "names no variable"},
      {"time,height\n0,1", 1, 6, "column 'height' is neither"},
      {"time,altitude\n", 0, 0, "a header but no rows"},
      {"time,0x49\n0,1\n1,2,3", 3, 5, "this row has 3 fields; the header has 2"},
      {"time,0x49\n0,1\n0,2", 3, 1, "times must rise"},
      {"time,0x49\n0, fast", 2, 4, "value 'fast' is not a number"},
      {"time,0x49\nsoon,1", 2, 1, "time 'soon' is not a number of seconds"},
      {"time,0x49\n0,\"1", 2, 3, "this quote is never closed"},
  };
  for (const auto& c : cases) {
    SourceError error;
    EXPECT_FALSE(ParseSeries(c.text, "flight.csv", names, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.Text();
    EXPECT_EQ(error.column, c.column) << c.text << ": " << error.Text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.Text();
  }
}

TEST(PanelErrors, NameLineColumnAndCause) {
  const struct {
    const char* text;
    // As for series, 0 and 0 mean that no single line is at fault: an empty panel has none to
    // point at.
    int line, column;
    const char* message;
  } cases[] = {
      {"", 0, 0, "places no gauge"},
      {"gauge", 1, 6, "missing module name"},
      {"gauge QZN_spoiler 10", 1, 21, "missing y"},
      {"gauge QZN_spoiler 10 -4", 1, 22, "y must be a whole number"},
      {"gauge QZN_spoiler 10 4 50", 1, 26, "missing height"},
      {"gauge QZN_spoiler 10 4 50 50 7", 1, 30, "unexpected '7'"},
      {"canvas 100 100\ncanvas 5 5\ngauge A 0 0", 2, 1, "given twice"},
      {"gauge A 0 0\n# again\ngauge A 300 0", 3, 7, "'A' is already placed on line 1"},
      {"place A 0 0", 1, 1, "unknown word 'place'"},
  };
  for (const auto& c : cases) {
    SourceError error;
    EXPECT_FALSE(ParsePanel(c.text, "cockpit.panel", &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.Text();
    EXPECT_EQ(error.column, c.column) << c.text << ": " << error.Text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.Text();
  }
  // Fixes the layout of Text(), file:line:column: message, which other tests here compare against.
  SourceError error{"cockpit.panel", 3, 7, "bad"};
  EXPECT_EQ(error.Text(), "cockpit.panel:3:7: bad");
}

// Scenarios know the variables by the names --set takes, and a define still wins; values
// stay raw.
TEST(ScenarioVocabulary, TheBenchsNamesNeedNoDefine) {
  SourceError error;
  const auto scenario = ParseScenario(
      "at 0 set nozzle 8192\n"
      "at 0 ramp altitude 0 100 over 1\n"
      "define turbine 0x2D\n"
      "at 0 set turbine 3\n",
      "names.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  // The define line makes no event of its own, so four lines give three events.
  ASSERT_EQ(scenario->events.size(), 3u);
  EXPECT_EQ(scenario->events[0].token, 0xF0u);
  EXPECT_EQ(scenario->events[0].value, 8192);  // raw, not % open
  EXPECT_EQ(scenario->events[1].token, 0x49u);
  // The define comes before this use and replaces the built-in token 0x9B of turbine with 0x2D.
  EXPECT_EQ(scenario->events[2].token, 0x2Du);
  // The map of defines is empty, so nozzle can come only from the built-in names. The time column
  // gets no token, and the others keep the header's order.
  const auto series = ParseSeries("time,nozzle,0x49\n0,1,2\n", "flight.csv", {}, &error);
  ASSERT_TRUE(series) << error.Text();
  EXPECT_EQ(series->tokens, (std::vector<uint32_t>{0xF0, 0x49}));
}

// A value beyond the variable's range runs, with a warning naming its line; values a
// variable may take, and tokens the bench has no range for, give none.
TEST(ScenarioVocabulary, OutOfRangeValuesWarnWithTheirLine) {
  // Values are raw, but the range is judged and reported in the variable's unit. Raw 16384 is 100
  // % open, still within range, while 20000 / 16384 * 100 gives the 122.07 in the message.
  const struct {
    const char* text;
    int line;  // 0: no warning
    const char* message;
  } cases[] = {
      {"at 0 set nozzle 16384", 0, ""},
      {"at 0 set nozzle 20000", 1, "122.07 % open is outside the range of nozzle (0xF0, % open), 0 to 100"},
      {"# climb\nat 0 ramp altitude 0 1e6 over 1", 2, "altitude (0x49, ft)"},
      {"at 0 hold turbine -16384 for 1", 1, "-1 °C is outside the range of turbine"},
      {"at 0 set 0x999 1e300", 0, ""},
      {"at 0 set turbine 1e308", 1, "outside the range of turbine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SourceError error;
    const auto scenario = ParseScenario(c.text, "range.scn", &error);
    ASSERT_TRUE(scenario) << error.Text();
    if (c.line == 0) {
      // The streamed text is evaluated only when the check fails, so an empty list is not indexed
      // here.
      EXPECT_TRUE(scenario->warnings.empty()) << scenario->warnings[0].Text();
      continue;
    }
    // Exactly one warning per statement, even for a ramp with two values: of 0 and 1e6, just the
    // second lies outside.
    ASSERT_EQ(scenario->warnings.size(), 1u);
    EXPECT_EQ(scenario->warnings[0].line, c.line);
    EXPECT_NE(scenario->warnings[0].Text().find(c.message), std::string::npos) << scenario->warnings[0].Text();
  }
  // A series warns once per column, at the first row beyond the range.
  std::vector<SourceError> warnings;
  SourceError error;
  ASSERT_TRUE(ParseSeries("time,nozzle,altitude\n0,0,0\n1,20000,1\n2,30000,2\n", "flight.csv", {}, &error,
                          &warnings))
      << error.Text();
  // Rows 20000 and 30000 are both beyond the nozzle's range, yet the column warns once.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Text().substr(0, 15), "flight.csv:3:3:");
}

// A variable the scenario moves that no gauge read is most likely a typo: the run goes on
// and says so, naming the first line that moved it.
TEST(ScenarioVocabulary, AVariableNoGaugeReadsIsAWarning) {
  if (!std::filesystem::exists(ModulePath("QZN_turb_temp"))) GTEST_SKIP() << "no turbine dial";
  SourceError error;
  const auto scenario = ParseScenario("rate 4\nend 1\nat 0 set turbine 0\nat 0.5 ramp 0x999 0 1 over 0.25\n"
                                      "at 0 set 0x999 1\n", "unread.scn", &error);
  ASSERT_TRUE(scenario) << error.Text();
  PanelHost host;
  Panel panel(host, {.file = "t.panel", .gauges = {{.module = ModulePath("QZN_turb_temp").string(), .line = 1}}},
              "");
  PanelRun run(panel, *scenario, {});
  std::string failure;
  ASSERT_TRUE(run.RunAll(&failure)) << failure;
  // The turbine is moved too, but the dial reads it, so it adds no warning.
  ASSERT_EQ(run.warnings().size(), 1u);
  EXPECT_EQ(run.warnings()[0], "unread.scn:4: no gauge loaded reads 0x999 (raw); they read turbine (0x9B, °C)");
}

TEST(Numbers, DecimalHexadecimalAndProducts) {
  const struct {
    const char* text;
    // Empty where the text must be refused. A sign is taken before 0x, so "-0x10" is -16, but not
    // after it, and a number too large for a double is refused rather than turned into infinity.
    std::optional<double> value;
  } cases[] = {
      {"12", 12},        {"-2.5", -2.5},     {"0x9B", 155},    {"650*16384", 650 * 16384.0},
      {"1e3", 1000},     {"", std::nullopt}, {"*", std::nullopt}, {"2*", std::nullopt},
      {"inf", std::nullopt}, {"0x", std::nullopt}, {"1,5", std::nullopt}, {"1e400", std::nullopt},
      {"-0x10", -16},    {"0x-1", std::nullopt}, {"0x 5", std::nullopt}, {"-0x-1", std::nullopt},
      {"0x+5", std::nullopt}, {"0x1g", std::nullopt}, {"2*0x-1", std::nullopt},
  };
  // Comparing optionals checks both whether there is a value and which one it is.
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
}

// Runs a scenario on the turbine dial alone and records its needle value per update.
std::vector<double> TurbineNeedle(const std::string& text) {
  SourceError error;
  const auto scenario = ParseScenario(text, "test.scn", &error);
  // A fatal assertion cannot be used in a function that returns a value, so this one records the
  // failure and the next line leaves. The caller's size check then fails on the empty list.
  EXPECT_TRUE(scenario) << error.Text();
  if (!scenario) return {};
  PanelHost host;
  PanelLayout layout;
  layout.file = "test.panel";
  layout.gauges.push_back({.module = ModulePath("QZN_turb_temp").string(), .x = 0, .y = 0,
                           .line = 1, .width = 0, .height = 0});
  Panel panel(host, layout, "");
  EXPECT_NE(panel.slots().at(0).gauge, nullptr) << panel.slots().at(0).error;
  PanelRun run(panel, *scenario, {});
  // Start comes before the first step, and the loop then takes one value after each update, so
  // entry i belongs to the time i / rate.
  run.Start();
  std::vector<double> values;
  while (!run.done()) {
    run.StepOnce();
    // Element 1 is the needle; its value is in degrees, so raw 200*16384 reads 200.
    values.push_back(panel.slots()[0].gauge->elements().at(1).value);
  }
  std::string failure;
  EXPECT_TRUE(run.Finish(&failure)) << failure;
  return values;
}

// A run and the window's recording place events by this one rule; a recording replays only
// while they agree.
TEST(ScenarioRun, AnEventTakesEffectAtTheFirstUpdateAtOrAfterItsTime) {
  // Times that are exact on paper miss a whole update by a rounding error in either direction.
  // Plain rounding up would put 0.07 s at 100 per second on update 8, so tiny excesses must be
  // forgiven, while a real remainder such as 3.1 still moves on to update 4.
  const struct {
    double time, rate;
    uint64_t update;
  } cases[] = {
      {0, 18, 0},
      {1.0 / 18, 18, 1},
      {0.1 + 0.2, 10, 3},  // 3.0000000000000004 is still update 3
      {0.07, 100, 7},      // 7.000000000000001
      {0.57, 100, 57},     // 56.99999999999999
      {0.31, 10, 4},    // between updates: the next one
      {2.5, 4, 10},
      {2.51, 4, 11},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateAt(c.time, c.rate), c.update) << c.time << " at " << c.rate;
}

TEST(ScenarioRun, StepsRampsAndHoldsOnTheSimulatedClock) {
  if (!std::filesystem::exists(ModulePath("QZN_turb_temp"))) GTEST_SKIP() << "no turbine dial";
  // At 4 updates a second: updates at 0, 0.25, ... 3.0 s.
  const auto values = TurbineNeedle(
      "rate 4\nend 3\n"
      "at 0 set 0x9B 200*16384\n"
      "at 0.5 ramp 0x9B 200*16384 600*16384 over 1\n"
      "at 1 hold 0x9B 900*16384 for 0.5\n"   // the hold wins over the running ramp...
      "at 2 set 0x9B 300*16384\n");           // ...which it replaced
  // The ramp starts at update 2 with 200 and adds a quarter of 400 by update 3, giving 300. The
  // hold sets 900 from update 4, and the value stays there after the hold ends at 1.5 s, until the
  // set at update 8. Both 0 s and 3 s get an update, so there are 3 * 4 + 1 = 13 values.
  const double expected[] = {200, 200, 200, 300, 900, 900, 900, 900, 300, 300, 300, 300, 300};
  // Fatal, because the loop below indexes the expected values by the length of the result.
  ASSERT_EQ(values.size(), std::size(expected));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], expected[i]) << "update " << i;
}

TEST(ScenarioRun, ReplaysASeriesBetweenItsRows) {
  const std::filesystem::path folder = ::testing::TempDir();
  {
    std::ofstream csv(folder / "turbine.csv");
    csv << "time,temp\n0.5,";
    // The stream prints six significant digits by default, which is enough here: 200 * 16384 =
    // 3276800 is written as 3.2768e+06 without loss. A value with more digits would be rounded in
    // the file.
    csv << 200 * kRawPerUnit << "\n1.5," << 600 * kRawPerUnit << "\n";
  }
  // No scenario file is written at this path; the parser gets the text directly and uses the path
  // to find the folder of the series.
  const std::string scenario_path = (folder / "replay.scn").string();
  SourceError error;
  // Not const, because LoadReplay fills in the replay member later.
  auto scenario = ParseScenario("define temp 0x9B\nreplay turbine.csv\nrate 4\nend 2\n",
                                scenario_path, &error);
  ASSERT_TRUE(scenario) << error.Text();
  // The parser only names the series, beside the scenario; reading it is the caller's.
  ASSERT_TRUE(scenario->replay_file);
  EXPECT_EQ(scenario->replay_file->path, (folder / "turbine.csv").string());
  EXPECT_FALSE(scenario->replay);
  ASSERT_TRUE(LoadReplay(*scenario, &error)) << error.Text();
  ASSERT_TRUE(scenario->replay);
  EXPECT_EQ(scenario->replay->tokens, std::vector<uint32_t>{kTurbineToken});
  // Before the first row: the first row; between rows: a straight line; after: the last.
  const double expected[] = {200, 200, 200, 300, 400, 500, 600, 600, 600};
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Quarters of a second are exact in binary. At 0.75 s, a quarter of the way from the row at
    // 0.5 to the one at 1.5, the value is 200 + 0.25 * 400 = 300.
    const double t = i * 0.25;
    EXPECT_DOUBLE_EQ(scenario->replay->At(t)[0] / kRawPerUnit, expected[i]) << "t " << t;
  }
}

}  // namespace
}  // namespace bench::testing
