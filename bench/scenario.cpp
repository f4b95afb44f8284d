/*
 * Turns scenario text, and the CSV series it may replay, into checked data for a run to step
 * through. Text is split into lines and words; a LineReader hands out one line's words in order
 * and keeps the first problem it meets, and one failed line ends the parse with no scenario. Names
 * defined so far live in the scenario's own map, which later lines and the series look up.
 * ParseScenario reads no file, so LoadReplay has to follow it before the replayed values exist and
 * before EndTime can count them; LoadScenarioFile runs both in that order.
 */
#include "bench/scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "bench/trace.h"
#include "bench/variables.h"

namespace bench {
namespace {

constexpr int kLargestCoordinate = 8192;
constexpr const char* kNotAToken =
    "neither a variable token (a number from 1), nor a name the bench knows (altitude), nor a "
    "defined name";

// A variable as a scenario or its series names it: a defined name, which wins, a name of
// the bench's table of variables (the names --set takes), or a token.
std::optional<uint32_t> ScenarioToken(const std::map<std::string, uint32_t>& names,
                                      std::string_view text) {
  // Defined names are tried first, so a scenario may give a name from the bench's table another
  // token.
  if (auto named = names.find(std::string(text)); named != names.end()) return named->second;
  return VariableToken(text);
}

// Reads one line of a scenario; every helper reports the first problem and stops.
class LineReader {
 public:
  // Apart from the line number nothing is copied: the words, the line's text, the file name and
  // the name map must outlive the reader. `error` may be null.
  LineReader(const std::vector<Word>& words, std::string_view line, int number,
             const std::string& file, const std::map<std::string, uint32_t>& names,
             SourceError* error)
      : words_(words), line_(line), number_(number), file_(file), names_(names), error_(error) {}

  bool failed() const { return failed_; }
  size_t position() const { return at_; }

  // Later problems are dropped, so a caller can read a whole line without checks in between and
  // ask failed() once. The flag is set even when there is no `error` to fill.
  void Fail(int column, std::string message) {
    if (failed_) return;
    failed_ = true;
    if (error_) *error_ = {file_, number_, column, std::move(message)};
  }

  // After a failure this returns null and does not move on, which turns the remaining reads of the
  // line into no-ops. A missing word is placed one past the end of the line: a line holding just
  // "rate" reports column 5.
  const Word* Next(const char* what) {
    if (failed_) return nullptr;
    if (at_ >= words_.size()) {
      Fail(static_cast<int>(line_.size()) + 1, std::string("missing ") + what);
      return nullptr;
    }
    return &words_[at_++];
  }

  // A result of 0 may be a written 0 or a failure; failed() tells them apart.
  double Number(const char* what) {
    const Word* word = Next(what);
    if (!word) return 0;
    const auto value = ParseNumber(word->text);
    if (!value) Fail(word->column, std::string(what) + " '" + Shown(word->text) + "' is not a number");
    return value.value_or(0);
  }

  double Seconds(const char* what) {
    const Word* word = Next(what);
    if (!word) return 0;
    const auto value = ParseNumber(word->text);
    // Both bounds are allowed, so 0 and 86400 pass. Durations go through here too, which is why a
    // ramp needs its own check against 0.
    if (!value || *value < 0 || *value > kLongestRun) {
      Fail(word->column, std::string(what) + " '" + Shown(word->text) +
                             "' must be a number of seconds from 0 to " +
                             std::to_string(static_cast<int>(kLongestRun)));
      return 0;
    }
    return *value;
  }

  uint32_t Token() {
    const Word* word = Next("variable token");
    if (!word) return 0;
    const auto token = ScenarioToken(names_, word->text);
    if (!token) {
      Fail(word->column, "'" + Shown(word->text) + "' is " + kNotAToken);
      return 0;
    }
    return *token;
  }

  int Coordinate(const char* what) {
    const Word* word = Next(what);
    if (!word) return 0;
    // ParseInteger takes no products, so 2*100 is refused here although Number accepts it. 0 and
    // 8192 themselves pass.
    const auto value = ParseInteger(word->text, 0, kLargestCoordinate);
    if (!value) {
      Fail(word->column, std::string(what) + " '" + Shown(word->text) +
                             "' must be a whole number of panel pixels from 0 to " +
                             std::to_string(kLargestCoordinate));
      return 0;
    }
    return static_cast<int>(*value);
  }

  void Expect(const char* keyword) {
    // The temporary string lasts until the end of this statement and Next copies it into its
    // message, so no pointer outlives it.
    const Word* word = Next((std::string("'") + keyword + "'").c_str());
    if (word && word->text != keyword) {
      Fail(word->column, std::string("expected '") + keyword + "', not '" + Shown(word->text) + "'");
    }
  }

  std::string Rest(bool required, const char* what) {
    if (failed_) return {};
    if (at_ >= words_.size()) {
      if (required) Fail(static_cast<int>(line_.size()) + 1, std::string("missing ") + what);
      return {};
    }
    // Words are joined by a single space, whatever separated them in the file. All words are
    // consumed, so a later End() finds nothing left over.
    std::string rest = words_[at_++].text;
    while (at_ < words_.size()) rest += " " + words_[at_++].text;
    return rest;
  }

  // The rest of the line as one text, at most kLongestLabel bytes of valid UTF-8: it goes
  // into every trace line and onto the frames.
  std::string Label(bool required, const char* what) {
    // The column has to be taken before Rest() moves past the words. It is 0 when no word is left,
    // but then the text is empty and neither check below uses it.
    const int column = at_ < words_.size() ? words_[at_].column : 0;
    std::string text = Rest(required, what);
    if (text.size() > kLongestLabel) {
      Fail(column, std::string(what) + " '" + Shown(text) + "' is longer than " +
                       std::to_string(kLongestLabel) + " bytes");
    } else if (!ValidUtf8(text)) {
      Fail(column, std::string(what) + " is not valid UTF-8");
    }
    return text;
  }

  // Without this call surplus words would go unnoticed, since the other helpers look only at the
  // words they take. Calling it twice does no harm.
  void End() {
    if (!failed_ && at_ < words_.size()) {
      Fail(words_[at_].column, "unexpected '" + Shown(words_[at_].text) + "' at the end of the line");
    }
  }

 private:
  const std::vector<Word>& words_;
  std::string_view line_;
  int number_;
  const std::string& file_;
  const std::map<std::string, uint32_t>& names_;
  SourceError* error_;
  size_t at_ = 0;
  bool failed_ = false;
};

bool ValidName(const std::string& name) {
  // A leading digit is refused, so a defined name can't hide a number written as a token. The
  // casts matter because std::isalpha and std::isalnum are undefined for negative char values.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

double Interpolate(double from, double to, double fraction) {
  const double span = to - from;
  // The plain formula is kept unless two finite ends overflow when subtracted. From 1e308 to
  // -1e308 at 0.25, the weighted form gives 0.75e308 - 0.25e308 = 5e307, where the plain one would
  // give minus infinity.
  if (std::isfinite(span) || !std::isfinite(from) || !std::isfinite(to)) {
    return from + fraction * span;
  }
  return (1 - fraction) * from + fraction * to;
}

std::vector<double> Series::At(double t) const {
  // Without rows there is nothing to hold, so each token gets 0 and the result keeps one value per
  // token.
  if (times.empty()) return std::vector<double>(tokens.size(), 0.0);
  // Written as a negation so that a NaN time also lands on the first row instead of reaching the
  // search below.
  if (!(t > times.front())) return rows.front();
  if (t >= times.back()) return rows.back();
  // The two returns above leave t strictly between the first and last times, so `after` is at
  // least 1 and a valid row. When t equals a row's time, that row becomes `before` and the
  // fraction is 0.
  const size_t after = static_cast<size_t>(
      std::upper_bound(times.begin(), times.end(), t) - times.begin());
  const size_t before = after - 1;
  // Strictly rising times keep the divisor above 0. With rows at 0 and 0.5 holding 0 and 12.5, t =
  // 0.2 gives the fraction 0.4 and the value 5.
  const double fraction = (t - times[before]) / (times[after] - times[before]);
  std::vector<double> values(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    values[i] = Interpolate(rows[before][i], rows[after][i], fraction);
  }
  return values;
}

uint64_t UpdateAt(double time, double rate) {
  // The small allowance absorbs rounding in the product: 0.07 * 100 comes out just above 7 and
  // would otherwise land on update 8. A time truly between updates still moves up, as 0.1 s at
  // rate 18 is 1.8 and gives 2. `time` must not be negative, as the result is unsigned.
  return static_cast<uint64_t>(std::ceil(time * rate - 1e-9));
}

double Scenario::EndTime() const {
  if (end >= 0) return end;
  // The last event in the list need not finish last: a ramp at 10 over 60 ends at 70, after a
  // click at 12.5. With no events and no loaded series the run lasts 1 s.
  double last = 0;
  for (const ScenarioEvent& event : events) {
    last = std::max(last, event.time + event.duration);
  }
  if (replay && !replay->times.empty()) last = std::max(last, replay->times.back());
  return last + 1;
}

std::optional<Series> ParseSeries(std::string_view text, const std::string& file_name,
                                  const std::map<std::string, uint32_t>& names,
                                  SourceError* error, std::vector<SourceError>* warnings) {
  Series series;
  std::set<uint32_t> warned;  // columns with a value out of range already
  series.file = file_name;
  // Returns nullopt so that each check can report and leave in one statement, with or without an
  // `error` to fill.
  const auto fail = [&](int line, int column, std::string message) {
    if (error) *error = {file_name, line, column, std::move(message)};
    return std::nullopt;
  };
  const auto lines = Lines(text);
  bool header_seen = false;
  for (size_t index = 0; index < lines.size(); ++index) {
    const int line = static_cast<int>(index) + 1;
    const std::string_view content = lines[index];
    if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (content.find_first_not_of(" \t") != std::string_view::npos &&
        content[content.find_first_not_of(" \t")] == '#') {
      continue;
    }
    std::string split_error;
    int split_column = 0;
    const auto fields = SplitWords(content, ',', &split_error, &split_column);
    if (!split_error.empty()) return fail(line, split_column, split_error);
    // The first line that is neither blank nor a comment must be the header; it fixes the order of
    // the tokens that later rows are matched against.
    if (!header_seen) {
      header_seen = true;
      if (fields.empty() || fields[0].text != "time") {
        return fail(line, 1, "the first line must name the columns, starting with 'time'");
      }
      if (fields.size() < 2) return fail(line, 1, "the series names no variable");
      for (size_t i = 1; i < fields.size(); ++i) {
        const auto token = ScenarioToken(names, fields[i].text);
        if (!token) {
          return fail(line, fields[i].column, "column '" + Shown(fields[i].text) + "' is " + kNotAToken);
        }
        series.tokens.push_back(*token);
      }
      continue;
    }
    // The time column has no token, hence the one extra: a header of time and two variables needs
    // three fields in each row.
    if (fields.size() != series.tokens.size() + 1) {
      return fail(line, fields.back().column,
                  "this row has " + std::to_string(fields.size()) + " fields; the header has " +
                      std::to_string(series.tokens.size() + 1));
    }
    const auto time = ParseNumber(fields[0].text);
    if (!time || *time < 0 || *time > kLongestRun) {
      return fail(line, fields[0].column, "time '" + Shown(fields[0].text) + "' is not a number of seconds");
    }
    // Equal times are refused as well as falling ones, because Series::At searches the times in
    // order and divides by the gap between two rows.
    if (!series.times.empty() && *time <= series.times.back()) {
      return fail(line, fields[0].column, "times must rise from row to row");
    }
    std::vector<double> row;
    for (size_t i = 1; i < fields.size(); ++i) {
      const auto value = ParseNumber(fields[i].text);
      if (!value) {
        return fail(line, fields[i].column, "value '" + Shown(fields[i].text) + "' is not a number");
      }
      const uint32_t token = series.tokens[i - 1];
      // Warnings are tracked by token, so two columns that name the same variable share one. A
      // value out of range is still stored as written.
      if (warnings != nullptr && !warned.contains(token)) {
        if (std::string warning = RangeWarning(token, *value); !warning.empty()) {
          warnings->push_back({file_name, line, fields[i].column, warning + " (raw " + Shown(fields[i].text) +
                                                                      "; later rows of this column are not checked)"});
          warned.insert(token);
        }
      }
      row.push_back(*value);
    }
    series.times.push_back(*time);
    series.rows.push_back(std::move(row));
  }
  if (!header_seen) return fail(0, 0, "the series is empty");
  if (series.rows.empty()) return fail(0, 0, "the series has a header but no rows");
  return series;
}

namespace {

// The rest of an "at" line: its time and action. The event is whole unless `reader` failed.
ScenarioEvent ReadEvent(LineReader& reader, const std::vector<Word>& words, int number) {
  ScenarioEvent event;
  event.line = number;
  // The time is the second word. When it is missing the column stays 0, and the read below fails
  // the line.
  event.column = words.size() > 1 ? words[1].column : 0;
  event.time = reader.Seconds("time");
  const Word* action = reader.Next("action (set, ramp, hold, click, phase or frame)");
  if (action) {
    const std::string& verb = action->text;
    if (verb == "set") {
      event.kind = EventKind::kSet;
      event.token = reader.Token();
      event.value = reader.Number("value");
    } else if (verb == "ramp") {
      event.kind = EventKind::kRamp;
      event.token = reader.Token();
      event.value = reader.Number("start value");
      event.to = reader.Number("end value");
      reader.Expect("over");
      event.duration = reader.Seconds("ramp duration");
      // Seconds() lets 0 through, but a ramp needs a span to move over. The failed() test comes
      // first because position() - 1 is the duration's word only if all the reads above succeeded.
      // A hold of 0 s is accepted.
      if (!reader.failed() && event.duration <= 0) {
        reader.Fail(words[reader.position() - 1].column, "a ramp must last longer than 0 s");
      }
    } else if (verb == "hold") {
      event.kind = EventKind::kHold;
      event.token = reader.Token();
      event.value = reader.Number("value");
      reader.Expect("for");
      event.duration = reader.Seconds("hold duration");
    } else if (verb == "click") {
      event.kind = EventKind::kClick;
      event.x = reader.Coordinate("x");
      event.y = reader.Coordinate("y");
    } else if (verb == "phase") {
      event.kind = EventKind::kPhase;
      event.text = reader.Label(true, "phase name");
    } else if (verb == "frame") {
      event.kind = EventKind::kFrame;
      // A frame may go without a label, while a phase with no name is an error.
      event.text = reader.Label(false, "label");
    } else {
      reader.Fail(action->column, "unknown action '" + Shown(verb) +
                                      "'; use set, ramp, hold, click, phase or frame");
    }
  }
  return event;
}

// A value a set, ramp or hold gives beyond the variable's range: a warning naming the line.
// Values are raw, as the simulator holds them; the range is the table's, in its unit.
void WarnOutOfRange(const ScenarioEvent& event, const std::string& file_name,
                    std::vector<SourceError>& warnings) {
  if (event.kind != EventKind::kSet && event.kind != EventKind::kRamp && event.kind != EventKind::kHold) {
    return;
  }
  // The two ends are enough for a ramp, since its straight line stays between them. The loop stops
  // at the first warning, so an event adds at most one.
  std::vector<double> values = {event.value};
  if (event.kind == EventKind::kRamp) values.push_back(event.to);
  for (double value : values) {
    if (std::string warning = RangeWarning(event.token, value); !warning.empty()) {
      warnings.push_back({file_name, event.line, 0, warning + " (raw " + JsonNumber(value) + ")"});
      return;
    }
  }
}

// The rest of a "replay" line: the series file, relative to the scenario's folder.
void ReadReplay(LineReader& reader, const Word& keyword, int number, const std::string& file_name,
                Scenario& scenario) {
  // After this failure Next() returns null, so the first series stays in place and the block below
  // is skipped.
  if (scenario.replay_file) reader.Fail(keyword.column, "only one series can be replayed");
  const Word* file = reader.Next("series file");
  reader.End();
  if (file && !reader.failed()) {
    if (file->text.empty()) {
      reader.Fail(file->column, "empty series file name");
    } else {
      // Relative to the scenario's folder; the caller reads it (LoadReplay).
      const std::filesystem::path path =
          std::filesystem::path(file->text).is_absolute()
              ? std::filesystem::path(file->text)
              : std::filesystem::path(file_name).parent_path() / file->text;
      // The position is kept because the file is opened later, and an error found then still has
      // to point at this line.
      scenario.replay_file = ReplaySource{path.string(), number, file->column};
    }
  }
}

}  // namespace

std::optional<Scenario> ParseScenario(std::string_view text, const std::string& file_name,
                                      SourceError* error) {
  Scenario scenario;
  scenario.file = file_name;
  const auto lines = Lines(text);
  bool rate_seen = false, end_seen = false, seed_seen = false, scale_seen = false;
  for (size_t index = 0; index < lines.size(); ++index) {
    const int number = static_cast<int>(index) + 1;
    std::string split_error;
    int split_column = 0;
    const auto words = SplitWords(lines[index], 0, &split_error, &split_column);
    if (!split_error.empty()) {
      if (error) *error = {file_name, number, split_column, split_error};
      return std::nullopt;
    }
    // Has to come before the keyword is read: the dereference below relies on there being at least
    // one word.
    if (words.empty()) continue;
    // Each line gets a fresh reader, but all share scenario.names, so a name works in events only
    // on lines after its define.
    LineReader reader(words, lines[index], number, file_name, scenario.names, error);
    const Word& keyword = *reader.Next("keyword");
    // For keywords that may appear once. The line is still read to its end after a repeat, but the
    // reader has failed and the scenario is dropped.
    const auto once = [&](bool& seen) {
      if (seen) reader.Fail(keyword.column, "'" + Shown(keyword.text) + "' is given twice");
      seen = true;
    };
    if (keyword.text == "rate") {
      once(rate_seen);
      const Word* word = reader.Next("updates per second");
      if (word) {
        const auto rate = ParseNumber(word->text);
        if (!rate || *rate < kLowestRate || *rate > kHighestRate) {
          reader.Fail(word->column, "rate '" + Shown(word->text) + "' must be from 1 to 1000 updates per second");
        }
        scenario.rate = rate.value_or(kDefaultRate);
      }
    } else if (keyword.text == "end") {
      once(end_seen);
      scenario.end = reader.Seconds("end time");
    } else if (keyword.text == "seed") {
      once(seed_seen);
      const Word* word = reader.Next("seed");
      if (word) {
        // The upper bound is 4294967295, which a double holds exactly, so the parse through
        // floating point loses nothing.
        const auto seed = ParseInteger(word->text, 0, 0xFFFFFFFFll);
        if (!seed) reader.Fail(word->column, "seed '" + Shown(word->text) + "' must be a whole number from 0");
        scenario.seed = static_cast<uint64_t>(seed.value_or(0));
      }
    } else if (keyword.text == "scale") {
      once(scale_seen);
      const Word* word = reader.Next("scale");
      if (word) {
        // 0 is refused because a scale of 0 in the scenario means that none was given.
        const auto scale = ParseInteger(word->text, 1, kLargestScale);
        if (!scale) {
          reader.Fail(word->column, "scale '" + Shown(word->text) + "' must be a whole number from 1 to " +
                                        std::to_string(kLargestScale));
        }
        scenario.scale = static_cast<int>(scale.value_or(0));
      }
    } else if (keyword.text == "define") {
      const Word* name = reader.Next("name");
      if (name && !ValidName(name->text)) {
        reader.Fail(name->column, "'" + Shown(name->text) + "' is not a name (letters, digits, _)");
      } else if (name && scenario.names.contains(name->text)) {
        reader.Fail(name->column, "'" + Shown(name->text) + "' is defined twice");
      }
      // The token is resolved before the name is stored, so a define may build on earlier names
      // but not on itself.
      const uint32_t token = reader.Token();
      if (name && !reader.failed()) scenario.names[name->text] = token;
    } else if (keyword.text == "replay") {
      ReadReplay(reader, keyword, number, file_name, scenario);
    } else if (keyword.text == "at") {
      ScenarioEvent event = ReadEvent(reader, words, number);
      if (!reader.failed()) {
        // Runs while parsing, so warnings follow the file's order and not the sorted order of the
        // events.
        WarnOutOfRange(event, file_name, scenario.warnings);
        scenario.events.push_back(std::move(event));
      }
    } else {
      reader.Fail(keyword.column, "unknown keyword '" + Shown(keyword.text) +
                                      "'; a line starts with at, rate, end, seed, scale, define or replay");
    }
    // Checks for surplus words whatever the keyword was. An event or name already stored by this
    // line is lost with the scenario if this fails.
    reader.End();
    if (reader.failed()) return std::nullopt;
  }
  // A stable sort keeps file order among equal times, so of two sets of one variable at the same
  // time the later line wins.
  std::stable_sort(scenario.events.begin(), scenario.events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
  // Done after the loop because the end may be written below the events. Only start times count:
  // with end 60, an event at 60 passes, and so does a ramp at 50 over 20.
  if (scenario.end >= 0) {
    for (const ScenarioEvent& event : scenario.events) {
      if (event.time > scenario.end) {
        if (error) {
          *error = {file_name, event.line, event.column, "this event comes after the end of the run (" +
                                                  std::to_string(scenario.end) + " s)"};
        }
        return std::nullopt;
      }
    }
  }
  return scenario;
}

bool LoadReplay(Scenario& scenario, SourceError* error) {
  // Having no series to replay counts as success, and a series already loaded is not read again.
  if (!scenario.replay_file || scenario.replay) return true;
  const ReplaySource& source = *scenario.replay_file;
  SourceError series_error;
  const auto csv = ReadTextFile(source.path, &series_error);
  std::optional<Series> series;
  // The whole scenario has been parsed by now, so the columns may use names defined below the
  // replay line. Range warnings join the scenario's own but carry the series file's name.
  if (csv) series = ParseSeries(*csv, source.path, scenario.names, &series_error, &scenario.warnings);
  if (!series) {
    // The outer position is the replay line; the series' own file, line and column follow inside
    // the message.
    if (error) {
      *error = {scenario.file, source.line, source.column, "cannot replay: " + series_error.Text()};
    }
    return false;
  }
  scenario.replay = std::move(*series);
  return true;
}

std::optional<Scenario> LoadScenarioFile(const std::string& path, SourceError* error) {
  const auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  // The path doubles as the file name, which is what relative series paths are resolved against.
  auto scenario = ParseScenario(*text, path, error);
  if (!scenario || !LoadReplay(*scenario, error)) return std::nullopt;
  return scenario;
}

}  // namespace bench
