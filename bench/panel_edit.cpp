/*
 * Edits a panel configuration in place while leaving the bytes of untouched lines alone. Open
 * splits the file into lines and parses the same text, so the line numbers in config_ index
 * state_.lines, counted from 1. Each edit finds its gauge or window through config_, changes a
 * copy of the lines and hands it to Apply, which accepts the copy once the reader can parse it.
 * Undo and redo swap whole line states and parse again, because config_ and state_ must describe
 * the same text. Save writes the lines back through a temporary file and keeps the replaced
 * contents as a backup.
 */
#include "bench/panel_edit.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A comma-separated field of a gauge line: the blanks around its content are kept apart so
// that a rewritten number sits where the old one did.
struct Field {
  std::string lead, content, trail;
  std::string Text() const { return lead + content + trail; }
};

// A field of blanks alone puts them all in lead, since begin reaches end first; content and trail
// stay empty. An empty height written as ", ," therefore keeps its space when a number is filled
// in.
Field SplitField(std::string_view text) {
  Field field;
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  field.lead = std::string(text.substr(0, begin));
  field.content = std::string(text.substr(begin, end - begin));
  field.trail = std::string(text.substr(end));
  return field;
}

// A gauge line taken apart: `key=` with what surrounds it, the fields, and the comment.
struct GaugeLineParts {
  std::string head;     // up to and including '='
  std::vector<Field> fields;
  std::string comment;  // from `;` or `//` to the end, as the reader cuts it

  // Text() puts the parts back exactly as they were cut, so a line with one changed field differs
  // in that field alone. A line with no '=' before its comment yields nothing.
  static std::optional<GaugeLineParts> Of(std::string_view line) {
    // npos is the largest size_t, so min picks whichever marker exists, and with neither the
    // substr below takes the whole line.
    const size_t comment = std::min(line.find(';'), line.find("//"));
    const std::string_view content = line.substr(0, comment);
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    GaugeLineParts parts;
    parts.head = std::string(content.substr(0, equals + 1));
    if (comment != std::string_view::npos) parts.comment = std::string(line.substr(comment));
    std::string_view value = content.substr(equals + 1);
    // Runs at least once, so fields is never empty and front() and back() are valid. A trailing
    // comma gives a last, empty field.
    while (true) {
      const size_t comma = value.find(',');
      parts.fields.push_back(SplitField(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    return parts;
  }

  std::string Text() const {
    std::string text = head;
    for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ",") + fields[i].Text();
    return text + comment;
  }

  // The blanks this line writes after a comma.
  std::string Spacing() const { return fields.size() > 1 ? fields[1].lead : " "; }

  // Makes the line have `count` fields: new ones take the line's spacing, and the blanks
  // after the last field stay at the end.
  void Resize(size_t count) {
    if (count == fields.size()) return;
    // The trail is taken off before resizing because shrinking would drop it with its field.
    // Cutting "A, 1, 2, 30, 40 ; c" to three fields gives "A, 1, 2 ; c", with the blank before the
    // comment kept.
    std::string trail = std::move(fields.back().trail);
    fields.back().trail.clear();
    const std::string spacing = Spacing();
    const size_t old_count = fields.size();
    fields.resize(count);
    for (size_t i = old_count; i < count; ++i) fields[i].lead = spacing;
    fields.back().trail = std::move(trail);
  }
};

std::string Message(const std::string& path, int line, const std::string& text) {
  return path + ":" + std::to_string(line) + ": " + text;
}

// Binary mode keeps CRLF as it is, which the byte comparison in Save needs. An empty file gives an
// empty string; nullopt means it could not be opened.
std::optional<std::string> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes what is still buffered, so a failure at that late point, such as a full disk,
  // shows up in good().
  out.close();
  return out.good();
}

}  // namespace

// A file the reader rejects is not opened for editing; the first of its errors is passed on.
std::optional<PanelEdit> PanelEdit::Open(const std::string& path, SourceError* error) {
  auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  PanelEdit edit;
  edit.path_ = path;
  edit.on_disk_ = *text;
  edit.saved_ = *text;
  edit.Split(*text);
  std::vector<SourceError> errors;
  auto config = ParsePanelConfig(*text, path, &errors);
  if (!config) {
    if (error && !errors.empty()) *error = errors.front();
    return std::nullopt;
  }
  edit.config_ = std::move(*config);
  return edit;
}

// Only '\n' ends a line, and each line remembers its own ending, so files mixing CRLF and LF
// survive. "a\r\nb" becomes "a" with "\r\n" and "b" with an empty end; text ending in a newline
// adds no empty last line.
void PanelEdit::Split(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    byte_order_mark_ = std::string(kByteOrderMark);
    text.remove_prefix(kByteOrderMark.size());
  }
  state_.lines.clear();
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    Line line;
    if (newline == std::string_view::npos) {
      line.text = std::string(text);
      text = {};
    } else {
      const bool crlf = newline > 0 && text[newline - 1] == '\r';
      line.text = std::string(text.substr(0, crlf ? newline - 1 : newline));
      line.end = crlf ? "\r\n" : "\n";
      text.remove_prefix(newline + 1);
    }
    state_.lines.push_back(std::move(line));
  }
}

// The inverse of Split, and the text that both Reparse and Save use.
std::string PanelEdit::Text() const {
  std::string text = byte_order_mark_;
  for (const Line& line : state_.lines) text += line.text + line.end;
  return text;
}

// The pointer leads into config_, which every accepted edit, undo or redo replaces, so look the
// gauge up again after one.
const ConfigGauge* PanelEdit::Gauge(int window, int gauge) const { return Find(window, gauge, nullptr); }

std::string PanelEdit::GaugeLine(int window, int gauge) const {
  const ConfigGauge* found = Gauge(window, gauge);
  return found ? state_.lines[found->line - 1].text : std::string();
}

// Matches the NN of the section name, not the position in the vector: windows are kept in file
// order and numbers may have gaps.
const ConfigWindow* PanelEdit::Window(int window, std::string* error) const {
  for (const ConfigWindow& candidate : config_.windows) {
    if (candidate.number == window) return &candidate;
  }
  if (error) *error = "no window " + std::to_string(window) + "; the windows are " + config_.WindowList();
  return nullptr;
}

const ConfigGauge* PanelEdit::Find(int window, int gauge, std::string* error) const {
  const ConfigWindow* found = Window(window, error);
  if (!found) return nullptr;
  for (const ConfigGauge& candidate : found->gauges) {
    if (candidate.number == gauge) return &candidate;
  }
  if (error) *error = "no gauge" + std::to_string(gauge) + " in " + found->Label();
  return nullptr;
}

// config_ is replaced only after a successful parse; a failed one leaves the earlier configuration
// in place.
bool PanelEdit::Reparse(std::string* error) {
  std::vector<SourceError> errors;
  auto config = ParsePanelConfig(Text(), path_, &errors);
  if (!config) {
    if (error) *error = errors.empty() ? "the edit does not read back" : errors.front().Text();
    return false;
  }
  config_ = std::move(*config);
  return true;
}

// The single way in for edits. state_ has to hold the new lines before Reparse, which reads them
// through Text(). On rejection the old lines come back and the history is untouched.
bool PanelEdit::Apply(State next, std::string* error) {
  State previous = std::move(state_);
  state_ = std::move(next);
  if (!Reparse(error)) {
    state_ = std::move(previous);
    Reparse(nullptr);
    return false;
  }
  undo_.push_back(std::move(previous));
  // A new edit starts from the present state, so the states undone before it no longer follow from
  // it.
  redo_.clear();
  return true;
}

// Shared by Move, Resize and ResetSize. Without `sides` the size fields are left alone; with it,
// an absent width and height together mean removing the size. Changes are made to a parsed copy,
// so a value out of range returns before anything is altered.
bool PanelEdit::Rewrite(int window, int gauge, std::optional<int> x, std::optional<int> y,
                        std::optional<int> width, std::optional<int> height, bool sides,
                        std::string* error) {
  const ConfigGauge* found = Find(window, gauge, error);
  if (!found) return false;
  const int line_number = found->line;
  auto parts = GaugeLineParts::Of(state_.lines[line_number - 1].text);
  // The gauge name, x and y are the least a line needs: fields 1 and 2 are written below without a
  // further check.
  if (!parts || parts->fields.size() < 3) {
    if (error) *error = Message(path_, line_number, "not a gauge line this editor can rewrite");
    return false;
  }
  const auto in_range = [&](int value, int low, const char* what) {
    if (value >= low && value <= kLargestPanelSide) return true;
    if (error) {
      *error = std::string(what) + " " + std::to_string(value) + " is out of range: from " +
               std::to_string(low) + " to " + std::to_string(kLargestPanelSide);
    }
    return false;
  };
  // A corner may lie left of or above the window, hence the negative limit. Sides start at 1,
  // because 0 stands for "not given" in ConfigGauge.
  if (x && !in_range(*x, -kLargestPanelSide, "x")) return false;
  if (y && !in_range(*y, -kLargestPanelSide, "y")) return false;
  if (x) parts->fields[1].content = std::to_string(*x);
  if (y) parts->fields[2].content = std::to_string(*y);
  if (sides) {
    if (width && !in_range(*width, 1, "the width")) return false;
    if (height && !in_range(*height, 1, "the height")) return false;
    if (width || height) {
      // Both side fields must exist before they are filled: "A, 1, 2" resized to 30 by 40 becomes
      // "A, 1, 2, 30, 40". A line that already has a parameter has six fields and is not resized.
      if (parts->fields.size() < 5) parts->Resize(5);
      parts->fields[3].content = width ? std::to_string(*width) : "";
      parts->fields[4].content = height ? std::to_string(*height) : "";
    } else if (parts->fields.size() == 6) {
      // The parameter field keeps its place after empty sides.
      parts->fields[3].content.clear();
      parts->fields[4].content.clear();
    } else {
      // Without a parameter the size fields can go entirely: "A, 1, 2, 30, 40" returns to "A, 1,
      // 2".
      parts->Resize(3);
    }
  }
  State next = state_;
  next.lines[line_number - 1].text = parts->Text();
  return Apply(std::move(next), error);
}

bool PanelEdit::Move(int window, int gauge, int x, int y, std::string* error) {
  return Rewrite(window, gauge, x, y, std::nullopt, std::nullopt, false, error);
}

bool PanelEdit::Resize(int window, int gauge, int width, int height, std::string* error) {
  return Rewrite(window, gauge, std::nullopt, std::nullopt, width, height, true, error);
}

bool PanelEdit::ResetSize(int window, int gauge, std::string* error) {
  return Rewrite(window, gauge, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, error);
}

// Returns the number given to the new gauge, which the caller needs to address it afterwards.
std::optional<int> PanelEdit::Add(int window, std::string_view label, int x, int y,
                                  std::string* error) {
  const ConfigWindow* found = Window(window, error);
  if (!found) return std::nullopt;
  // Each of these characters would change how the line is read: a comma starts a new field, `;`
  // and `//` a comment, and a line break a new line.
  if (label.empty() || label.find_first_of(",;\r\n\t ") != std::string_view::npos ||
      label.find("//") != std::string_view::npos) {
    if (error) *error = "'" + Shown(label) + "' is not a gauge: write FILE!NAME or NAME";
    return std::nullopt;
  }
  // Gauges are sorted by number, so the last has the highest. Gaps are not filled: after gauge00
  // and gauge05 comes 6.
  const int number = found->gauges.empty() ? 0 : found->gauges.back().number + 1;
  if (number > kLargestConfigNumber) {
    if (error) *error = found->Label() + " has no gauge number left";
    return std::nullopt;
  }
  // The new line follows the window's last gauge line in its form, or the last line of the
  // section that holds a key.
  int after = found->line;
  std::string key = "gauge", spacing = " ", before_equals, after_equals;
  size_t digits = 2;
  if (!found->gauges.empty()) {
    const ConfigGauge& last = *std::max_element(
        found->gauges.begin(), found->gauges.end(),
        [](const ConfigGauge& a, const ConfigGauge& b) { return a.line < b.line; });
    after = last.line;
    if (const auto parts = GaugeLineParts::Of(state_.lines[after - 1].text)) {
      spacing = parts->Spacing();
      after_equals = parts->fields.front().lead;
      // Drops the '=' so that the blanks between key and '=' can be taken separately and repeated
      // in the new line.
      const std::string head = parts->head.substr(0, parts->head.size() - 1);
      const size_t key_begin = head.find_first_not_of(" \t");
      const size_t key_end = head.find_last_not_of(" \t") + 1;
      before_equals = head.substr(key_end);
      const std::string written = head.substr(key_begin, key_end - key_begin);
      const size_t digit = written.find_first_of("0123456789");
      key = written.substr(0, digit);
      // The width of the number as written: "gauge001" has 8 characters with the first digit at 5,
      // so 3 digits. A single digit still gives 2.
      digits = std::max<size_t>(2, written.size() - digit);
    }
  } else {
    int next_header = static_cast<int>(state_.lines.size()) + 1;
    for (const ConfigWindow& other : config_.windows) {
      if (other.line > found->line) next_header = std::min(next_header, other.line);
    }
    for (const ConfigSection& other : config_.other_sections) {
      if (other.line > found->line) next_header = std::min(next_header, other.line);
    }
    for (int line = found->line + 1; line < next_header; ++line) {
      const std::string& text = state_.lines[line - 1].text;
      const std::string_view content =
          std::string_view(text).substr(0, std::min(text.find(';'), text.find("//")));
      if (content.find_first_not_of(" \t") != std::string_view::npos) after = line;
    }
  }
  std::string number_text = std::to_string(number);
  // Pads but never cuts: with 3 digits 10 becomes "010", and with 2 digits 100 stays "100".
  if (number_text.size() < digits) number_text.insert(0, digits - number_text.size(), '0');
  State next = state_;
  Line& previous = next.lines[after - 1];
  // Following "gauge07=DIAL, 10, 20", label KNOB at 5, 6 gives "gauge08=KNOB, 5, 6". The line end
  // is copied here, before the line above may receive one below.
  Line added{key + number_text + before_equals + "=" + after_equals + std::string(label) + "," +
                 spacing + std::to_string(x) + "," + spacing + std::to_string(y),
             previous.end};
  if (previous.end.empty()) {
    // The file ended without a line end: the new last line keeps it that way.
    const bool crlf = std::any_of(next.lines.begin(), next.lines.end(),
                                  [](const Line& line) { return line.end == "\r\n"; });
    previous.end = crlf ? "\r\n" : "\n";
  }
  // `after` counts from 1, so as an index from 0 it is the place just below that line. The
  // insertion may move the vector's storage, so `previous` must not be used past this point.
  next.lines.insert(next.lines.begin() + after, std::move(added));
  if (!Apply(std::move(next), error)) return std::nullopt;
  return number;
}

// The other gauges keep their numbers, so deleting one from the middle leaves a gap.
bool PanelEdit::Delete(int window, int gauge, std::string* error) {
  const ConfigGauge* found = Find(window, gauge, error);
  if (!found) return false;
  State next = state_;
  const size_t index = static_cast<size_t>(found->line - 1);
  if (index + 1 == next.lines.size() && next.lines[index].end.empty() && index > 0) {
    // The file keeps ending without a line end.
    next.lines[index - 1].end.clear();
  }
  next.lines.erase(next.lines.begin() + static_cast<std::ptrdiff_t>(index));
  return Apply(std::move(next), error);
}

bool PanelEdit::Undo() { return Restore(undo_, redo_); }

bool PanelEdit::Redo() { return Restore(redo_, undo_); }

// Undo and Redo are the same step with the stacks exchanged: the present state goes onto `to`
// before the newest of `from` replaces it. Returns false with nothing changed when `from` is
// empty.
bool PanelEdit::Restore(std::vector<State>& from, std::vector<State>& to) {
  if (from.empty()) return false;
  to.push_back(std::move(state_));
  state_ = std::move(from.back());
  from.pop_back();
  return Reparse(nullptr);
}

bool PanelEdit::Save(bool force, std::string* error) {
  // Through a link, the file it names is replaced and the link stays.
  std::error_code resolved;
  std::filesystem::path path = std::filesystem::weakly_canonical(path_, resolved);
  if (resolved) path = path_;
  const auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  const auto on_disk = ReadBytes(path);
  if (!on_disk) return fail("cannot read " + path_ + " back before saving; nothing was written");
  // on_disk_ holds the bytes as of opening or the last save, so a difference means something else
  // wrote the file since.
  if (*on_disk != on_disk_ && !force) {
    return fail(path_ + " changed on disk since it was opened; it was not overwritten (save "
                        "with --force to replace it)");
  }
  const std::string text = Text();
  std::filesystem::path sibling = path;
  // In the same folder as the target, so the rename below stays within one file system.
  sibling += ".saving";
  std::filesystem::path backup = path;
  backup += ".bak";
  std::error_code code;
  if (!WriteBytes(sibling, text)) {
    std::filesystem::remove(sibling, code);
    return fail("cannot write " + sibling.string() + "; " + path_ + " is unchanged");
  }
  // The rename puts a new file in place of the old one, so the old permissions are copied over
  // first. Failing to copy them does not stop the save.
  const auto permissions = std::filesystem::status(path, code).permissions();
  if (!code) std::filesystem::permissions(sibling, permissions, code);
  // Keeps the bytes just read from disk, not those first opened, so a forced save still leaves the
  // outside change in the backup. Each save overwrites the previous backup.
  if (!WriteBytes(backup, *on_disk)) {
    std::filesystem::remove(sibling, code);
    return fail("cannot keep the previous file as " + backup.string() + "; " + path_ +
                " is unchanged");
  }
  // The target is first touched here, after the new text and the backup are both written, so the
  // failures above leave it as it was.
  rename(sibling, path, code);
  if (code) {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
    return fail("cannot replace " + path_ + ": " + code.message() + "; it is unchanged");
  }
  // Updated only after the rename succeeded; otherwise the next Save would take this one's output
  // for an outside change.
  on_disk_ = text;
  saved_ = text;
  backup_ = backup.string();
  return true;
}

}  // namespace bench
