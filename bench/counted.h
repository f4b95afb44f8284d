// A count with its noun in the number it takes, for what the bench prints: "1 gauge",
// "3 gauges", "0 problems".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// `many` defaults to `one` with an s.
inline std::string Counted(uint64_t count, std::string_view one, std::string_view many = {}) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text.append(one);
  if (many.empty()) return text.append(one).append("s");
  return text.append(many);
}

}  // namespace bench
