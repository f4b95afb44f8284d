// The word error rate the voice clips are scored by (tools/assets/word_error.h): if the
// alignment miscounts, the voice comparison in tools/assets/README.md means nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/assets/word_error.h"

namespace {

TEST(WordErrorRate, CountsEachKindOfError) {
  struct Case {
    const char* said;
    const char* heard;
    size_t substituted, inserted, deleted;
  };
  const Case cases[] = {
      {"flaps set green light", "flaps set green light", 0, 0, 0},
      {"flaps set green light", "flaps bet green light", 1, 0, 0},
      {"flaps set green light", "flaps set the green light", 0, 1, 0},
      {"flaps set green light", "flaps green light", 0, 0, 1},
      // A word lost at each end and one added in the middle.
      {"gear down three green", "down three and", 1, 0, 1},
      {"one thousand", "", 0, 0, 2},
      {"", "and", 0, 1, 0},
      // Equal cost both ways: counted as substitutions, not a deletion and an insertion.
      {"a b", "b c", 2, 0, 0},
      // Repeated words must not be matched across each other.
      {"on on off", "on off off", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.said) + " / " + c.heard);
    const assets::WordErrors e = assets::CountWordErrors(c.said, c.heard);
    EXPECT_EQ(e.substituted, c.substituted);
    EXPECT_EQ(e.inserted, c.inserted);
    EXPECT_EQ(e.deleted, c.deleted);
  }
}

TEST(WordErrorRate, RateIsErrorsPerWordSaid) {
  EXPECT_DOUBLE_EQ(assets::CountWordErrors("speed brakes armed green light", "speed brakes armed").rate(), 0.4);
  // More errors than words: a recogniser that hears a sentence in one word scores above 1.
  EXPECT_DOUBLE_EQ(assets::CountWordErrors("ten", "and then a").rate(), 3.0);
}

TEST(WordErrorRate, WordsAreComparedAsPlainLowerCaseWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Anti-ice, as required.", {"anti", "ice", "as", "required"}},
      {"Altimeters, set and cross-checked", {"altimeters", "set", "and", "cross", "checked"}},
      {"Stabiliser trim", {"stabilizer", "trim"}},
      {"Air conditioning and pressurisation, auto", {"air", "conditioning", "and", "pressurization", "auto"}},
      {"don't  A P U", {"don't", "a", "p", "u"}},
      {"Take off briefing; shut down, then off", {"takeoff", "briefing", "shutdown", "then", "off"}},
      {" ,. ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(assets::PlainWords(c.text), c.words);
  }
  EXPECT_EQ(assets::CountWordErrors("Doors, closed.", "doors closed").errors(), 0u);
  EXPECT_EQ(assets::CountWordErrors("Shutdown checklist", "shut down checklist").errors(), 0u);
}

}  // namespace
