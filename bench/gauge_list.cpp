/*
 * Turns the build's gauge list and the text files beside the gauges into records. ReadGaugeList
 * yields the gauges; ListedVariables then visits their folders in that order, reads each variable
 * file through ReadVariableFile and merges the rows into one table. Both parsers take their lines
 * from one helper, so the numbers in their messages are those of the file on disk. A bad line
 * fails its whole file, but ListedVariables reports a failed file and goes on with the next gauge.
 */
#include "bench/gauge_list.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>

#include "bench/source_text.h"

namespace bench {
namespace {

// The '\r' is stripped too, so a file with CRLF line ends reads like any other. Text of nothing
// but blanks gives an empty string.
std::string Trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(" \t\r") - start + 1));
}

// The meaningful lines of a text: blank lines and '#' comments left out, numbered from 1.
std::vector<std::pair<int, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the filter below, so skipped lines still move the number on.
    ++number;
    const std::string trimmed = Trimmed(line);
    // Only a '#' that opens the line makes a comment; one further along stays part of the data.
    if (!trimmed.empty() && trimmed[0] != '#') lines.emplace_back(number, trimmed);
  }
  return lines;
}

// "1/0.3048/256": a number, divided left to right by the numbers after it.
std::optional<double> ParseQuotient(std::string_view text) {
  // Empty until the first number is read, which tells the number to be divided from its divisors.
  // "1/0.3048/256" goes 1, then about 3.2808, then about 0.012816.
  std::optional<double> value;
  for (size_t start = 0;;) {
    const size_t slash = text.find('/', start);
    const auto part = ParseNumber(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (!part) return std::nullopt;
    if (!value) {
      value = *part;
    } else {
      // Only a divisor is refused here. A leading 0 passes and gives 0, which ReadVariableFile
      // turns down as a scale.
      if (*part == 0) return std::nullopt;
      *value /= *part;
    }
    if (slash == std::string_view::npos) return value;
    start = slash + 1;
  }
}

// The table keeps plain C strings: these live as long as the process.
const char* Kept(std::string text) {
  // A deque that grows at its end leaves its elements where they are, so pointers handed out
  // earlier stay valid. A vector would move its strings, and short ones keep their characters
  // inside the object.
  static std::deque<std::string> kept;
  return kept.emplace_back(std::move(text)).c_str();
}

}  // namespace

std::filesystem::path GaugeListFile() {
  // A GAUGE_LIST that is set but empty counts as unset.
  if (const char* named = std::getenv("GAUGE_LIST"); named != nullptr && named[0] != '\0') return named;
  return GAUGE_LIST_FILE;
}

std::filesystem::path GaugeSourceDir() { return GAUGE_LIST_SOURCE_DIR; }

std::optional<std::vector<ListedGauge>> ReadGaugeList(const std::filesystem::path& list_file,
                                                      const std::filesystem::path& source_dir,
                                                      std::string* error) {
  const auto text = ReadWhole(list_file, error);
  if (!text) return std::nullopt;
  std::vector<ListedGauge> gauges;
  for (const auto& [number, line] : Lines(*text)) {
    const std::vector<Word> words = SplitWords(line);
    // One bad line gives up the whole list, so a caller never works with part of it.
    if (words.size() != 2) {
      if (error) {
        *error = list_file.string() + ":" + std::to_string(number) +
                 ": a gauge's line is its folder and its module's name";
      }
      return std::nullopt;
    }
    ListedGauge gauge{.folder = words[0].text, .name = words[1].text, .about = {}};
    const std::filesystem::path about = source_dir / gauge.folder / "about.txt";
    std::error_code ignored;
    // With an error code, exists() returns false instead of throwing, so a path that cannot be
    // examined counts as having no about.txt. One that exists but does not read fails the list.
    if (std::filesystem::exists(about, ignored)) {
      const auto read = ReadWhole(about, error);
      if (!read) return std::nullopt;
      gauge.about = *read;
    }
    gauges.push_back(std::move(gauge));
  }
  return gauges;
}

std::optional<std::vector<KnownVariable>> ReadVariableFile(const std::filesystem::path& path,
                                                          std::string* error) {
  std::error_code ignored;
  // An empty vector, not nullopt: the caller must tell "declares none" from "failed".
  if (!std::filesystem::exists(path, ignored)) return std::vector<KnownVariable>{};
  const auto text = ReadWhole(path, error);
  if (!text) return std::nullopt;
  std::vector<KnownVariable> variables;
  for (const auto& [number, line] : Lines(*text)) {
    // Returns nullopt, so `return fail(...)` both records the message and ends the read.
    const auto fail = [&, number = number](const std::string& why) {
      if (error) *error = path.string() + ":" + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    const std::vector<Word> fields = SplitWords(line, '|');
    if (fields.size() != 8 && fields.size() != 9) {
      return fail("a variable's line is TOKEN | NAME | LABEL | UNIT | SCALE | LOW | HIGH | STEP [| OVER]");
    }
    // Starts at 1 because 0 in `over` stands for no token. The upper bound lets the cast to
    // uint32_t below keep the value.
    const auto token = ParseInteger(fields[0].text, 1, 0x7FFFFFFF);
    if (!token) return fail("'" + fields[0].text + "' is not a variable token");
    const std::string& name = fields[1].text;
    // "engine_2" passes; "2_engine" and "Engine" do not.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }) || (name[0] >= '0' && name[0] <= '9')) {
      return fail("'" + name + "' is no name: one word of lower-case letters, digits and '_'");
    }
    const auto scale = ParseQuotient(fields[4].text);
    // A zero scale would map every raw value to 0, with no way back to raw. Negative scales are
    // let through.
    if (!scale || *scale == 0) return fail("'" + fields[4].text + "' is not a scale (a number, or 1/16384)");
    std::optional<double> range[3];
    for (int i = 0; i < 3; ++i) {
      range[i] = ParseNumber(fields[5 + i].text);
      if (!range[i]) return fail("'" + fields[5 + i].text + "' is not a number");
    }
    // Written as negated comparisons so that a NaN fails as well; LOW equal to HIGH is refused
    // too.
    if (!(*range[0] < *range[1]) || !(*range[2] > 0)) {
      return fail("the typical range runs from LOW up to HIGH, by a STEP above 0");
    }
    std::optional<long long> over = 0;
    if (fields.size() == 9) {
      over = ParseInteger(fields[8].text, 1, 0x7FFFFFFF);
      if (!over) return fail("'" + fields[8].text + "' is not a variable token");
    }
    variables.push_back({.token = static_cast<uint32_t>(*token), .name = Kept(name),
                         .label = Kept(fields[2].text), .unit = Kept(fields[3].text),
                         .scale = *scale, .low = *range[0], .high = *range[1], .step = *range[2],
                         .over = static_cast<uint32_t>(*over)});
  }
  return variables;
}

std::vector<KnownVariable> ListedVariables(const std::vector<ListedGauge>& gauges,
                                           const std::filesystem::path& source_dir,
                                           std::vector<std::string>* problems) {
  // Keyed by token, which puts the result in ascending token order whatever the order of the
  // gauges. The string is the declaring file, kept for the message about a second declaration.
  std::map<uint32_t, std::pair<KnownVariable, std::string>> by_token;
  for (const ListedGauge& gauge : gauges) {
    const std::filesystem::path file = source_dir / gauge.folder / "variables.txt";
    std::string error;
    const auto declared = ReadVariableFile(file, &error);
    if (!declared) {
      if (problems) problems->push_back(error);
      continue;
    }
    for (const KnownVariable& variable : *declared) {
      // The file that declares this token, or this name, already.
      std::string declared_in;
      // A clash of names can sit under any token, so the whole map is searched. The name is
      // compared as a std::string because equal texts kept separately have different pointers.
      for (const auto& [token, entry] : by_token) {
        if (token == variable.token || std::string(entry.first.name) == variable.name) {
          declared_in = entry.second;
        }
      }
      if (!declared_in.empty()) {
        if (problems) {
          problems->push_back(file.string() + ": " + Hex(variable.token) + " (" + variable.name +
                              ") is declared already in " + declared_in +
                              "; a variable is declared once, by one gauge that reads it");
        }
        // The first declaration stands, so the order of the list decides which one. Rows of the
        // same file clash too, as earlier ones are in the map by now.
        continue;
      }
      by_token.emplace(variable.token, std::pair(variable, file.string()));
    }
  }
  std::vector<KnownVariable> variables;
  for (const auto& [token, entry] : by_token) variables.push_back(entry.first);
  return variables;
}

}  // namespace bench
