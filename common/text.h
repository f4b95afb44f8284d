// Text helpers shared by the host, the bench, the cross-check driver and the Windows test
// host: numbers in hex, the words of a line, where two traces part, text made safe to print. Header-only, plain
// C++20 and free of platform calls, because tools/winhost is built for Windows on its own
// and links none of the host's libraries.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// 0x and upper-case hex digits, as every message and trace line writes numbers.
inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

// Whether a number is written in hex: 0x or 0X and something after it.
inline bool HexPrefixed(std::string_view word) {
  return word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
}

// The value of the hex digits after a 0x: digits alone, no sign, prefix or blank. A reader
// that took them as a number in base 16 would accept a sign there ("0x-5" as -5). False on
// anything else or beyond 64 bits.
inline bool HexValue(std::string_view digits, uint64_t* value) {
  if (digits.empty()) return false;
  uint64_t total = 0;
  for (const char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (total > (UINT64_MAX >> 4)) return false;
    total = total << 4 | static_cast<uint64_t>(digit);
  }
  *value = total;
  return true;
}

// "\xNN" for one byte, as traces and messages show bytes they cannot print.
inline void AppendByteEscape(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

// The length of the well-formed UTF-8 character at text[at], or 0 when there is none
// (a stray byte, a cut, overlong or surrogate sequence).
inline size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Whether text[at...] could still become a UTF-8 character once more bytes come: a lead
// byte followed only by continuation bytes, fewer than the character needs.
inline bool Utf8Unfinished(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t needs = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  if (needs == 0 || text.size() - at >= needs) return false;
  for (size_t k = at + 1; k < text.size(); ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Appends `text` made safe for a terminal: control bytes, DEL, the C1 controls and bytes that
// are not UTF-8 become \xNN, so that text quoted from a file (a title, a name, a line) cannot
// move the cursor, clear the screen or recolour the terminal, and a NUL or a line break in a
// name shows. Line ends and tabs stay, as messages are laid out with them. With `unfinished`,
// a character cut at the end of `text` is left out and its start returned (text.size()
// otherwise), for the caller to hand in again with what follows.
// With `one_line`, line ends and tabs become \xNN too, for text that must stay on its line.
inline size_t AppendTerminalSafe(std::string& out, std::string_view text, bool unfinished = false,
                                 bool one_line = false) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const bool layout = (byte == '\n' || byte == '\t') && !one_line;
      if ((byte < 0x20 && !layout) || byte == 0x7F) {
        AppendByteEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0 && unfinished && Utf8Unfinished(text, i)) return i;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length == 0 || c1) {
      for (size_t k = 0; k < (c1 ? 2 : 1); ++k) AppendByteEscape(out, static_cast<unsigned char>(text[i + k]));
      i += c1 ? 2 : 1;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return text.size();
}

inline std::string TerminalSafe(std::string_view text) {
  std::string out;
  AppendTerminalSafe(out, text);
  return out;
}

// As TerminalSafe, on one line: a name written into a line-based file or message.
inline std::string OneLineSafe(std::string_view text) {
  std::string out;
  AppendTerminalSafe(out, text, false, true);
  return out;
}

// The edit distance of two words (insertions, deletions, substitutions), for "did you mean".
inline size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), replace);
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct Word {
  std::string text;
  int column = 0;  // 1-based column of the word's first character
};

// The words of one line. Words are separated by blanks (or by `separator` when it is not
// 0, with blanks around each field trimmed); a '#' outside quotes starts a comment; a word
// in double quotes may hold blanks and loses its quotes. Sets `error` (and the column) for
// an unterminated quote or text after a quoted field, and returns no words then.
inline std::vector<Word> SplitWords(std::string_view line, char separator = 0,
                                    std::string* error = nullptr, int* error_column = nullptr) {
  std::vector<Word> words;
  size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < line.size()) {
    if (separator == 0) {
      while (i < line.size() && blank(line[i])) ++i;
      if (i >= line.size() || line[i] == '#') break;
    }
    Word word;
    word.column = static_cast<int>(i) + 1;
    if (separator != 0) {
      while (i < line.size() && blank(line[i])) ++i;
      word.column = static_cast<int>(i) + 1;
    }
    if (i < line.size() && line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        if (error) *error = "this quote is never closed";
        if (error_column) *error_column = word.column;
        return {};
      }
      word.text = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
      if (separator != 0) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i < line.size() && line[i] != separator) {
          if (error) *error = "text after a quoted field";
          if (error_column) *error_column = static_cast<int>(i) + 1;
          return {};
        }
        ++i;
      }
      words.push_back(std::move(word));
      continue;
    }
    const size_t start = i;
    if (separator == 0) {
      while (i < line.size() && !blank(line[i]) && line[i] != '#') ++i;
      word.text = std::string(line.substr(start, i - start));
    } else {
      while (i < line.size() && line[i] != separator) ++i;
      size_t end = i;
      while (end > start && blank(line[end - 1])) --end;
      word.text = std::string(line.substr(start, end - start));
      const bool ended_by_separator = i < line.size();
      ++i;
      words.push_back(std::move(word));
      // A separator at the very end leaves one more, empty field.
      if (ended_by_separator && i >= line.size()) {
        words.push_back({"", static_cast<int>(i) + 1});
      }
      continue;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The index of the first line where two traces part, or -1 when they are equal. A trace
// that is a strict prefix of the other parts at its end.
inline long FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t shared = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < shared; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(shared);
}

}  // namespace common
