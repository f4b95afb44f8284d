// A stretch of finished mix, as the mixer hands it to the limiter and the files.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace bench {

// Finished output frames of the mix and, when stems are kept, of each stem: `stems[i]` holds
// the same `count` frames of the gauge `names[i]`. Gauges are listed in the order they were
// first heard; a stem appears with the first frames its gauge sounds in.
struct MixBlock {
  const float* mix = nullptr;
  size_t count = 0;
  std::span<const std::string> names;
  std::span<const float* const> stems;
};

}  // namespace bench
