// Reading the small text files of the bench (panels, scenarios, recorded series): words
// with their columns, numbers, and errors that name file, line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace bench {

struct SourceError {
  std::string file;
  int line = 0;    // 1-based; 0 when the error is about the whole file
  int column = 0;  // 1-based; 0 when the error is about the whole line
  std::string message;

  // "file:line:column: message", as compilers print it.
  std::string Text() const;
};

// The words of a line: common::SplitWords, shared with the cross-check scripts.
using common::SplitWords;
using common::Word;

// A whole decimal or 0x-prefixed hexadecimal number, or a decimal number with a fraction
// or exponent, optionally a product of such ("650*16384"). Empty on anything else,
// including NaN, infinities and results that overflow.
std::optional<double> ParseNumber(std::string_view text);

// An integer that fits in int32 (decimal or 0x hexadecimal). Empty otherwise.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high);

// Reads a whole file; sets `error` when it cannot.
// The largest scenario, series or panel file the host reads.
inline constexpr uintmax_t kLargestTextFile = uintmax_t{64} << 20;

std::optional<std::string> ReadTextFile(const std::string& path, SourceError* error);
// The same, with the error as the message text, for callers that pass text on.
inline std::optional<std::string> ReadWhole(const std::string& path, std::string* error) {
  SourceError problem;
  auto text = ReadTextFile(path, &problem);
  if (!text && error) *error = problem.Text();
  return text;
}

// `text` for a message: cut after `longest` bytes (on a UTF-8 boundary) with its length
// given, so that a runaway word does not fill the screen.
inline constexpr size_t kShownLongest = 48;
std::string Shown(std::string_view text, size_t longest = kShownLongest);

// The length of the well-formed UTF-8 character at text[at], or 0 (common/text.h).
using common::Utf8Length;
bool ValidUtf8(std::string_view text);

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text);

// The text in lower case (ASCII letters), for names compared regardless of case.
std::string LowerCase(std::string_view text);

// The text without the UTF-8 byte-order mark some editors write at its start.
std::string_view WithoutByteOrderMark(std::string_view text);

}  // namespace bench
