/*
 * Writes each update of a run as one JSON line and explains how two such traces differ. TraceLine
 * builds a line from the update and the gauges' current elements, under names made distinct
 * beforehand. FirstTraceDifference finds the first byte where two stored traces part and turns it
 * into a field path and two values. TraceComparison instead takes line pairs as they come,
 * flattens both into path and value pairs, and counts the differing paths by kind until Summary is
 * asked for. Its line counter decides which pair is the run header, so pairs must be added in
 * trace order.
 */
#include "bench/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "bench/counted.h"
#include "bench/report.h"
#include "bench/source_text.h"

namespace bench {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The unsigned value is needed where char is signed: a byte such as 0xE9 would otherwise be
    // negative, pass for a control character and print with more than four hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    // Only lengths above 1 are copied whole. Length 1 (ASCII, which may need an escape) and 0 (a
    // stray byte) both take the other branch, which advances by one byte, so the loop ends on
    // malformed text too.
    const size_t length = Utf8Length(text, i);
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // ASCII, or a stray byte escaped as JsonString does.
      const std::string one = JsonString(text.substr(i, 1));
      // Drops the quotes JsonString puts around its result. A single quote character comes back as
      // four characters, of which the middle two, the backslash and the quote, are kept.
      out.append(one, 1, one.size() - 2);
      ++i;
    }
  }
  return out + "\"";
}

std::vector<std::string> TraceNames(const std::vector<const GaugeInstance*>& gauges) {
  std::vector<std::string> names;
  for (const GaugeInstance* gauge : gauges) {
    const auto same = std::count_if(gauges.begin(), gauges.end(), [&](const GaugeInstance* other) {
      return other->name() == gauge->name();
    });
    std::string name = same > 1 ? gauge->name() + "@" + gauge->module().file_name() : gauge->name();
    const std::string plain = name;
    // The search covers all names given so far, not just those of the same gauge name, so a
    // made-up name cannot repeat one that an earlier gauge already holds.
    for (int repeat = 2; std::find(names.begin(), names.end(), name) != names.end(); ++repeat) {
      name = plain + "#" + std::to_string(repeat);
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::string TraceLine(const TraceUpdate& update, const std::vector<const GaugeInstance*>& gauges,
                      const std::vector<std::string>& names) {
  // Empty lists are left out to keep the trace short; a missing list means "none".
  const auto list = [](const char* name, const std::vector<std::string>& items) {
    // The items must already be JSON text; they are joined as they stand. The result starts with a
    // comma so that lists can be chained after an earlier field: needles 1 and 2.5 give
    // ,"needles":[1,2.5].
    if (items.empty()) return std::string();
    std::string text = std::string(",\"") + name + "\":[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
  };
  std::vector<std::string> clicks, keys, started, stopped;
  for (const TraceClick& click : update.clicks) {
    clicks.push_back("{\"x\":" + std::to_string(click.x) + ",\"y\":" + std::to_string(click.y) +
                     ",\"gauge\":" + JsonString(click.gauge) +
                     ",\"area\":" + std::to_string(click.area) + "}");
  }
  for (const KeyEvent& key : update.keys) keys.push_back(JsonString(Hex(key.event)));
  for (const TraceClip& clip : update.clips) {
    if (clip.started) {
      started.push_back(JsonString(clip.clip));
    } else {
      stopped.push_back(JsonString(clip.cut_off ? clip.clip + " (cut off)" : clip.clip));
    }
  }
  std::string line = "{\"update\":" + std::to_string(update.update) +
                     ",\"t\":" + JsonNumber(update.time) + ",\"phase\":" + JsonText(update.phase) +
                     list("clicks", clicks) + list("keys", keys) +
                     list("clips_started", started) + list("clips_stopped", stopped);
  line += ",\"gauges\":{";
  for (size_t g = 0; g < gauges.size(); ++g) {
    const GaugeInstance& gauge = *gauges[g];
    std::vector<std::string> needles, icons, strings;
    for (const ElementState& element : gauge.elements()) {
      switch (element.kind()) {
        case kNeedle:
          needles.push_back(JsonNumber(element.value));
          break;
        case kIcon:
          icons.push_back("{\"state\":" + std::to_string(element.state) +
                          ",\"hidden\":" + (element.hidden() ? "true" : "false") + "}");
          break;
        case kString:
          strings.push_back(JsonString(element.text()));
          break;
        default:
          break;
      }
    }
    // The first list that is not empty brings a leading comma, which has no field before it inside
    // the gauge's object. A gauge with no needles, icons or strings is still written, as {}.
    std::string body = list("needles", needles) + list("icons", icons) + list("strings", strings);
    if (!body.empty()) body.erase(0, 1);  // the leading comma
    line += (g ? "," : "") + JsonString(names[g]) + ":{" + body + "}";
  }
  return line + "}}";
}

// Walks the line from the start and keeps the path of the value it is in. In {"a":[1,2]} byte 8 is
// the 2: the key sets "a", the bracket makes it a[0] and the comma a[1], which is returned. The
// line is not validated, so a damaged one gives the path reached so far.
std::string JsonPathAt(std::string_view line, size_t position) {
  // Each open container: its path so far, whether it is an array, and its element index.
  struct Level {
    std::string path;
    bool array;
    int index;
  };
  std::vector<Level> stack;
  std::string key;
  std::string current;
  for (size_t i = 0; i < line.size() && i <= position; ++i) {
    const char c = line[i];
    if (c == '"') {
      const size_t start = i + 1;
      size_t end = start;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) break;
      // A string counts as a key only directly inside an object and with the colon right after its
      // closing quote, as TraceLine writes it. Other strings are values and leave the path alone.
      const bool is_key = end + 1 < line.size() && line[end + 1] == ':' && !stack.empty() &&
                          !stack.back().array;
      if (is_key) {
        key = std::string(line.substr(start, end - start));
        current = stack.back().path + (stack.back().path.empty() ? "" : ".") + key;
      }
      // A position on the string or its closing quote is answered here. Otherwise the scan jumps
      // past the string, so that braces, brackets and commas inside it do not change the path.
      if (position <= end) return current;
      i = end;
    } else if (c == '{' || c == '[') {
      stack.push_back({current, c == '[', 0});
      if (c == '[') current = stack.back().path + "[0]";
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
      // After a container closes, the path is its parent's until the next comma moves on to
      // another element or key.
      current = stack.empty() ? "" : stack.back().path;
    } else if (c == ',' && !stack.empty()) {
      if (stack.back().array) {
        current = stack.back().path + "[" + std::to_string(++stack.back().index) + "]";
      } else {
        current = stack.back().path;
      }
    }
  }
  return current;
}

namespace {

// The JSON value around byte `position`: a string, number or literal, or the rest of a
// container up to a small length.
std::string ValueAt(std::string_view line, size_t position) {
  // Reached when one line is the beginning of the other, so the first difference lies just past
  // the shorter one.
  if (position >= line.size()) return "(end of line)";
  size_t start = position;
  // Step back to the value's start: after ':', ',' or '['.
  while (start > 0 && line[start - 1] != ':' && line[start - 1] != ',' && line[start - 1] != '[') {
    --start;
  }
  size_t end = start;
  if (line[start] == '"') {
    ++end;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    ++end;
  } else {
    while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ']') ++end;
  }
  constexpr size_t kLongest = 60;
  // In a string with no closing quote `end` runs past the line, hence the limit.
  std::string value(line.substr(start, std::min(end, line.size()) - start));
  if (value.size() > kLongest) value = value.substr(0, kLongest) + "...";
  return value.empty() ? "(nothing)" : value;
}

// Gives the time ready to follow a line number, as in " (t = 1.5 s)", or nothing when the line has
// no "t" field.
std::string UpdateOf(std::string_view line) {
  const size_t at = line.find("\"t\":");
  if (at == std::string_view::npos) return "";
  const size_t end = line.find(',', at);
  return " (t = " + std::string(line.substr(at + 4, end - at - 4)) + " s)";
}

}  // namespace

std::string FirstTraceDifference(const std::vector<std::string>& reference,
                                 const std::vector<std::string>& actual) {
  const long parted = common::FirstDifference(reference, actual);
  if (parted < 0) return {};
  const auto i = static_cast<size_t>(parted);
  if (i < reference.size() && i < actual.size()) {
    const std::string& expected = reference[i];
    const std::string& got = actual[i];
    // Both lines are equal up to `at`, so the same offset serves for both values. With 12.5
    // against 12.7 it points at the last digit, and ValueAt steps back to show the whole numbers.
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const std::string path = JsonPathAt(expected, at);
    return "trace line " + std::to_string(i + 1) + UpdateOf(expected) + ", field " +
           (path.empty() ? std::string("(top)") : path) + ": reference " + ValueAt(expected, at) +
           ", this run " + ValueAt(got, at);
  }
  // The first difference lies beyond the end of one trace, so the shorter is the beginning of the
  // longer and only the counts tell them apart.
  return "the reference has " + std::to_string(reference.size()) + " trace lines, this run " +
         std::to_string(actual.size());
}

namespace {

// A recursive reader of the trace's JSON; depth is bounded so that "[[[[..." cannot
// exhaust the stack.
class Flattener {
 public:
  explicit Flattener(std::string_view text) : text_(text) {}
  // Blanks around the object are accepted, anything else after it is not. On failure `out` may
  // already hold some fields; FlattenJson discards them.
  bool Read(std::vector<std::pair<std::string, std::string>>* out) {
    out_ = out;
    Blanks();
    // A trace line is one object.
    if (at_ >= text_.size() || text_[at_] != '{' || !Value("", 0)) return false;
    Blanks();
    return at_ == text_.size();
  }

 private:
  static constexpr int kDeepest = 32;
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }
  // Expects at_ on the opening quote and leaves it after the closing one. The text keeps its
  // quotes and its escapes undecoded. A backslash as the last byte moves at_ past the end, which
  // the check below also catches.
  bool String(std::string* raw) {
    const size_t start = at_++;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    if (at_ >= text_.size()) return false;
    ++at_;
    *raw = std::string(text_.substr(start, at_ - start));
    return true;
  }
  bool Value(const std::string& path, int depth) {
    Blanks();
    if (at_ >= text_.size() || depth > kDeepest) return false;
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      const bool array = c == '[';
      ++at_;
      Blanks();
      // An empty container adds no field, so an empty list flattens to the same as a list left
      // out.
      if (at_ < text_.size() && text_[at_] == (array ? ']' : '}')) {
        ++at_;
        return true;
      }
      for (int index = 0;; ++index) {
        std::string inner;
        if (array) {
          inner = path + "[" + std::to_string(index) + "]";
        } else {
          Blanks();
          std::string key;
          if (at_ >= text_.size() || text_[at_] != '"' || !String(&key)) return false;
          key = key.substr(1, key.size() - 2);
          inner = path.empty() ? key : path + "." + key;
          Blanks();
          if (at_ >= text_.size() || text_[at_++] != ':') return false;
        }
        // A comma must be followed by another value or key, so [1,] and {"a":1,} are refused: the
        // next round finds no value or no quote.
        if (!Value(inner, depth + 1)) return false;
        Blanks();
        if (at_ >= text_.size()) return false;
        const char next = text_[at_++];
        if (next == ',') continue;
        if (next == (array ? ']' : '}')) return true;
        return false;
      }
    }
    std::string raw;
    if (c == '"') {
      if (!String(&raw)) return false;
    } else {
      const size_t start = at_;
      // Numbers and literals are kept as written and not parsed, so 1 and 1.0 are different values
      // to a comparison.
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
             text_[at_] != ' ') {
        ++at_;
      }
      if (at_ == start) return false;
      raw = std::string(text_.substr(start, at_ - start));
    }
    out_->emplace_back(path, std::move(raw));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::vector<std::pair<std::string, std::string>>* out_ = nullptr;
};

// The kinds in the order the summary lists them.
const char* const kKindNames[] = {"run header", "times", "phases", "clicks", "key events",
                                  "clips", "values", "texts", "other fields", "unreadable lines"};
// The values index kKindNames and, as keys of TraceComparison's map, set the order of the summary.
// Both lists must change together.
enum KindRank { kHeader, kTimes, kPhases, kClicks, kKeys, kClips, kValues, kTexts, kOther,
                kUnreadable };

int KindOf(bool header, const std::string& path) {
  // The header is judged by its place, not its paths, so none of its fields is taken for an
  // update's time or phase.
  if (header) return kHeader;
  const auto starts = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
  if (path == "update" || path == "t") return kTimes;
  if (path == "phase") return kPhases;
  if (starts("clicks")) return kClicks;
  if (starts("keys")) return kKeys;
  if (starts("clips_started") || starts("clips_stopped")) return kClips;
  if (starts("gauges.")) return path.find(".strings[") != std::string::npos ? kTexts : kValues;
  return kOther;
}

// Unlike UpdateOf, gives the bare number, also when the field is the last of its object. It is cut
// to 24 characters, since a damaged line could have a long run of text there.
std::string TimeOf(std::string_view line) {
  const size_t at = line.find("\"t\":");
  if (at == std::string_view::npos) return "";
  const size_t end = line.find_first_of(",}", at);
  return std::string(line.substr(at + 4, std::min(end, line.size()) - at - 4).substr(0, 24));
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> FlattenJson(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> fields;
  Flattener reader(line);
  if (!reader.Read(&fields)) return std::nullopt;
  return fields;
}

void TraceComparison::Add(std::string_view reference, std::string_view actual) {
  const uint64_t number = ++lines_;
  if (reference == actual) return;
  ++differing_lines_;
  std::string time = TimeOf(reference);
  if (time.empty()) time = TimeOf(actual);
  std::set<int> seen;
  const auto note = [&](int kind, const std::string& detail) {
    Kind& entry = kinds_[kind];
    // A kind counts once per line however many of its fields differ: three changed needles in one
    // update add 1 to the values' lines. The times are widened at the same point, while the
    // example stays that of the first difference.
    if (seen.insert(kind).second) {
      ++entry.lines;
      if (entry.first_time.empty()) entry.first_time = time;
      entry.last_time = time;
    }
    if (entry.example.empty()) {
      entry.example = "line " + std::to_string(number) +
                      (time.empty() ? std::string() : " (t = " + time + " s)") + ", " + detail;
    }
  };
  const auto expected = FlattenJson(reference);
  const auto got = FlattenJson(actual);
  if (!expected || !got) {
    note(kUnreadable, std::string(!expected ? "the reference's" : "this run's") + " line is not JSON");
    return;
  }
  // Fields by path; a field only one side has counts as a difference of its kind.
  std::map<std::string, std::pair<std::string, std::string>> fields;
  for (const auto& [path, value] : *expected) fields[path].first = value;
  for (const auto& [path, value] : *got) fields[path].second = value;
  // Fields come in the order of their paths, so the example shown is the first by path and not by
  // position in the line. A string value keeps its quotes, so even an empty text is two characters
  // long and an empty entry here means that side lacks the field.
  for (const auto& [path, values] : fields) {
    const auto& [was, is] = values;
    if (was == is) continue;
    note(KindOf(number == 1, path),
         "field " + path + ": reference " + (was.empty() ? "(none)" : Shown(was)) + ", this run " +
             (is.empty() ? "(none)" : Shown(is)));
  }
  // The lines differ as bytes but no field does, as with other blanks, another order of keys or an
  // empty list written out.
  if (seen.empty()) note(kOther, "the same fields written differently");
}

void TraceComparison::AddReferenceOnly(std::string_view reference) {
  ++lines_;
  if (reference_only_++ == 0) first_only_time_ = TimeOf(reference);
}

void TraceComparison::AddActualOnly(std::string_view actual) {
  ++lines_;
  if (actual_only_++ == 0) first_only_time_ = TimeOf(actual);
}

std::string TraceComparison::Summary() const {
  if (!differs()) return {};
  std::string text = "trace: " + Counted(differing_lines_, "line") + (differing_lines_ == 1 ? " differs" : " differ");
  for (const auto& [rank, kind] : kinds_) {
    text += "\n  " + std::string(kKindNames[rank]) + ": " + std::to_string(kind.lines) +
            (kind.lines == 1 ? " line" : " lines");
    if (!kind.first_time.empty()) {
      // A kind seen at a single time is given that time, otherwise the span from its first to its
      // last differing line; lines between may agree.
      text += kind.first_time == kind.last_time ? ", at t = " + kind.first_time + " s"
                                                : ", t = " + kind.first_time + " s to " +
                                                      kind.last_time + " s";
    }
    text += "; first at " + kind.example;
  }
  const auto only = [&](uint64_t count, const char* who) {
    if (count == 0) return;
    text += "\n  " + std::to_string(count) + (count == 1 ? " line" : " lines") + " only in " + who;
    if (!first_only_time_.empty()) text += ", from t = " + first_only_time_ + " s";
  };
  only(reference_only_, "the reference");
  only(actual_only_, "this run");
  return text;
}

}  // namespace bench
