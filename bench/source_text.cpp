/*
 * Reads text files and turns their words into numbers, lines and messages for the parsers built on
 * top. Failures come back as empty optionals, and numbers are accepted only when the whole word
 * fits, so a half-read value can't slip into a run. ParseNumber and ParseInteger share one routine
 * for a single factor and differ in whether products are allowed. Functions that return views
 * point into the caller's text, which must outlive them.
 */
#include "bench/source_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

// Parts that are 0 are left out: "a.txt:3:7: message", "a.txt:3: message" or "a.txt: message". A
// column without a line is not shown.
std::string SourceError::Text() const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  if (line > 0 && column > 0) text += ":" + std::to_string(column);
  return text + ": " + message;
}

namespace {

std::optional<double> ParseFactor(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const bool negative = text[0] == '-';
  // The sign is skipped to find the prefix, then sign and prefix together to reach the digits:
  // "-0x10" gives -16.
  if (common::HexPrefixed(text.substr(negative ? 1 : 0))) {
    uint64_t magnitude = 0;
    if (!common::HexValue(text.substr(negative ? 3 : 2), &magnitude)) return std::nullopt;
    return negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
  }
  // Letters other than an exponent are not numbers here ("nan", "inf", "1f").
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  // strtod needs a terminated string, which a view into a longer line is not.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // Stopping early means leftover characters, as in "1-2", where strtod reads just the 1.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  double product = 1;
  size_t start = 0;
  while (true) {
    const size_t star = text.find('*', start);
    const auto factor = ParseFactor(text.substr(start, star == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : star - start));
    // An empty factor fails too, so "2*" and "*2" are refused. 650*16384 gives 10649600.
    if (!factor) return std::nullopt;
    product *= *factor;
    if (!std::isfinite(product)) return std::nullopt;
    if (star == std::string_view::npos) return product;
    start = star + 1;
  }
}

// Whole values in other notations pass: "2.0" is 2 and "1e3" is 1000. The range is checked before
// the cast, which would be undefined for a value that does not fit.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high) {
  if (text.find('*') != std::string_view::npos) return std::nullopt;
  const auto value = ParseFactor(text);
  if (!value || *value != std::trunc(*value) || *value < static_cast<double>(low) ||
      *value > static_cast<double>(high)) {
    return std::nullopt;
  }
  return static_cast<long long>(*value);
}

std::optional<std::string> ReadTextFile(const std::string& path, SourceError* error) {
  // Only plain files of a sensible size: a device or a pipe named by mistake would block
  // the run or fill the memory.
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (!std::filesystem::exists(status)) {
    if (error) *error = {path, 0, 0, "no such file"};
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    if (error) *error = {path, 0, 0, "not a plain file"};
    return std::nullopt;
  }
  // If the size can't be read, file_size returns the largest value of its type, so the file is
  // refused here as well.
  if (std::filesystem::file_size(path, code) > kLargestTextFile) {
    if (error) {
      *error = {path, 0, 0, "larger than " + std::to_string(kLargestTextFile >> 20) + " MiB"};
    }
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = {path, 0, 0, "cannot open the file"};
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty text counts as valid.
bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Shown(std::string_view text, size_t longest) {
  if (text.size() <= longest) return std::string(text);
  // The text is longer than `longest`, so text[cut] exists. With a limit of 4, "abc" followed by a
  // two-byte character is cut back to 3 bytes.
  size_t cut = longest;
  // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Empty lines are kept so that an index plus 1 is the line number; a final newline adds no extra
  // line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Changes A to Z only and leaves the bytes of multi-byte characters as they are, whatever the
// locale.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return text.starts_with(kMark) ? text.substr(kMark.size()) : text;
}

}  // namespace bench
