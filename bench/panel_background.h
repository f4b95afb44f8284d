// A panel window's background: an uncompressed 8-bit (palette) or 24-bit BMP file, read
// whole and checked before anything is allocated for its pixels.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/bitmap.h"

namespace bench {

// Decodes the bytes of a BMP file into opaque pixels; on failure returns empty and says
// why in `error` ("truncated: ...", "a 32-bit BMP: ...").
std::optional<core::Image> DecodeBackground(std::span<const uint8_t> bytes, std::string* error);

// Reads and decodes a background file; `error` starts with the path.
std::optional<core::Image> LoadBackground(const std::string& path, std::string* error);

}  // namespace bench
