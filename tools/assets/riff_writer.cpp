/*
 * Assembles a mono PCM wave in memory and makes its length come out at exactly
 * clip_entry.resource_bytes. A small byte writer appends little-endian numbers, ids and padded
 * chunks; a nested chunk is filled in a writer of its own and then wrapped by the outer one, so
 * its size is known when its header goes in. Only the RIFF size is written as zero and filled in
 * at the end. When LIST and cue are wanted, the cue chunk is built first but appended last,
 * because the LIST filler has to take up whatever is left.
 */
#include "riff_writer.h"

#include <stdexcept>

namespace assets {
namespace {

class Writer {
public:
    void id(const std::string& four) {
        if (four.size() != 4) throw std::runtime_error("chunk id must be 4 characters: " + four);
        bytes_.insert(bytes_.end(), four.begin(), four.end());
    }
    // Takes 32 bits but keeps the low 16, low byte first: 0x1234 becomes 34 12. u32 relies on this
    // to write its two halves in order.
    void u16(std::uint32_t v) {
        bytes_.push_back(std::uint8_t(v));
        bytes_.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void raw(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    // Chunk header + data + pad byte for an odd length (not counted).
    void chunk(const std::string& four, const std::vector<std::uint8_t>& data) {
        id(four);
        u32(std::uint32_t(data.size()));
        raw(data.data(), data.size());
        // RIFF chunks start on even offsets; the size written above stays the unpadded one, so a
        // reader must skip this byte itself.
        if (data.size() % 2) bytes_.push_back(0);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::size_t Padded(std::size_t n) { return n + (n % 2); }

std::vector<std::uint8_t> Zstring(const std::string& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Text of exactly `length` characters: cut at a blank, or padded with blanks.
std::string FitText(const std::string& text, std::size_t length) {
    if (text.size() <= length) return text + std::string(length - text.size(), ' ');
    // Prefer ending on a whole sentence, then on a whole word.
    std::string cut = text.substr(0, length);
    // A sentence end wins over a later blank. "One. Two three" at length 10 is cut to "One. Two
    // t", the stop is found at 3, and the result is "One." with six blanks.
    const auto stop = cut.rfind(". ");
    const auto blank = cut.find_last_of(' ');
    if (stop != std::string::npos && stop > 0)
        cut = cut.substr(0, stop + 1);
    else if (blank != std::string::npos && blank > 0)
        cut = cut.substr(0, blank);
    return cut + std::string(length - cut.size(), ' ');
}

}  // namespace

std::vector<std::uint8_t> BuildWave(const ClipEntry& clip_entry, const std::vector<std::uint8_t>& samples,
                                     const InfoText& info, std::uint32_t cue_sample) {
    if (samples.size() != clip_entry.sample_bytes)
        throw std::runtime_error(std::string(clip_entry.name) + ": sample buffer has the wrong length");
    if (clip_entry.fmt_size != 16 && clip_entry.fmt_size != 18)
        throw std::runtime_error(std::string(clip_entry.name) + ": fmt size must be 16 or 18");

    Writer fmt;
    // Bytes per sample, which for mono is also the block align: 16 bits give 2, so a rate of 22050
    // gives 44100 bytes a second.
    const std::uint32_t block = clip_entry.bits / 8u;
    fmt.u16(1);  // PCM
    fmt.u16(1);  // mono
    fmt.u32(clip_entry.rate);
    fmt.u32(clip_entry.rate * block);
    fmt.u16(block);
    fmt.u16(clip_entry.bits);
    if (clip_entry.fmt_size == 18) fmt.u16(0);  // cbSize: no extra bytes

    Writer w;
    w.id("RIFF");
    w.u32(0);  // patched below
    w.id("WAVE");
    w.chunk("fmt ", fmt.bytes());
    if (clip_entry.fact) {
        Writer fact;
        fact.u32(SamplesOf(clip_entry));
        w.chunk("fact", fact.bytes());
    }
    w.chunk("data", samples);

    if (clip_entry.list_cue) {
        // cue: one cue point at the start of the sound.
        Writer cue;
        cue.u32(1);
        cue.u32(1);           // cue point id
        cue.u32(cue_sample);  // play order position
        cue.id("data");
        cue.u32(0);  // chunk start
        cue.u32(0);  // block start
        cue.u32(cue_sample);
        // 8 header bytes plus 28 of data, 36 in all, reserved now so the LIST size can be worked
        // out before either chunk is written.
        const std::size_t cue_total = 8 + cue.bytes().size();

        const std::size_t so_far = w.bytes().size();
        // 12 is the least a LIST takes: its 8-byte header and "INFO". Testing before subtracting
        // matters, since the sizes are unsigned and would wrap round.
        if (clip_entry.resource_bytes < so_far + cue_total + 12)
            throw std::runtime_error(std::string(clip_entry.name) + ": no room for LIST and cue chunks");
        const std::size_t list_total = clip_entry.resource_bytes - so_far - cue_total;
        if (list_total % 2) throw std::runtime_error(std::string(clip_entry.name) + ": LIST would be odd-sized");

        // LIST data = "INFO" + fixed sub-chunks + filler sub-chunk.
        std::size_t fixed = 4;
        // Header, text and NUL, padded to even: "Doors closed" is 12 + 1 = 13, padded to 14, so
        // the field takes 22 bytes.
        for (const auto& [id, text] : info.fields) fixed += 8 + Padded(text.size() + 1);
        const std::size_t list_data = list_total - 8;
        // The filler needs its 8-byte header and at least one character with its NUL.
        if (list_data < fixed + 8 + 2)
            throw std::runtime_error(std::string(clip_entry.name) + ": INFO text does not fit in the LIST chunk");
        const std::size_t filler_bytes = list_data - fixed - 8;  // even, holds text + NUL

        Writer list;
        list.id("INFO");
        for (const auto& [id, text] : info.fields) list.chunk(id, Zstring(text));
        // The text is fitted to one byte less than the space because Zstring adds the NUL; the
        // even total then needs no pad byte.
        list.chunk(info.filler_id, Zstring(FitText(info.filler_text, filler_bytes - 1)));
        w.chunk("LIST", list.bytes());
        w.chunk("cue ", cue.bytes());
    }

    auto& bytes = w.bytes();
    // Without LIST and cue nothing can stretch the file, so here the fixed chunks alone must add
    // up to the wanted size.
    if (bytes.size() != clip_entry.resource_bytes)
        throw std::runtime_error(std::string(clip_entry.name) + ": built " + std::to_string(bytes.size()) +
                                 " bytes, expected " + std::to_string(clip_entry.resource_bytes));
    const std::uint32_t riff_size = std::uint32_t(bytes.size() - 8);
    // The RIFF size leaves out its own 8 bytes of id and size; it goes low byte first into bytes 4
    // to 7, over the zero put there.
    for (int i = 0; i < 4; ++i) bytes[4 + std::size_t(i)] = std::uint8_t(riff_size >> (8 * i));
    return bytes;
}

}  // namespace assets
