// The cross-check script and trace of the Windows test host, which the native driver
// (tests/crosscheck/crosscheck.cpp) writes too. Plain C++20, no platform calls, so both
// sides format every line with the same code.
//
// Script: one command a line; '#' starts a comment and blank lines are skipped.
//   set TOKEN VALUE   set host variable TOKEN (decimal or 0x hex) to VALUE (a double, or nan)
//   click X Y         a click at gauge pixels (X, Y)
//   update N          N rounds of update, generate and draw (N >= 1)
//
// Trace: the lines below, in order. Indented lines belong to the action line above them.
//   load NAME
//   install elements=N                N elements in the tree, the root included
//   initialize | kill
//   set TOKEN VALUE
//   click X Y hit=H child=C handler=D key=K
//   update I                          one per round, I counting from 1
//     element E KIND value=V state=S hidden=B text="T"   (state for icons, text for strings)
//     key EVENT VALUE                 a key event sent during the action
//     play CLIP flags=F result=R      a clip Play call made during the action
// Doubles are printed in their shortest round-trip form, so equal lines mean equal bits.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "frame/records.h"

namespace crosscheck {

struct Step {
  enum Kind { kSet, kClick, kUpdate } kind = kUpdate;
  uint32_t token = 0;
  double value = 0;
  int x = 0, y = 0;
  int count = 0;
};

inline std::string Number(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

using common::FirstDifference;
using common::Hex;

namespace detail {

// A whole number: decimal, or 0x hex with its digits alone (a '-' goes before the 0x).
inline bool ParseInt(std::string_view word, long long* out) {
  const bool negative = word.starts_with('-');
  const std::string_view unsigned_part = negative ? word.substr(1) : word;
  if (common::HexPrefixed(unsigned_part)) {
    uint64_t magnitude = 0;
    if (!common::HexValue(unsigned_part.substr(2), &magnitude) || magnitude > INT64_MAX) return false;
    *out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
  }
  const auto result = std::from_chars(word.data(), word.data() + word.size(), *out);
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

inline bool ParseDouble(std::string_view word, double* out) {
  if (word == "nan") {
    *out = std::nan("");
    return true;
  }
  const auto result = std::from_chars(word.data(), word.data() + word.size(), *out);
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

}  // namespace detail

// Reads a script; false with `error` naming the line when a line is not a command.
inline bool ParseScript(std::string_view text, std::vector<Step>* steps, std::string* error) {
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    std::string split_error;
    const auto split = common::SplitWords(line, 0, &split_error);
    if (split.empty() && split_error.empty()) continue;
    std::vector<std::string_view> words;
    for (const common::Word& word : split) words.push_back(word.text);
    Step step;
    long long a = 0, b = 0;
    bool good = false;
    if (!split_error.empty()) {
      // an unclosed quote: not a command
    } else if (words[0] == "set" && words.size() == 3) {
      step.kind = Step::kSet;
      good = detail::ParseInt(words[1], &a) && a > 0 && a <= 0xFFFFFFFFll &&
             detail::ParseDouble(words[2], &step.value);
      step.token = static_cast<uint32_t>(a);
    } else if (words[0] == "click" && words.size() == 3) {
      step.kind = Step::kClick;
      good = detail::ParseInt(words[1], &a) && detail::ParseInt(words[2], &b) &&
             a >= -100000 && a <= 100000 && b >= -100000 && b <= 100000;
      step.x = static_cast<int>(a);
      step.y = static_cast<int>(b);
    } else if (words[0] == "update" && words.size() == 2) {
      step.kind = Step::kUpdate;
      good = detail::ParseInt(words[1], &a) && a >= 1 && a <= 100000;
      step.count = static_cast<int>(a);
    }
    if (!good) {
      if (error) *error = "line " + std::to_string(line_number) + ": not a command: " + std::string(line);
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

// The state an icon shows for its value: the whole part, held to the states there are.
inline int IconState(double value, uint32_t state_count) {
  const double whole = std::trunc(value);
  const int last = static_cast<int>(state_count) - 1;
  if (!(whole > 0)) return 0;
  if (whole >= last) return last > 0 ? last : 0;
  return static_cast<int>(whole);
}

// One element's line after an update. `value` is what the host took from the element's
// callback (or its variable); `text` is the string's buffer, null for other kinds.
inline std::string ElementLine(size_t index, const ElementHeader& record, double value,
                               const char* text) {
  std::string line = "  element " + std::to_string(index) + " ";
  const bool hidden = (record.image_flags & kHiddenFlag) != 0;
  switch (record.kind) {
    case kNeedle: line += "needle value=" + Number(value); break;
    case kIcon:
      line += "icon value=" + Number(value) + " state=" +
              std::to_string(IconState(value, reinterpret_cast<const IconElement&>(record).state_count));
      break;
    case kString: line += "string value=" + Number(value); break;
    case kStaticImage: line += "image"; break;
    default: line += "kind" + std::to_string(record.kind); break;
  }
  line += hidden ? " hidden=1" : " hidden=0";
  if (text != nullptr) {
    line += " text=\"";
    for (const char* c = text; *c != '\0'; ++c) {
      const auto byte = static_cast<unsigned char>(*c);
      if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
        line += *c;
      } else {
        common::AppendByteEscape(line, byte);
      }
    }
    line += "\"";
  }
  return line;
}

inline std::string KeyLine(uint32_t event, uint32_t value) {
  return "  key " + Hex(event) + " " + std::to_string(value);
}

inline std::string PlayLine(const std::string& clip, uint32_t flags, int32_t result) {
  return "  play " + (clip.empty() ? std::string("?") : clip) + " flags=" + Hex(flags) +
         " result=" + Hex(static_cast<uint32_t>(result));
}

inline std::string SetLine(const Step& step) {
  return "set " + Hex(step.token) + " " + Number(step.value);
}

inline std::string ClickLine(const Step& step, bool hit, int child, bool handler,
                             uint32_t key_event) {
  return "click " + std::to_string(step.x) + " " + std::to_string(step.y) +
         " hit=" + (hit ? "1" : "0") + " child=" + std::to_string(child) +
         " handler=" + (handler ? "1" : "0") + " key=" + Hex(key_event);
}

}  // namespace crosscheck
