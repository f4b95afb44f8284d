// Builds a RIFF/WAVE file of an exact size from PCM samples.
#pragma once

#include "clips.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace assets {

struct InfoText {
    // Sub-chunks of the INFO list, in order, e.g. {"INAM", "Doors closed"}.
    std::vector<std::pair<std::string, std::string>> fields;
    // The last sub-chunk; its text is shortened at a word boundary or padded
    // with blanks so the file reaches the clip's resource size exactly.
    std::string filler_id;
    std::string filler_text;
};

// Chunk layout: "fmt " (16 or 18 bytes), "fact" when asked for, "data" (with
// its pad byte after an odd length), then "LIST"/INFO and "cue " when asked
// for. `samples` must hold exactly clip_entry.sample_bytes bytes; `cue_sample` is
// where the sound starts. Throws std::runtime_error if the sizes cannot be met.
std::vector<std::uint8_t> BuildWave(const ClipEntry& clip_entry, const std::vector<std::uint8_t>& samples,
                                     const InfoText& info, std::uint32_t cue_sample);

}  // namespace assets
