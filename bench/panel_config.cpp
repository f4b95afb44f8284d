/*
 * Reads a simulator panel configuration and picks windows from it. Reader goes through the text
 * line by line: a header sets the current section, and that section decides what the key=value
 * lines after it mean. It carries on after an error to gather more, but a single failure means no
 * configuration is returned. Titles and gauge order are settled after the last line. The functions
 * at the end wrap Reader for different callers, Choose finds a window by number or ident, and
 * LooksLikePanelConfig tells this format from the bench's own panel text.
 */
#include "bench/panel_config.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace bench {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A piece of a line with its 0-based offset in that line.
struct Piece {
  // A view into the text being parsed, so that text must outlive the piece. Whoever cuts
  // characters off the front must advance `at` as well, or error columns point to the wrong place.
  std::string_view text;
  size_t at = 0;
};

// Blanks cut from the front move the offset, those from the back do not: "  x " at 4 becomes "x"
// at 6.
Piece Trim(Piece piece) {
  while (!piece.text.empty() && IsBlank(piece.text.front())) {
    piece.text.remove_prefix(1);
    ++piece.at;
  }
  while (!piece.text.empty() && IsBlank(piece.text.back())) piece.text.remove_suffix(1);
  return piece;
}

// The line without its comment: `//` or `;` to the end.
std::string_view WithoutComment(std::string_view line) {
  const size_t semicolon = line.find(';');
  const size_t slashes = line.find("//");
  // A marker that is not found gives npos, the largest value, so the minimum is the earlier
  // marker, or the whole line when there is none.
  return line.substr(0, std::min(semicolon, slashes));
}

// The number after a prefix ("window07" after "window"), or empty when the rest is not
// all digits.
std::optional<int> NumberAfter(std::string_view lower, std::string_view prefix) {
  // Both arguments must be lower case already. "window07" after "window" gives 7, while "window"
  // and "window titles" give nothing.
  if (lower.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = lower.substr(prefix.size());
  // Four digits at most also keep std::stoi within the range of an int.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoi(std::string(digits));
}

// The name without blanks, underscores or hyphens, lower case: what a near miss of a
// window header comes to ("Window 00", "window_00").
std::string Compact(std::string_view lower) {
  std::string compact;
  for (char c : lower) {
    if (!IsBlank(c) && c != '_' && c != '-') compact += c;
  }
  return compact;
}

// The most errors one run reports; a file past that is most likely not a configuration.
constexpr size_t kMostErrors = 50;

class Reader {
 public:
  // The file name is kept by reference and must outlive the reader. `errors` may be null.
  Reader(const std::string& file, std::vector<SourceError>* errors) : file_(file), errors_(errors) {}

  std::optional<PanelConfig> Read(std::string_view text) {
    config_.file = file_;
    int line_number = 0;
    for (std::string_view raw : Lines(WithoutByteOrderMark(text))) {
      ++line_number;
      line_ = line_number;
      // Comments are cut from the end of the line, so offsets still count from its start.
      const Piece content = Trim({WithoutComment(raw), 0});
      if (content.text.empty()) continue;
      if (content.text.front() == '[') {
        Section(content);
      } else {
        Entry(content);
      }
      if (failures_ > kMostErrors) {
        Fail(0, "more than " + std::to_string(kMostErrors) +
                    " errors; the rest of the file is not read (is it a panel configuration?)");
        break;
      }
    }
    // Failures are counted apart from the list, so a text with errors is refused even when the
    // caller passed no list.
    if (failures_ > 0) return std::nullopt;
    // Titles are joined here because [Window Titles] may stand before or after the windows it
    // names. A title whose number has no window is dropped.
    for (ConfigWindow& window : config_.windows) {
      const auto title = titles_.find(window.number);
      if (title != titles_.end()) window.title = title->second;
      // Gauges are ordered by their number, not by where they were written: gauge02 above gauge01
      // still comes second. Numbers are unique within a window, so there are no ties.
      std::sort(window.gauges.begin(), window.gauges.end(),
                [](const ConfigGauge& a, const ConfigGauge& b) { return a.number < b.number; });
    }
    // A member is not moved on return by itself, hence the std::move. It empties the
    // configuration, so a reader serves for one Read.
    return std::move(config_);
  }

 private:
  // `at` counts from 0 and the reported column from 1. The false result lets a parsing method
  // report and give up in one return statement.
  bool Fail(size_t at, const std::string& message) {
    ++failures_;
    if (errors_ && errors_->size() <= kMostErrors) {
      errors_->push_back(SourceError{file_, line_, static_cast<int>(at) + 1, message});
    }
    return false;
  }

  // Keys after a header that could not be taken belong to no section, and say nothing more.
  void Ignore() {
    section_ = Kind::kIgnored;
    window_ = nullptr;
  }

  bool Section(Piece content) {
    // Set before anything is checked, so each failing return below leaves the section ignored, and
    // the keys under a bad header do not land in the previous window.
    Ignore();
    const size_t close = content.text.find(']');
    if (close == std::string_view::npos) {
      return Fail(content.at + content.text.size(),
                  "the section name has no closing ']' (write [Window00])");
    }
    if (close + 1 != content.text.size()) {
      return Fail(content.at + close + 1, "text after the section name: '" +
                                              Shown(Trim({content.text.substr(close + 1), 0}).text) +
                                              "' (a section header stands alone on its line)");
    }
    // The name starts one past the '[', hence the added 1 in its offset.
    const Piece name = Trim({content.text.substr(1, close - 1), content.at + 1});
    section_name_ = std::string(name.text);
    const std::string lower = LowerCase(name.text);
    // "Window Titles" with any run of blanks between the words.
    std::string squeezed;
    for (char c : lower) {
      if (IsBlank(c) && (squeezed.empty() || squeezed.back() == ' ')) continue;
      squeezed += IsBlank(c) ? ' ' : c;
    }
    if (squeezed == "window titles") {
      section_ = Kind::kTitles;
      return true;
    }
    // Valid headers must be matched before near misses are looked for, since NearMissHint would
    // give a hint for a correct "window00" as well.
    if (const auto number = NumberAfter(lower, "window")) return Window(*number, name);
    // A near miss is an error rather than another section, because its gauges would otherwise
    // vanish from the panel with no message.
    if (const std::string hint = NearMissHint(lower); !hint.empty()) {
      return Fail(name.at, "[" + Shown(name.text) + "] is not a window header; " + hint +
                               " (other sections are read and listed, not drawn)");
    }
    ConfigSection other;
    other.name = section_name_;
    other.line = line_;
    other.virtual_cockpit = NumberAfter(lower, "vcockpit").has_value();
    config_.other_sections.push_back(std::move(other));
    section_ = Kind::kOther;
    return true;
  }

  // What was meant by a header that looks like a window's but is not, or empty.
  static std::string NearMissHint(const std::string& lower) {
    const std::string compact = Compact(lower);
    // Up to two edits are forgiven: "window title" compacts to "windowtitle", one letter short.
    if (compact == "windowtitles" || common::EditDistance(compact, "windowtitles") <= 2) {
      return "write [Window Titles]";
    }
    if (compact == "window") return "a window header takes its number: [Window00]";
    const size_t digits = compact.find_first_of("0123456789");
    if (digits == std::string::npos || digits == 0) return {};
    const std::string_view number = std::string_view(compact).substr(digits);
    // The digits must run to the end of the name; text after them means that no window was meant.
    if (number.find_first_not_of("0123456789") != std::string_view::npos) return {};
    const std::string_view letters = std::string_view(compact).substr(0, digits);
    // "windw01" is one edit from "window" and gets a suggestion. "vcockpit01" is too far off and
    // stays another section.
    if (common::EditDistance(letters, "window") > 2) return {};
    // "window12345" comes this far because NumberAfter refuses five digits.
    if (number.size() > 4) {
      return "a window number has at most four digits ([Window00] to [Window9999])";
    }
    return "did you mean [Window" + std::string(number) + "]?";
  }

  // Numbers are compared by value, so [Window1] and [Window01] clash. The second one stays ignored
  // and its keys are skipped without further errors.
  bool Window(int number, Piece name) {
    for (const ConfigWindow& window : config_.windows) {
      if (window.number == number) {
        return Fail(name.at, "[" + Shown(name.text) + "] is written twice; the first is on line " +
                                 std::to_string(window.line));
      }
    }
    ConfigWindow window;
    window.number = number;
    window.line = line_;
    config_.windows.push_back(std::move(window));
    window_ = &config_.windows.back();
    section_ = Kind::kWindow;
    return true;
  }

  bool Entry(Piece content) {
    // The first '=' splits the line, so a value may hold more of them.
    const size_t equals = content.text.find('=');
    if (equals == std::string_view::npos) {
      return Fail(content.at, "'" + Shown(content.text) +
                                  "' is not a key=value line (write, for example, "
                                  "gauge00=FILE!NAME, x, y)");
    }
    const Piece key = Trim({content.text.substr(0, equals), content.at});
    const Piece value = Trim({content.text.substr(equals + 1), content.at + equals + 1});
    if (key.text.empty()) return Fail(content.at, "a value with no key before its '='");
    // This state ends at the first header, good or bad, so the message is for keys at the top of
    // the file.
    if (section_ == Kind::kNone) {
      return Fail(key.at, "'" + Shown(key.text) +
                              "' comes before any section (begin with [Window Titles] or "
                              "[Window00])");
    }
    if (section_ == Kind::kIgnored) return true;
    const std::string lower = LowerCase(key.text);
    if (section_ == Kind::kOther) {
      ConfigSection& other = config_.other_sections.back();
      ++other.keys;
      // The test adds 0 or 1, so gauge00 and htmlgauge01 count one each; other keys count in
      // `keys` alone.
      other.gauge_lines += NumberAfter(lower, "gauge") || NumberAfter(lower, "htmlgauge");
      return true;
    }
    if (section_ == Kind::kTitles) {
      const auto number = NumberAfter(lower, "window");
      if (!number) return Keep(key);
      // A later title for the same number replaces the earlier one.
      titles_[*number] = std::string(value.text);
      return true;
    }
    // The other kinds have returned by now, so the section is a window and window_ is set. Keys
    // such as file or ident may repeat, and the last one wins.
    if (const auto number = NumberAfter(lower, "gauge")) return Gauge(*number, key, value);
    if (lower == "file") {
      window_->background = std::string(value.text);
      return true;
    }
    if (lower == "ident") {
      window_->ident = std::string(value.text);
      return true;
    }
    if (lower == "size_mm") return Size(value);
    if (lower == "position") {
      const auto position = ParseInteger(value.text, 0, 8);
      if (!position) {
        return Fail(value.at, "position must be a number from 0 to 8 (the screen corner, "
                              "edge or centre), not '" + Shown(value.text) + "'");
      }
      window_->position = static_cast<int>(*position);
      return true;
    }
    if (lower == "visible") {
      const auto visible = ParseInteger(value.text, 0, 1);
      if (!visible) return Fail(value.at, "visible must be 0 or 1, not '" + Shown(value.text) + "'");
      window_->visible = *visible == 1;
      return true;
    }
    return Keep(key);
  }

  // An unknown key is not an error: it is recorded with its section and line, so that it can be
  // listed.
  bool Keep(Piece key) {
    config_.unused.push_back({section_name_, std::string(key.text), line_});
    return true;
  }

  // The comma-separated fields of a value, each trimmed, with their offsets.
  static std::vector<Piece> Fields(Piece value) {
    std::vector<Piece> fields;
    size_t start = 0;
    // There is at least one field, so fields[0] and back() are valid even for an empty value. A
    // trailing comma adds an empty field: "1,2," gives three.
    while (true) {
      const size_t comma = value.text.find(',', start);
      const std::string_view field = value.text.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      fields.push_back(Trim({field, value.at + start}));
      if (comma == std::string_view::npos) return fields;
      start = comma + 1;
    }
  }

  // A side of a window or gauge: a whole number from 1 to kLargestPanelSide.
  std::optional<int> Side(Piece field, const char* what) {
    // Parsed with wide bounds first so that the two mistakes get their own messages: "12a" is not
    // a whole number, while 0 is one but out of range.
    const auto side = ParseInteger(field.text, -(1LL << 50), 1LL << 50);
    if (!side) {
      Fail(field.at, std::string(what) + " '" + Shown(field.text) + "' is not a whole number");
      return std::nullopt;
    }
    if (*side < 1 || *side > kLargestPanelSide) {
      Fail(field.at, std::string(what) + " " + std::to_string(*side) + " is out of range: from 1 to " +
                         std::to_string(kLargestPanelSide) + " pixels");
      return std::nullopt;
    }
    return static_cast<int>(*side);
  }

  // A side that may be left empty: 0 when it is.
  std::optional<int> OptionalSide(Piece field, const char* what) {
    // Here 0 means not given, and an empty optional means that an error was reported. A written 0
    // does not pass as not given, since Side refuses it.
    if (field.text.empty()) return 0;
    return Side(field, what);
  }

  // The height may be left out: "1040" and "1040," both set the width to 1040 and give no height.
  bool Size(Piece value) {
    const std::vector<Piece> fields = Fields(value);
    if (fields.size() > 2) {
      return Fail(fields[2].at, "size_mm takes a width and a height (size_mm=1040, 600)");
    }
    const auto width = Side(fields[0], "the window width");
    if (!width) return false;
    window_->width = *width;
    if (fields.size() == 2) {
      const auto height = OptionalSide(fields[1], "the window height");
      if (!height) return false;
      window_->height = *height;
    }
    return true;
  }

  // Checks the number first, then the count of fields, then each field from left to right, and
  // stops at the first error. The gauge is built apart and added at the end, so a line that failed
  // does not take up its number.
  bool Gauge(int number, Piece key, Piece value) {
    for (const ConfigGauge& gauge : window_->gauges) {
      // Compared by value and within this window: gauge1 clashes with gauge01, but another window
      // may use the same number.
      if (gauge.number == number) {
        return Fail(key.at, "gauge number " + std::to_string(number) + " is written twice in [" +
                                section_name_ + "]; the first is on line " +
                                std::to_string(gauge.line) + " (renumber one of them)");
      }
    }
    const std::vector<Piece> fields = Fields(value);
    const std::string hint =
        " (write " + Shown(key.text) + "=FILE!NAME, x, y[, width[, height[, parameter]]])";
    if (fields.size() < 3) {
      // A field holding a blank usually lost the comma after its first word ("NAME 10, 10").
      for (const Piece& field : fields) {
        const size_t blank = field.text.find_first_of(" \t");
        if (blank != std::string_view::npos) {
          return Fail(field.at + blank, "a comma is missing here: a gauge line needs its module, "
                                        "x and y" + hint);
        }
      }
      // With no blank to blame, the error points just past the last field, where the next comma
      // would go.
      const Piece last = fields.back();
      return Fail(last.at + last.text.size(),
                  "too few fields: a gauge line needs its module, x and y" + hint);
    }
    // The parameter is the sixth field, so it cannot hold a comma itself: one would make a seventh
    // field.
    if (fields.size() > 6) return Fail(fields[6].at, "too many fields" + hint);
    ConfigGauge gauge;
    gauge.number = number;
    gauge.line = line_;
    const Piece module = fields[0];
    if (module.text.empty()) return Fail(module.at, "the gauge's module is missing" + hint);
    // "FILE!NAME" is split at its first '!'. Without one the whole text is the gauge name and the
    // file stays empty.
    const size_t bang = module.text.find('!');
    if (bang == std::string_view::npos) {
      gauge.name = std::string(module.text);
    } else {
      // The offset passed to Trim is 0 because just the text is kept; errors below count from the
      // module field instead.
      gauge.file = std::string(Trim({module.text.substr(0, bang), 0}).text);
      gauge.name = std::string(Trim({module.text.substr(bang + 1), 0}).text);
      if (gauge.file.empty()) return Fail(module.at, "no module file before the '!'" + hint);
      if (gauge.name.empty()) return Fail(module.at + bang + 1, "no gauge name after the '!'" + hint);
    }
    const char* names[] = {"x", "y"};
    int* corner[] = {&gauge.x, &gauge.y};
    // One loop handles x and y: `names` gives the word for the messages and `corner` the member to
    // fill.
    for (int i = 0; i < 2; ++i) {
      const Piece field = fields[1 + i];
      if (field.text.empty()) {
        return Fail(field.at, std::string(names[i]) + " is missing: a gauge line needs its "
                                                      "corner" + hint);
      }
      const auto coordinate = ParseInteger(field.text, -(1LL << 50), 1LL << 50);
      if (!coordinate) {
        return Fail(field.at, std::string(names[i]) + " '" + Shown(field.text) +
                                  "' is not a whole number" + hint);
      }
      // Negative corners are allowed, so a gauge may start left of or above the window.
      if (*coordinate < -kLargestPanelSide || *coordinate > kLargestPanelSide) {
        return Fail(field.at, std::string(names[i]) + " " + std::to_string(*coordinate) +
                                  " is out of range: from -" + std::to_string(kLargestPanelSide) +
                                  " to " + std::to_string(kLargestPanelSide));
      }
      *corner[i] = static_cast<int>(*coordinate);
    }
    // An empty width or height is not given, as the simulator reads it.
    if (fields.size() >= 4) {
      // "NAME, 10, 20, , 50" gives width 0 and height 50: an empty field still holds its place.
      const auto width = OptionalSide(fields[3], "the gauge width");
      if (!width) return false;
      gauge.width = *width;
    }
    if (fields.size() >= 5) {
      const auto height = OptionalSide(fields[4], "the gauge height");
      if (!height) return false;
      gauge.height = *height;
    }
    if (fields.size() == 6) gauge.parameter = std::string(fields[5].text);
    window_->gauges.push_back(std::move(gauge));
    return true;
  }

  // kOther sections are counted and listed, whereas kIgnored ones follow a bad header and leave no
  // trace beyond its error.
  enum class Kind { kNone, kTitles, kWindow, kOther, kIgnored };

  const std::string& file_;
  std::vector<SourceError>* errors_;
  size_t failures_ = 0;
  PanelConfig config_;
  // Titles by window number, held until the windows are known.
  std::map<int, std::string> titles_;
  Kind section_ = Kind::kNone;
  // The name as written, case included, for messages and for the list of unused keys.
  std::string section_name_;
  ConfigWindow* window_ = nullptr;  // set again after every push_back of a window
  int line_ = 0;
};

}  // namespace

std::string ConfigWindow::Label() const {
  std::string number_text = std::to_string(number);
  // Padded to two digits, as headers are usually written: window 7 with ident MAIN and title Main
  // gives Window07 (MAIN, "Main").
  if (number_text.size() < 2) number_text = "0" + number_text;
  std::string label = "Window" + number_text;
  if (!ident.empty() || !title.empty()) {
    label += " (";
    if (!ident.empty()) label += ident;
    if (!ident.empty() && !title.empty()) label += ", ";
    if (!title.empty()) label += "\"" + title + "\"";
    label += ")";
  }
  return label;
}

std::string PanelConfig::WindowList(size_t longest) const {
  std::string list;
  for (size_t i = 0; i < windows.size() && i < longest; ++i) {
    list += (i == 0 ? "" : ", ") + windows[i].Label();
  }
  // Of 12 windows with `longest` at 10, ten are named and the list ends in " and 2 more".
  if (windows.size() > longest) list += " and " + std::to_string(windows.size() - longest) + " more";
  return list;
}

// Tries the explicit forms first (ident:, number:, windowNN), then the bare text as a number and
// as an ident. The result points into this configuration's windows, so it holds as long as they
// stay in place.
WindowChoice PanelConfig::Choose(std::string_view wanted) const {
  const std::string lower = LowerCase(wanted);
  // Text that is not a number in range gives null, just as a number no window has, so callers need
  // one test for both.
  const auto by_number = [&](std::string_view digits) -> const ConfigWindow* {
    const auto number = ParseInteger(digits, 0, kLargestConfigNumber);
    for (const ConfigWindow& window : windows) {
      if (number && window.number == *number) return &window;
    }
    return nullptr;
  };
  // Declared before by_ident, which writes its warning into it.
  WindowChoice choice;
  // The first window of an ident; one written on two windows is said to be.
  const auto by_ident = [&](std::string_view ident) -> const ConfigWindow* {
    const std::string lowered = LowerCase(ident);
    const ConfigWindow* first = nullptr;
    for (const ConfigWindow& window : windows) {
      // Windows without an ident are passed over, so an empty ident matches none of them.
      if (window.ident.empty() || LowerCase(window.ident) != lowered) continue;
      if (!first) {
        first = &window;
      } else if (choice.warning.empty()) {
        choice.warning = "'" + Shown(ident) + "' is the ident of " + first->Label() + " and of " +
                         window.Label() + "; showing the first";
      }
    }
    return first;
  };
  const std::string none = "no window '" + Shown(wanted) + "'; the windows are " + WindowList();
  if (lower.starts_with("ident:")) {
    // The prefix is tested in lower case but cut from the text as written, which relies on both
    // having the same length.
    choice.window = by_ident(wanted.substr(6));
  } else if (lower.starts_with("number:")) {
    choice.window = by_number(wanted.substr(7));
  } else if (NumberAfter(lower, "window")) {
    choice.window = by_number(wanted.substr(6));
  } else {
    const ConfigWindow* numbered = by_number(wanted);
    // Looked up even when a number matched, because the warning below needs to know of both.
    const ConfigWindow* identified = by_ident(wanted);
    // The number wins. If the ident belongs to another window, the warning tells how to reach that
    // one and replaces what by_ident may have written.
    choice.window = numbered ? numbered : identified;
    if (numbered && identified && numbered != identified) {
      choice.warning = "'" + Shown(wanted) + "' is the number of " + numbered->Label() +
                       " and the ident of " + identified->Label() + "; showing " +
                       numbered->Label() + " (write ident:" + Shown(wanted) + " for the other)";
    }
  }
  if (!choice.window) choice.error = none;
  return choice;
}

std::optional<PanelConfig> ParsePanelConfig(std::string_view text, const std::string& file_name,
                                            std::vector<SourceError>* errors) {
  return Reader(file_name, errors).Read(text);
}

// Runs the parser with a list of its own and hands on the first error in file order. On success
// `error` is left untouched.
std::optional<PanelConfig> ParsePanelConfig(std::string_view text, const std::string& file_name,
                                            SourceError* error) {
  std::vector<SourceError> errors;
  auto config = ParsePanelConfig(text, file_name, &errors);
  if (!config && error && !errors.empty()) *error = errors.front();
  return config;
}

std::optional<PanelConfig> LoadPanelConfig(const std::string& path, SourceError* error) {
  const auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  return ParsePanelConfig(*text, path, error);
}

bool LooksLikePanelConfig(const std::string& path, std::string_view text) {
  // The extension decides by itself, in upper or lower case. For other files the first line with
  // content does.
  if (LowerCase(std::filesystem::path(path).extension().string()) == ".cfg") return true;
  for (std::string_view line : Lines(WithoutByteOrderMark(text))) {
    const Piece content = Trim({WithoutComment(line), 0});
    // Lines starting with '#' are skipped because they are comments in the bench's own panel text,
    // and say nothing of the format.
    if (content.text.empty() || content.text.front() == '#') continue;
    // A '[' means a section header, so a configuration; a line such as "canvas 1200 760" means the
    // bench's text. A text with no content comes out as false.
    return content.text.front() == '[';
  }
  return false;
}

}  // namespace bench
