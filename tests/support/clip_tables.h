// The voice clips the two speaking gauges carry, as the tests read them: the rows of the one
// clip table (tools/assets/clips.h), which the generator writes the clips from, for each
// gauge's clip folder in the table's order (the order the gauge loads them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/clips.h"

namespace bench::testing {

struct ClipRow {
  const char* name;
  uint32_t resource_bytes;
  uint32_t sample_bytes;
  uint32_t samples_per_second;
  uint16_t bits;
  uint16_t format_length;  // of the "fmt " chunk: 16, or 18 with a zero count of extra bytes
  bool fact;               // a "fact" chunk between "fmt " and "data"
  bool list_cue;           // "LIST" (INFO) and "cue " chunks after "data"
};

inline std::vector<ClipRow> ClipRowsOf(const char* dir) {
  std::vector<ClipRow> rows;
  for (const assets::ClipEntry& clip : assets::Clips()) {
    if (std::string(clip.dir) != dir) continue;
    rows.push_back({clip.name, clip.resource_bytes, clip.sample_bytes, clip.rate, clip.bits,
                    clip.fmt_size, clip.fact, clip.list_cue});
  }
  return rows;
}

// The checklist's 39 clips, in load order: PCM, one channel, 8 bits.
inline const std::vector<ClipRow> kChecklistClipRows = ClipRowsOf(assets::kChecklist);
// The callout unit's 8 clips: PCM, one channel, 16 bits, US English resources.
inline const std::vector<ClipRow> kCalloutClipRows = ClipRowsOf(assets::kRadalt);

// The names of a clip table, in its order.
inline std::vector<std::string> ClipNames(const std::vector<ClipRow>& rows) {
  std::vector<std::string> names;
  for (const ClipRow& row : rows) names.push_back(row.name);
  return names;
}

}  // namespace bench::testing
