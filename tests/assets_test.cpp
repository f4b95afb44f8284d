// What the built modules carry: every voice clip and every bitmap, read back from the native
// modules in the build's stage folder, as the host and the clip loader see them.
//
// The clip tables are the checklist's and the callout unit's clip lists
// (tests/support/clip_tables.h); the bitmap table is every gauge's pictures
// (tests/support/gauge_tables.h). The dial checks take the needle centre, pivot and
// calibration points from the loaded module's own needle element, so they prove that the
// artwork lines up with what the host turns the needle by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "common/le_bytes.h"
#include "sound/wave.h"
#include "tests/support/clip_tables.h"
#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

using common::Le16;
using common::Le32;

std::unique_ptr<Module> LoadGauge(const std::string& gauge_name) {
  Module::LoadResult loaded = Module::Load(ModulePath(gauge_name));
  EXPECT_NE(loaded.module, nullptr) << loaded.error;
  return std::move(loaded.module);
}

// ---------------------------------------------------------------------------------------
// Voice clips

constexpr uint32_t kUsEnglish = 1033;

// The chunk ids a clip must have, in order, as the clip table gives its layout.
std::vector<std::string> ChunkIds(const ClipRow& row) {
  std::vector<std::string> ids = {"fmt "};
  if (row.fact) ids.push_back("fact");
  ids.push_back("data");
  if (row.list_cue) {
    ids.push_back("LIST");
    ids.push_back("cue ");
  }
  return ids;
}

struct Chunk {
  std::string id;
  uint32_t length;
  size_t data_at;  // offset of the chunk data in the resource
};

// Lists the chunks of a RIFF resource. Any fault of the framing (a header that is not
// RIFF/WAVE, a chunk running past the end, a missing or non-zero pad byte, bytes left over
// behind the last chunk) ends the list with a reason in `error`.
struct ChunkList {
  std::vector<Chunk> chunks;
  std::string error;
};

ChunkList ListChunks(std::span<const uint8_t> bytes) {
  ChunkList list;
  if (bytes.size() < 12) return {{}, "shorter than a RIFF header"};
  if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {{}, "not a RIFF/WAVE file"};
  }
  if (Le32(bytes.data() + 4) != bytes.size() - 8) {
    return {{}, "the RIFF size is not the resource size less 8"};
  }
  size_t at = 12;
  size_t remaining = bytes.size() - 12;
  while (remaining > 0) {
    if (remaining < 8) {
      list.error = "bytes left behind the last chunk";
      return list;
    }
    Chunk chunk{std::string(reinterpret_cast<const char*>(bytes.data() + at), 4),
                Le32(bytes.data() + at + 4), at + 8};
    remaining -= 8;
    if (chunk.length > remaining) {
      list.error = "chunk '" + chunk.id + "' runs past the end";
      return list;
    }
    remaining -= chunk.length;
    at = chunk.data_at + chunk.length;
    list.chunks.push_back(chunk);
    if (chunk.length % 2 == 1) {
      if (remaining == 0) {
        list.error = "chunk '" + chunk.id + "' has an odd length and no pad byte";
        return list;
      }
      if (bytes[at] != 0) {
        list.error = "the pad byte behind '" + chunk.id + "' is not 0";
        return list;
      }
      remaining -= 1;
      at += 1;
    }
  }
  return list;
}

// What is wrong with a LIST chunk's body as the clips' INFO list, or nothing: "INFO" and
// sub-chunks that fill it exactly, each NUL-terminated printable text, one of them the name.
std::string InfoProblem(std::span<const uint8_t> body) {
  if (body.size() < 4 || std::memcmp(body.data(), "INFO", 4) != 0) return "not an INFO list";
  bool named = false;
  size_t at = 4;
  while (at < body.size()) {
    if (body.size() - at < 8) return "bytes left behind the last INFO entry";
    const std::string id(reinterpret_cast<const char*>(body.data() + at), 4);
    const uint32_t length = Le32(body.data() + at + 4);
    if (length == 0 || length + length % 2 > body.size() - at - 8) return "INFO '" + id + "' runs past the list";
    const std::span<const uint8_t> text = body.subspan(at + 8, length);
    if (text.back() != 0) return "INFO '" + id + "' is not NUL-terminated";
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] < 0x20 || text[i] > 0x7E) return "INFO '" + id + "' holds a byte that is not text";
    }
    named = named || (id == "INAM" && length > 1);
    at += 8 + length + length % 2;
  }
  return named ? "" : "INFO has no INAM text";
}

struct ClipGroup {
  const char* gauge;
  std::span<const ClipRow> clips;
  bool us_english;
};

// Each clip as the loader finds it: by name under type "WAV", parsed by the loader's own
// chunk walk, and framed exactly as its list says.
TEST(ShippedClips, EachClipHasItsSizesFormatAndChunkLayout) {
  const ClipGroup groups[] = {
      {"QORV_CHKLST", kChecklistClipRows, false},
      {"RADALT_CALLS", kCalloutClipRows, true},
  };
  for (const ClipGroup& group : groups) {
    SCOPED_TRACE(group.gauge);
    const std::unique_ptr<Module> module = LoadGauge(group.gauge);
    ASSERT_NE(module, nullptr);
    for (const ClipRow& row : group.clips) {
      SCOPED_TRACE(row.name);
      const std::span<const uint8_t> bytes = module->NamedResource("WAV", row.name);
      ASSERT_EQ(bytes.size(), row.resource_bytes)
          << (bytes.empty() ? "the module carries no WAV resource of this name"
                            : "the clip file is not the one the list names");

      if (group.us_english) {
        const ModuleResource* entry = nullptr;
        const ModuleResourceDirectory& directory = NativeResources(*module);
        for (uint32_t i = 0; i < directory.count; ++i) {
          if (directory.entries[i].data == bytes.data()) entry = &directory.entries[i];
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->language, kUsEnglish) << "the callouts are US English resources";
      }

      // The loader's walk finds the format record and exactly the sample bytes.
      sound::WaveParts parts{};
      ASSERT_EQ(sound::ParseWave(bytes.data(), static_cast<uint32_t>(bytes.size()), &parts),
                sound::WaveResult::kFound);
      EXPECT_EQ(parts.sample_length, row.sample_bytes);
      const uint8_t* format = parts.format;
      EXPECT_EQ(Le16(format + 0), 1u) << "format tag: PCM";
      EXPECT_EQ(Le16(format + 2), 1u) << "channels";
      EXPECT_EQ(Le32(format + 4), row.samples_per_second);
      const uint16_t block = static_cast<uint16_t>(row.bits / 8);
      EXPECT_EQ(Le32(format + 8), row.samples_per_second * block) << "average bytes per second";
      EXPECT_EQ(Le16(format + 12), block) << "block alignment";
      EXPECT_EQ(Le16(format + 14), row.bits) << "bits per sample";

      // The framing, chunk by chunk.
      const ChunkList list = ListChunks(bytes);
      EXPECT_EQ(list.error, "");
      std::vector<std::string> ids;
      for (const Chunk& chunk : list.chunks) ids.push_back(chunk.id);
      EXPECT_EQ(ids, ChunkIds(row));
      for (const Chunk& chunk : list.chunks) {
        if (chunk.id == "fmt ") {
          EXPECT_EQ(chunk.length, row.format_length);
          EXPECT_EQ(bytes.data() + chunk.data_at, parts.format)
              << "the walk took a format record other than the first 'fmt ' chunk";
          if (chunk.length == 18) {
            EXPECT_EQ(Le16(format + 16), 0u) << "count of extra bytes";
          }
        }
        if (chunk.id == "data") {
          EXPECT_EQ(chunk.length, row.sample_bytes);
          EXPECT_EQ(bytes.data() + chunk.data_at, parts.samples);
        }
        const std::span<const uint8_t> body = bytes.subspan(chunk.data_at, chunk.length);
        if (chunk.id == "fact") {
          ASSERT_EQ(body.size(), 4u);
          EXPECT_EQ(Le32(body.data()), row.sample_bytes / (row.bits / 8)) << "the fact chunk's sample count";
        }
        if (chunk.id == "cue ") {
          // One or more cue points of 24 bytes, the first on the "data" chunk, within it.
          ASSERT_GE(body.size(), 4u + 24);
          EXPECT_EQ(body.size(), 4 + 24 * Le32(body.data())) << "the cue chunk's length and count";
          EXPECT_EQ(std::memcmp(body.data() + 4 + 8, "data", 4), 0) << "the cue point's chunk";
          EXPECT_LT(Le32(body.data() + 4 + 20), row.sample_bytes / (row.bits / 8)) << "the cue point's offset";
        }
        if (chunk.id == "LIST") {
          EXPECT_EQ(InfoProblem(body), "");
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Bitmaps

// Offsets into a bitmap resource, which starts at its BITMAPINFOHEADER.
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kPaletteBytes = 256 * 4;

// Each module carries exactly its own pictures and clips, nothing missing and nothing extra.
TEST(ShippedResources, EachModuleCarriesExactlyItsBitmapsAndClips) {
  for (const char* gauge : kGaugeNames) {
    SCOPED_TRACE(gauge);
    const std::unique_ptr<Module> module = LoadGauge(gauge);
    ASSERT_NE(module, nullptr);
    std::multiset<std::string> want;
    for (uint32_t id : BitmapIds(gauge)) want.insert("BITMAP " + std::to_string(id));
    const std::string name = gauge;
    if (name == "QORV_CHKLST" || name == "RADALT_CALLS") {
      const std::span<const ClipRow> clips = name == "QORV_CHKLST"
                                                 ? std::span<const ClipRow>(kChecklistClipRows)
                                                 : std::span<const ClipRow>(kCalloutClipRows);
      for (const ClipRow& row : clips) want.insert(std::string("WAV ") + row.name);
    }
    std::multiset<std::string> held;
    const ModuleResourceDirectory& directory = NativeResources(*module);
    for (uint32_t i = 0; i < directory.count; ++i) {
      const ModuleResource& entry = directory.entries[i];
      const std::string type = entry.type_name != nullptr ? entry.type_name
                               : entry.type_id == kResourceTypeBitmap
                                   ? "BITMAP"
                                   : "type " + std::to_string(entry.type_id);
      held.insert(type + " " + (entry.name != nullptr ? entry.name : std::to_string(entry.id)));
    }
    EXPECT_EQ(held, want);
  }
}

// Every bitmap as the host reads it: an uncompressed 8-bit picture of its size with a full
// 256-colour palette whose entry 0 is black (the colour the host leaves transparent on
// needles and icons). The navigation strip, the callout square and the spoiler's unlit
// state show nothing at all.
TEST(ShippedBitmaps, EachBitmapHasItsSizeFormatAndBlackPaletteEntryZero) {
  std::map<std::string, std::unique_ptr<Module>> modules;
  for (const BitmapRow& row : kBitmapRows) {
    SCOPED_TRACE(std::string(row.gauge) + " bitmap " + std::to_string(row.id));
    std::unique_ptr<Module>& module = modules[row.gauge];
    if (module == nullptr) module = LoadGauge(row.gauge);
    ASSERT_NE(module, nullptr);
    const std::span<const uint8_t> bytes = module->Resource(kResourceTypeBitmap, row.id);
    ASSERT_GE(bytes.size(), kInfoHeaderSize + kPaletteBytes) << "missing or cut short";
    const uint8_t* info = bytes.data();
    EXPECT_EQ(Le32(info + 0), kInfoHeaderSize) << "header is not a BITMAPINFOHEADER";
    EXPECT_EQ(static_cast<int32_t>(Le32(info + 4)), row.width);
    EXPECT_EQ(std::abs(static_cast<int32_t>(Le32(info + 8))), row.height);
    EXPECT_EQ(Le16(info + 12), 1u) << "planes";
    EXPECT_EQ(Le16(info + 14), 8u) << "bits per pixel";
    EXPECT_EQ(Le32(info + 16), 0u) << "compressed";
    const uint32_t colours = Le32(info + 32);
    EXPECT_TRUE(colours == 0 || colours == 256) << colours << " palette entries";
    const size_t stride = (static_cast<size_t>(row.width) + 3) / 4 * 4;
    EXPECT_EQ(bytes.size(), kInfoHeaderSize + kPaletteBytes + stride * row.height)
        << "the resource is not header, 256 palette entries and padded rows";
    EXPECT_EQ(info[kInfoHeaderSize] | info[kInfoHeaderSize + 1] | info[kInfoHeaderSize + 2], 0)
        << "palette entry 0 is not black";

    const DecodedBitmap decoded = DecodeBitmap(bytes, false);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.image.width, row.width);
    ASSERT_EQ(decoded.image.height, row.height);
    if (row.content == BitmapContent::kAllBlack) {
      const auto lit = std::find_if(decoded.image.pixels.begin(), decoded.image.pixels.end(),
                                    [](uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
      EXPECT_TRUE(lit == decoded.image.pixels.end())
          << "pixel " << (lit - decoded.image.pixels.begin()) << " is not black";
    } else {
      const bool any_lit = std::any_of(decoded.image.pixels.begin(), decoded.image.pixels.end(),
                                       [](uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
      EXPECT_TRUE(any_lit) << "the artwork is blank";
    }
  }
}

// ---------------------------------------------------------------------------------------
// Dial artwork

int Luma(const Image& image, int x, int y) {
  const uint32_t rgb = image.At(x, y);
  const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return (299 * r + 587 * g + 114 * b) / 1000;
}

bool Inside(const Image& image, int x, int y) {
  return x >= 0 && y >= 0 && x < image.width && y < image.height;
}

// The dial's own brightness around a point: the median of the pixels 4 to 8 pixels away,
// which a thin scale mark through the point leaves mostly untouched.
int BackgroundLumaNear(const Image& image, int cx, int cy) {
  std::vector<int> lumas;
  for (int dy = -8; dy <= 8; ++dy) {
    for (int dx = -8; dx <= 8; ++dx) {
      const int d2 = dx * dx + dy * dy;
      if (d2 < 16 || d2 > 64 || !Inside(image, cx + dx, cy + dy)) continue;
      lumas.push_back(Luma(image, cx + dx, cy + dy));
    }
  }
  std::nth_element(lumas.begin(), lumas.begin() + lumas.size() / 2, lumas.end());
  return lumas[lumas.size() / 2];
}

// The brightest pixel on the ray from the centre through (x, y), within 2 pixels of it.
int MarkLumaAt(const Image& image, double centre_x, double centre_y, int x, int y) {
  const double dx = x - centre_x, dy = y - centre_y, length = std::hypot(dx, dy);
  int best = -1;
  for (double along = -2.0; along <= 2.0; along += 0.25) {
    const int px = static_cast<int>(std::lround(x + dx / length * along));
    const int py = static_cast<int>(std::lround(y + dy / length * along));
    if (Inside(image, px, py)) best = std::max(best, Luma(image, px, py));
  }
  return best;
}

// How much brighter than the dial around it a scale mark must be.
constexpr int kMarkContrast = 80;

// Each dial's scale marks stand where the needle points for their values, and the needle
// bitmap turns about a covered pivot with its bar to the right, as the host draws it.
TEST(ShippedDials, ScaleMarksStandAtTheCalibrationPointsAndNeedlesPointRight) {
  int dials = 0;
  for (const char* gauge : kGaugeNames) {
    SCOPED_TRACE(gauge);
    const std::unique_ptr<Module> module = LoadGauge(gauge);
    ASSERT_NE(module, nullptr);
    // A dial: a face whose next list holds its needle (gauges/dials/dial.h).
    const ElementHeader& face = *NativeLinkage(*module).gauges[0]->elements[0];
    if (Field(face.next) == nullptr || face.next[0] == nullptr || face.next[0]->kind != kNeedle) continue;
    ++dials;
    const auto& needle = *reinterpret_cast<const NeedleElement*>(face.next[0]);

    const DecodedBitmap face_bitmap =
        DecodeBitmap(module->Resource(kResourceTypeBitmap, face.resource_id), false);
    ASSERT_EQ(face_bitmap.error, "");
    const Image& dial = face_bitmap.image;
    ASSERT_GT(needle.calibration_count, 1u);
    for (uint32_t i = 0; i < needle.calibration_count; ++i) {
      const NonlinearityEntry& point = needle.calibration[i];
      SCOPED_TRACE("value " + std::to_string(point.value) + " at (" + std::to_string(point.x) +
                   "," + std::to_string(point.y) + ")");
      ASSERT_TRUE(Inside(dial, point.x, point.y));
      const int mark = MarkLumaAt(dial, needle.header.x, needle.header.y, point.x, point.y);
      const int background = BackgroundLumaNear(dial, point.x, point.y);
      EXPECT_GE(mark, background + kMarkContrast)
          << "no scale mark on the needle's ray at this calibration point: the face and "
             "the calibration table disagree";
    }

    const DecodedBitmap needle_bitmap =
        DecodeBitmap(module->Resource(kResourceTypeBitmap, needle.header.resource_id), false);
    ASSERT_EQ(needle_bitmap.error, "");
    const Image& bar = needle_bitmap.image;
    const int pivot_x = needle.header.offset_x, pivot_y = needle.header.offset_y;
    ASSERT_TRUE(Inside(bar, pivot_x, pivot_y));
    EXPECT_NE(bar.At(pivot_x, pivot_y) & 0xFFFFFF, 0u)
        << "the pivot pixel is black, which the host leaves transparent";
    // The bar runs unbroken along the pivot row to its tip, and nothing reaches further.
    int tip = pivot_x;
    while (tip + 1 < bar.width && (bar.At(tip + 1, pivot_y) & 0xFFFFFF) != 0) ++tip;
    EXPECT_GE(tip - pivot_x, (bar.width - pivot_x) * 3 / 4)
        << "the needle does not reach out to the right of its pivot";
    std::string beyond_tip;
    for (int y = 0; y < bar.height && beyond_tip.empty(); ++y) {
      for (int x = tip + 2; x < bar.width && beyond_tip.empty(); ++x) {
        if ((bar.At(x, y) & 0xFFFFFF) != 0) {
          beyond_tip = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
      }
    }
    EXPECT_EQ(beyond_tip, "") << "a drawn pixel lies beyond the tip of the bar on the pivot "
                                 "row: the pivot is off the needle's axis";
  }
  EXPECT_GT(dials, 0) << "no gauge of the list is a dial";
}

}  // namespace
}  // namespace bench::testing
