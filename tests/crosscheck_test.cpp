// The cross-check script and trace format that winhost and the native driver share. The
// Wine runs themselves are the CrossCheck.* tests; these check the pieces both sides build
// their traces from, so that a disagreement is the gauges' and not the format's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bench/crosscheck_scripts.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"
#include "tools/winhost/trace.h"

namespace {

using crosscheck::Step;

// Parses each line as a whole one-line script with no newline at its end, so the last line of a
// script needs no terminator to count.
TEST(CrossCheckScript, ReadsEveryCommandForm) {
  struct Case {
    const char* line;
    Step::Kind kind;
    uint32_t token;
    double value;
    int x, y, count;
  };
  // Fields that a command does not use are expected to be zero, so a set leaves x, y and count
  // alone and an update leaves token and value alone. Tokens read as decimal or hex with either
  // case of prefix and digits: 0X9b gives 0x9B, or 155. A pixel may carry its sign before the
  // prefix, so -0x10 gives -16. Leading blanks, a tab between words and a trailing carriage return
  // are not part of any word.
  const Case cases[] = {
      {"set 0x145 100", Step::kSet, 0x145, 100, 0, 0, 0},
      {"set 73 -2.5", Step::kSet, 73, -2.5, 0, 0, 0},
      {"  set\t0X9b 1e300\r", Step::kSet, 0x9B, 1e300, 0, 0, 0},
      {"set 0xFFFFFFFF 0", Step::kSet, 0xFFFFFFFF, 0, 0, 0, 0},
      {"click 0 0", Step::kClick, 0, 0, 0, 0, 0},
      {"click -1 419", Step::kClick, 0, 0, -1, 419, 0},
      {"click -0x10 0x1f", Step::kClick, 0, 0, -16, 31, 0},
      {"update 1", Step::kUpdate, 0, 0, 0, 0, 1},
      {"update 600", Step::kUpdate, 0, 0, 0, 0, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(crosscheck::ParseScript(c.line, &steps, &error)) << error;
    // Stops the test here on a wrong count, since the checks below index steps[0].
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, c.kind);
    EXPECT_EQ(steps[0].token, c.token);
    EXPECT_EQ(steps[0].value, c.value);
    EXPECT_EQ(steps[0].x, c.x);
    EXPECT_EQ(steps[0].y, c.y);
    EXPECT_EQ(steps[0].count, c.count);
  }

  // NaN is kept out of the table because it compares unequal to itself, so EXPECT_EQ on the value
  // would fail even for a correct parse. The null error pointer shows that a caller may decline
  // the message.
  std::vector<Step> steps;
  ASSERT_TRUE(crosscheck::ParseScript("set 1 nan\n", &steps, nullptr));
  EXPECT_TRUE(std::isnan(steps[0].value));
}

TEST(CrossCheckScript, SkipsCommentsAndBlankLinesAndKeepsOrder) {
  std::vector<Step> steps;
  // Seven lines give three steps: the two comment lines and the two blank ones give none, "#click
  // 1 1" included, the text after "# " on the click line is dropped, and the CRLF ending does not
  // spoil the set.
  ASSERT_TRUE(crosscheck::ParseScript("# a comment\n\n   \nset 2 1\r\n#click 1 1\nclick 3 4 # the lamp\nupdate 2",
                                      &steps, nullptr));
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, Step::kSet);
  EXPECT_EQ(steps[1].kind, Step::kClick);
  EXPECT_EQ(steps[2].kind, Step::kUpdate);
  EXPECT_EQ(steps[2].count, 2);
}

TEST(CrossCheckScript, RejectsMalformedLinesNamingTheLine) {
  // The forms with a sign after 0x matter because strtol-style conversion takes a sign itself: a
  // parser that strips the prefix and converts the rest would read 0x-5 as -5.
  const char* const bad[] = {
      "set 0 1",            // token 0 binds nothing
      "set 0x100000000 1",  // wider than a token
      "set 0x145",          // no value
      "set 0x145 1 2",      // too many words
      "set 0x145 abc",      // not a number
      "set 0x14G 1",        // not a token
      "click 1",            // no y
      "click 1.5 2",        // pixels are whole
      "update 0",           // at least one round
      "update -3",
      "update two",
      "jump 1",
      "click \"1 2",       // a quote never closed
      "click 0x-5 0",       // a sign goes before the 0x, never after it
      "click 0 0x+5",
      "set 0x-9B 1",
      "update 0x-1",
      "click 0x 0",         // no digits
      "click +5 0",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    std::vector<Step> steps;
    std::string error;
    EXPECT_FALSE(crosscheck::ParseScript(std::string("update 1\n\n") + line + "\nupdate 1", &steps,
                                         &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  }
}

// Every gauge is cross-checked with a script made from its description: it reads, sets every
// variable the gauge reads, and clicks inside every mouse area it has. A hand-written script
// (tests/crosscheck/NAME.script), where a gauge has one, reads too.
TEST(CrossCheckScript, EveryGaugeHasADescribedScriptAndItsOwnScriptReads) {
  for (const char* gauge : bench::testing::kGaugeNames) {
    SCOPED_TRACE(gauge);
    bench::testing::GaugeHarness harness = bench::testing::GaugeHarness::ForGauge(gauge);
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    harness.Step();
    const core::GaugeDescription& description = harness.gauge().description();
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(crosscheck::ParseScript(bench::DescribedScript(gauge, description), &steps, &error)) << error;
    // Holds distinct tokens, so a variable set several times counts once. Comparing it whole with
    // the gauge's inputs fails on a missing variable and on an extra one alike.
    std::set<uint32_t> set;
    std::vector<std::pair<int, int>> clicks;
    for (const Step& step : steps) {
      if (step.kind == Step::kSet) set.insert(step.token);
      if (step.kind == Step::kClick) clicks.emplace_back(step.x, step.y);
    }
    const std::vector<uint32_t> inputs = description.InputTokens();
    EXPECT_EQ(set, std::set<uint32_t>(inputs.begin(), inputs.end()));
    // Click i is paired with area i below, so the script must click once per area in the
    // description's order; the equal sizes also keep description.areas[i] in range.
    ASSERT_EQ(clicks.size(), description.areas.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
      const core::DescribedArea& area = description.areas[i];
      // The area is half open: one at x 10 with width 20 takes clicks from 10 to 29, and 30 is
      // already outside.
      EXPECT_GE(clicks[i].first, area.x);
      EXPECT_LT(clicks[i].first, area.x + area.width);
      EXPECT_GE(clicks[i].second, area.y);
      EXPECT_LT(clicks[i].second, area.y + area.height);
    }

    std::ifstream file(std::filesystem::path(GAUGE_SOURCE_DIR) / "tests/crosscheck" /
                       (std::string(gauge) + ".script"));
    // A gauge without a hand-written script is normal, so a file that does not open is passed over
    // and not reported.
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(crosscheck::ParseScript(text.str(), &steps, &error)) << error;
  }
}

TEST(CrossCheckTrace, IconStateIsTheWholePartHeldToTheStates) {
  struct Case {
    double value;
    uint32_t states;
    int state;
  };
  // The state is cut toward zero, then held between 0 and states - 1: 1.5 of 2 gives 1, 7 of 2
  // gives 1, infinity of 3 gives 2, and -0.5 gives 0. NaN gives 0. With no states at all the
  // answer is still 0, not -1.
  const Case cases[] = {
      {0, 2, 0},    {0.99, 2, 0}, {1, 2, 1},        {1.5, 2, 1},  {7, 2, 1},
      {1e300, 2, 1}, {-0.5, 2, 0}, {-1e300, 2, 0},  {NAN, 2, 0},  {INFINITY, 3, 2},
      {2.5, 4, 2},  {5, 1, 0},    {5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " of " << c.states);
    EXPECT_EQ(crosscheck::IconState(c.value, c.states), c.state);
  }
}

TEST(CrossCheckTrace, NumbersRoundTripExactly) {
  const double values[] = {0.0, 0.1, -2.5, 979.2529, 1.0 / 3.0, 1e300, -1e-300, 3300};
  for (double value : values) {
    const std::string text = crosscheck::Number(value);
    // EXPECT_EQ compares doubles exactly, with no tolerance, so a number printed with too few
    // digits, such as 1.0 / 3.0 cut to six, fails here.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(crosscheck::Number(NAN), "nan");
  // Values one bit apart print differently.
  EXPECT_NE(crosscheck::Number(0.1), crosscheck::Number(std::nextafter(0.1, 1.0)));
}

TEST(CrossCheckTrace, ElementLinesShowKindValueHiddenBitAndEscapedText) {
  IconElement icon{};
  icon.header.kind = kIcon;
  icon.state_count = 2;
  // The other flag bits are set as well, so hidden=1 must come from testing kHiddenFlag by itself;
  // the needle below has bits set without it and must print hidden=0.
  icon.header.image_flags = 0x7 | kHiddenFlag;
  // Value 1.5 with two states gives state=1. The state count lies in the icon element and not in
  // its header, so the header passed must be the one inside a full IconElement.
  EXPECT_EQ(crosscheck::ElementLine(3, icon.header, 1.5, nullptr),
            "  element 3 icon value=1.5 state=1 hidden=1");

  NeedleElement needle{};
  needle.header.kind = kNeedle;
  needle.header.image_flags = 0x4003;
  EXPECT_EQ(crosscheck::ElementLine(1, needle.header, 3300, nullptr),
            "  element 1 needle value=3300 hidden=0");

  StringElement string{};
  string.header.kind = kString;
  // Quote, backslash and the byte 0xA5 become \x22, \x5C and \xA5, while the trailing space stays
  // as it is, inside the quotes where it can be seen. An empty text still prints text="", unlike
  // the null text of the icon and needle, which prints no text field.
  EXPECT_EQ(crosscheck::ElementLine(2, string.header, -1, "a\"b\\c\xA5 "),
            "  element 2 string value=-1 hidden=0 text=\"a\\x22b\\x5Cc\\xA5 \"");
  EXPECT_EQ(crosscheck::ElementLine(2, string.header, 0, ""),
            "  element 2 string value=0 hidden=0 text=\"\"");
}

TEST(CrossCheckTrace, FirstDifferenceFindsWhereTracesPart) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines a, b;
    long expected;
  };
  // The result is the index of the first line that differs, or -1 for equal traces. When one trace
  // is the start of the other, it is the shorter one's length: three lines against four give 3.
  const Case cases[] = {
      {{}, {}, -1},
      {{"load X", "install elements=2"}, {"load X", "install elements=2"}, -1},
      {{"load X", "update 1", "kill"}, {"load X", "update 2", "kill"}, 1},
      {{"a"}, {"b"}, 0},
      {{"load X", "kill"}, {"load X"}, 1},
      {{}, {"load X"}, 0},
      {{"a", "b", "c"}, {"a", "b", "c", "d"}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crosscheck::FirstDifference(c.a, c.b), c.expected);
    // Swapping the traces must not change the answer, so either side may be the one that ends
    // early.
    EXPECT_EQ(crosscheck::FirstDifference(c.b, c.a), c.expected);
  }
}

TEST(CrossCheckTrace, KeyPlayAndActionLines) {
  EXPECT_EQ(crosscheck::KeyLine(0x10035, 0), "  key 0x10035 0");
  EXPECT_EQ(crosscheck::PlayLine("CALL_10", 0, 0), "  play CALL_10 flags=0x0 result=0x0");
  // An empty name prints as "?", so the field is never blank. The result is a signed 32-bit value,
  // negative here, and must print as its eight hex digits without a sign.
  EXPECT_EQ(crosscheck::PlayLine("", 1, static_cast<int32_t>(0x88780078u)),
            "  play ? flags=0x1 result=0x88780078");
  Step set{.kind = Step::kSet, .token = 0x49, .value = -10, .x = 0, .y = 0, .count = 0};
  EXPECT_EQ(crosscheck::SetLine(set), "set 0x49 -10");
  Step click{.kind = Step::kClick, .token = 0, .value = 0, .x = 48, .y = 49, .count = 0};
  // The two flags print as 1 and 0, the child in decimal and the key in hex.
  EXPECT_EQ(crosscheck::ClickLine(click, true, 3, false, 0x10035),
            "click 48 49 hit=1 child=3 handler=0 key=0x10035");
}

}  // namespace
