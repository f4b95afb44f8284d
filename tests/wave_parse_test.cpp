// The RIFF/WAVE chunk walk over small synthetic files: which rule accepts or rejects each.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound/wave.h"

namespace {

using sound::ParseWave;
using sound::WaveParts;
using sound::WaveResult;
using Bytes = std::vector<uint8_t>;

// Appends the value low byte first, the order RIFF uses for its sizes: 100 becomes 64 00 00 00 in
// hex.
void Put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A chunk: id, length, data and the pad byte after odd data.
Bytes Chunk(const char* id, size_t length, uint8_t fill = 0x80) {
  // Takes exactly four characters, so a three-letter id needs its trailing space, as in "fmt ".
  // The terminating NUL is not copied.
  Bytes out(id, id + 4);
  // The declared length leaves out the pad byte. Chunk("junk", 3) declares 3 but occupies 8 + 3 +
  // 1 = 12 bytes, which moves a following chunk's data from offset 44 to 56.
  Put32(out, static_cast<uint32_t>(length));
  out.insert(out.end(), length, fill);
  if (length % 2 != 0) out.push_back(0);
  return out;
}

// A chunk header that declares `length` with no data behind it.
Bytes Header(const char* id, uint32_t length) {
  // Riff() counts just these eight bytes in its size, so a nonzero length here claims data beyond
  // the end unless other chunks follow.
  Bytes out(id, id + 4);
  Put32(out, length);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "RIFF", the size of what follows, the form type, then the chunks.
Bytes Riff(const Bytes& chunks, const char* form = "WAVE", const char* id = "RIFF") {
  Bytes out(id, id + 4);
  // The size counts the form type's 4 bytes and the chunks with their pad bytes, but not the id or
  // the size field itself. A lone 16-byte format gives 4 + 24 = 28.
  Put32(out, static_cast<uint32_t>(4 + chunks.size()));
  out.insert(out.end(), form, form + 4);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// Overwrites bytes 4 to 7, so the file needs at least 8 bytes. It works on its own copy and leaves
// the chunks as they were, making the declared size disagree with the real one.
Bytes WithRiffSize(Bytes file, uint32_t size) {
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return file;
}

// Stands for a null pointer in the result. No real offset from the start of the file can be
// negative.
constexpr long kNone = -1;

// One file and what the walk must report for it. The offsets are checked on failures too, so a row
// that fails at a later chunk still expects the format found before it.
struct WaveCase {
  std::string name;
  Bytes file;
  WaveResult result;
  long format_offset;   // where the format record starts, or kNone
  long samples_offset;  // where the samples start, or kNone
  uint32_t sample_length;
};

std::vector<WaveCase> Cases() {
  const Bytes fmt16 = Chunk("fmt ", 16);
  const Bytes data10 = Chunk("data", 10);
  // Offsets count from the start of the file: 12 bytes of RIFF header and an 8-byte chunk header
  // put the first chunk's data at 20. A 16-byte format ends at 36, so data right behind it starts
  // at 44. In the wrapping row, 20 + 0xFFFFFFFF would come to 19 in 32 bits. A RIFF size of 4 + 24
  // ends the walk at 8 + 28 = 36, just where the data header begins.
  return {
      {"format of 13 bytes fails even with data after", Riff(Cat({Chunk("fmt ", 13), data10})),
       WaveResult::kShortFormat, kNone, kNone, 0},
      {"format of 14 bytes passes", Riff(Cat({Chunk("fmt ", 14), data10})), WaveResult::kFound,
       20, 42, 10},
      {"odd chunk before data is followed by a pad byte",
       Riff(Cat({fmt16, Chunk("junk", 3), data10})), WaveResult::kFound, 20, 56, 10},
      {"odd data length is kept without the pad byte", Riff(Cat({fmt16, Chunk("data", 15343)})),
       WaveResult::kFound, 20, 44, 15343},
      {"data ahead of the format", Riff(Cat({data10, fmt16})), WaveResult::kFound, 38, 20, 10},
      {"fact between format and data is skipped",
       Riff(Cat({fmt16, Chunk("fact", 4), data10})), WaveResult::kFound, 20, 56, 10},
      {"only the first format counts", Riff(Cat({fmt16, Chunk("fmt ", 2), data10})),
       WaveResult::kFound, 20, 54, 10},
      {"chunks behind both are never visited",
       Riff(Cat({fmt16, data10, Header("LIST", 0xFFFFFFF0)})), WaveResult::kFound, 20, 44, 10},
      {"data of length 0 is found with length 0", Riff(Cat({fmt16, Chunk("data", 0)})),
       WaveResult::kFound, 20, 44, 0},
      {"an empty data chunk gives way to a later one",
       Riff(Cat({Chunk("data", 0), fmt16, data10})), WaveResult::kFound, 28, 52, 10},
      {"first chunk id not RIFF", Riff(Cat({fmt16, data10}), "WAVE", "RIFX"),
       WaveResult::kNotRiff, kNone, kNone, 0},
      {"form type not WAVE", Riff(Cat({fmt16, data10}), "AVI "), WaveResult::kNotWave, kNone,
       kNone, 0},
      {"no data chunk", Riff(fmt16), WaveResult::kIncomplete, 20, kNone, 0},
      {"no format chunk", Riff(data10), WaveResult::kIncomplete, kNone, 20, 10},
      {"no chunks at all", Riff({}), WaveResult::kIncomplete, kNone, kNone, 0},
      {"shorter than the RIFF header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'},
       WaveResult::kTooShort, kNone, kNone, 0},
      {"chunk header cut off",
       WithRiffSize(Cat({Riff(fmt16), Bytes{'d', 'a', 't'}}), 4 + 24 + 3),
       WaveResult::kTruncatedChunk, 20, kNone, 0},
      {"data runs past the end of the file", Riff(Cat({fmt16, Header("data", 100)})),
       WaveResult::kChunkPastEnd, 20, kNone, 0},
      {"format runs past the end of the file", Riff(Header("fmt ", 16)),
       WaveResult::kChunkPastEnd, kNone, kNone, 0},
      {"chunk length that would wrap the position", Riff(Cat({Header("junk", 0xFFFFFFFF), fmt16,
                                                              data10})),
       WaveResult::kChunkPastEnd, kNone, kNone, 0},
      {"RIFF size beyond the file is bounded by the file",
       WithRiffSize(Riff(Cat({fmt16, Header("data", 1000)})), 0xFFFFFFF0),
       WaveResult::kChunkPastEnd, 20, kNone, 0},
      {"RIFF size ends the walk before the data",
       WithRiffSize(Riff(Cat({fmt16, data10})), 4 + 24), WaveResult::kIncomplete, 20, kNone, 0},
      {"RIFF size smaller than the form type", WithRiffSize(Riff(Cat({fmt16, data10})), 2),
       WaveResult::kIncomplete, kNone, kNone, 0},
  };
}

// GoogleTest finds this by argument lookup and prints the case's name instead of a dump of the
// struct's bytes.
void PrintTo(const WaveCase& c, std::ostream* out) { *out << c.name; }

class WaveParse : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveParse, HoldsWhatTheWalkFound) {
  const WaveCase& c = GetParam();
  // An exactly sized copy, so that the sanitizer build sees any read past the end.
  const Bytes file = c.file;
  // Starts with null pointers and a zero length, so a part the walk never sets compares as kNone
  // or 0.
  WaveParts parts{};
  EXPECT_EQ(ParseWave(file.data(), static_cast<uint32_t>(file.size()), &parts), c.result);
  const auto offset = [&](const uint8_t* at) { return at ? at - file.data() : kNone; };
  EXPECT_EQ(offset(parts.format), c.format_offset);
  EXPECT_EQ(offset(parts.samples), c.samples_offset);
  EXPECT_EQ(parts.sample_length, c.sample_length);
}

// Test names may hold only letters, digits and underscores, so spaces and punctuation are dropped.
// Names must stay unique after that: two that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Chunks, WaveParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WaveCase>& info) {
                           std::string name;
                           for (char ch : info.param.name) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

TEST(WaveParseBounds, EveryPrefixOfAGoodFileStaysInsideIt) {
  const Bytes file = Riff(Cat({Chunk("fmt ", 16), Chunk("junk", 5), Chunk("data", 11)}));
  // The last byte is the pad byte after the odd data; without it the clip is whole.
  for (size_t size = 0; size + 1 < file.size(); ++size) {
    // Each cut gets its own allocation, so a read past the cut leaves the buffer instead of
    // landing in the rest of the good file. The whole file is 12 + 24 + 14 + 20 = 70 bytes, so the
    // cuts run from 0 to 68.
    const Bytes prefix(file.begin(), file.begin() + static_cast<long>(size));
    WaveParts parts{};
    EXPECT_NE(ParseWave(prefix.data(), static_cast<uint32_t>(size), &parts), WaveResult::kFound)
        << "a file cut to " << size << " bytes still gave a clip";
  }
  WaveParts parts{};
  EXPECT_EQ(ParseWave(file.data(), static_cast<uint32_t>(file.size()), &parts),
            WaveResult::kFound);
  // A null file is refused even when the length claims enough bytes for a header.
  EXPECT_EQ(ParseWave(nullptr, 100, &parts), WaveResult::kTooShort);
}

}  // namespace
