/*
 * Turns script text into a list of timed steps, one for each line that has words, and gives up at
 * the first line it cannot accept. A line is checked from left to right: time, action, number of
 * arguments, then the arguments themselves. Steps stay in file order, which is also time order
 * because a time may not go back. Loading from a path reads the whole file and hands it to the
 * same parser, so errors carry the path as their file name.
 */
#include "bench/view_script.h"

#include <map>

namespace bench {

std::optional<std::vector<ScriptStep>> ParseViewScript(std::string_view text,
                                                       const std::string& file_name,
                                                       SourceError* error) {
  // The number beside each action is how many words must follow it; the argument code below
  // indexes words on the strength of it.
  static const std::map<std::string, std::pair<ScriptAction, int>> actions = {
      {"click", {ScriptAction::kClick, 2}},   {"move", {ScriptAction::kMove, 2}},
      {"key", {ScriptAction::kKey, 1}},       {"select", {ScriptAction::kSelect, 1}},
      {"text", {ScriptAction::kText, 1}},     {"screenshot", {ScriptAction::kScreenshot, 0}},
      {"quit", {ScriptAction::kQuit, 0}},     {"drag", {ScriptAction::kDrag, 4}},
      {"size", {ScriptAction::kSize, 2}},     {"nudge", {ScriptAction::kNudge, 2}},
      {"undo", {ScriptAction::kUndo, 0}},     {"redo", {ScriptAction::kRedo, 0}},
      {"save", {ScriptAction::kSave, 0}},
  };
  std::vector<ScriptStep> steps;
  int line_number = 0;
  // Captures line_number by reference, so an error names the line being parsed at that moment. A
  // caller that wants no details may pass a null error.
  const auto fail = [&](int column, std::string message) {
    if (error) *error = {file_name, line_number, column, std::move(message)};
    return std::nullopt;
  };
  double last = 0;
  for (std::string_view line : Lines(text)) {
    ++line_number;
    std::string why;
    int column = 0;
    const std::vector<Word> words = SplitWords(line, 0, &why, &column);
    if (!why.empty()) return fail(column, why);
    if (words.empty()) continue;
    if (words[0].text != "at" || words.size() < 3) {
      return fail(words[0].column, "expected: at TIME ACTION ...");
    }
    const auto time = ParseNumber(words[1].text);
    if (!time || *time < 0 || *time > 24 * 3600.0) {
      return fail(words[1].column, "'" + words[1].text + "' is not a time in seconds");
    }
    // Equal times are accepted, and such steps keep their order in the file.
    if (*time < last) return fail(words[1].column, "times must not go back");
    last = *time;
    const auto action = actions.find(words[2].text);
    if (action == actions.end()) return fail(words[2].column, "unknown action '" + words[2].text + "'");
    const auto [kind, arguments] = action->second;
    // The three words taken off are "at", the time and the action: "at 1 click 5 6" has five
    // words, so two arguments. Past this check words[3], and words[4] for click and move, exist.
    if (static_cast<int>(words.size()) - 3 != arguments) {
      return fail(words[2].column, words[2].text + " takes " + std::to_string(arguments) +
                                       (arguments == 1 ? " argument" : " arguments"));
    }
    ScriptStep step;
    step.time = *time;
    step.action = kind;
    step.line = line_number;
    if (kind == ScriptAction::kClick || kind == ScriptAction::kMove) {
      const auto x = ParseInteger(words[3].text, 0, 100000);
      const auto y = ParseInteger(words[4].text, 0, 100000);
      if (!x) return fail(words[3].column, "'" + words[3].text + "' is not a pixel");
      if (!y) return fail(words[4].column, "'" + words[4].text + "' is not a pixel");
      step.x = static_cast<int>(*x);
      step.y = static_cast<int>(*y);
    } else if (kind == ScriptAction::kDrag || kind == ScriptAction::kSize ||
               kind == ScriptAction::kNudge) {
      // Offsets may point left or up, so negative numbers are allowed here, unlike the pixels of
      // click and move.
      for (size_t i = 3; i < words.size(); ++i) {
        const auto number = ParseInteger(words[i].text, -100000, 100000);
        if (!number) return fail(words[i].column, "'" + words[i].text + "' is not a whole number");
        step.numbers.push_back(static_cast<int>(*number));
      }
    } else if (arguments == 1) {
      // Key, select and text keep their word as written; whether it names a real key or variable
      // is not checked here.
      step.text = words[3].text;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// An empty script is a success with an empty list; no value at all means the file or a line was
// refused.
std::optional<std::vector<ScriptStep>> LoadViewScript(const std::string& path, SourceError* error) {
  const auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  return ParseViewScript(*text, path, error);
}

}  // namespace bench
