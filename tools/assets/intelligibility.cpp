// How well a recogniser understands each voice clip, as the gauges ship it.
//
//   intelligibility <root> [--markdown] [--set checklist|callouts] [NAME ...]
//
// Reads every spoken clip of the table in clips.h from below <root> (the
// repository, or a folder make_clips wrote a trial set into), upsamples it
// with sox to the 16 kHz, 16-bit the recogniser's acoustic model wants, and
// decodes it with pocketsphinx's general US English model: no grammar of our
// phrases, so a word must sound like itself to be heard. Prints, for each
// clip, what was said and heard, the word error rate, the pace and the
// loudness, then a summary for each gauge.
#include "clips.h"
#include "speech_level.h"
#include "word_error.h"

#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using assets::ClipEntry;

namespace {

// Samples of a clip's "data" chunk, in [-1, 1].
std::vector<double> ReadSamples(const fs::path& path, const ClipEntry& c) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    // The whole file is held in memory, so the chunk walk below can work with plain byte offsets.
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Reads four bytes, lowest first. The top byte is widened to unsigned before its shift,
    // because moving it 24 places as an int could reach the sign bit.
    auto u32 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24); };
    // Chunks begin at byte 12, after the RIFF tag, the file size and the WAVE tag. Each starts
    // with eight bytes: a four-letter tag and a length.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t len = u32(at + 4);
        if (std::string(b.begin() + long(at), b.begin() + long(at) + 4) == "data" && at + 8 + len <= b.size()) {
            std::vector<double> s;
            // 8-bit WAV samples are unsigned around 128, so byte 0 gives -1, 128 gives 0 and 192
            // gives 0.5.
            if (c.bits == 8) {
                for (std::uint32_t i = 0; i < len; ++i) s.push_back((int(b[at + 8 + i]) - 128) / 128.0);
            } else {
                // 16-bit samples are signed, low byte first: bytes 00 40 make 0x4000, or 16384,
                // which gives 0.5. The bound leaves out an odd last byte.
                for (std::uint32_t i = 0; i + 1 < len; i += 2)
                    s.push_back(std::int16_t(b[at + 8 + i] | b[at + 9 + i] << 8) / 32768.0);
            }
            return s;
        }
        // Chunks are padded to an even size but their length does not count the pad, so a length
        // of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + len + (len & 1);
    }
    throw std::runtime_error(path.string() + ": no data chunk");
}

// The clip as 16 kHz 16-bit samples, resampled by sox (band-limited).
std::vector<std::int16_t> ForRecogniser(const fs::path& path) {
    // Raw output has no header and uses the machine's own byte order, so it can be read straight
    // into int16_t. The quotes keep a path with spaces in one piece.
    const std::string command = "sox -V1 '" + path.string() + "' -t raw -e signed-integer -b 16 -c 1 -r 16000 - rate -v";
    // With pclose as deleter the pipe is closed on every way out, also when growing the vector
    // throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run sox");
    std::vector<std::int16_t> out;
    std::int16_t buffer[4096];
    // fread counts whole samples, so a short last block adds just its n values and a count of zero
    // ends the loop.
    std::size_t n;
    while ((n = std::fread(buffer, sizeof buffer[0], std::size(buffer), pipe.get())) > 0) out.insert(out.end(), buffer, buffer + n);
    return out;
}

// Owns one decoder, its configuration and a syllable table built from the same dictionary the
// decoder uses. Loading happens once, and hear() then runs one utterance per clip on the same
// decoder.
class Recogniser {
public:
    explicit Recogniser(const std::string& model) {
        // Switches off the library's log, which would otherwise run through the printed table.
        err_set_logfp(nullptr);
        const std::string hmm = model + "/en-us/en-us", lm = model + "/en-us/en-us.lm.bin",
                          dict = model + "/en-us/cmudict-en-us.dict";
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                              nullptr);
        // The configuration is tested first, so ps_init is never called with null.
        if (!config_ || !(decoder_ = ps_init(config_))) throw std::runtime_error("cannot load the recogniser's model from " + model);
        LoadSyllables(dict);
    }
    ~Recogniser() {
        // The decoder holds its own reference to the configuration, so both are released here, one
        // call each.
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }
    // A copy would release the same decoder and configuration a second time.
    Recogniser(const Recogniser&) = delete;
    Recogniser& operator=(const Recogniser&) = delete;

    std::string hear(const std::vector<std::int16_t>& samples) {
        ps_start_utt(decoder_);
        // FALSE asks for the search to run as the data comes in, and TRUE says this block is the
        // entire utterance, so the library can normalise over all of it.
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        std::int32_t score = 0;
        const char* hyp = ps_get_hyp(decoder_, &score);
        // The text belongs to the decoder, so it is returned as a string of its own. With no
        // hypothesis the result is empty, not an error.
        return hyp ? hyp : "";
    }

    // Syllables as the dictionary pronounces the words (its vowels), or by
    // vowel groups in the spelling for a word it lacks.
    std::size_t syllables(const std::vector<std::string>& words) const {
        std::size_t n = 0;
        for (const auto& w : words) {
            const auto it = syllables_.find(w);
            if (it != syllables_.end()) {
                n += it->second;
                continue;
            }
            bool in_vowel = false;
            std::size_t groups = 0;
            for (char ch : w) {
                const bool v = std::string_view("aeiouy").find(ch) != std::string_view::npos;
                // Counts only the step from a non-vowel into a vowel, so neighbouring vowels make
                // one group: "speed" gives 1 and "radio" gives 2, for "a" and "io".
                groups += v && !in_vowel;
                in_vowel = v;
            }
            // A word without vowel letters, such as "hmm", still takes one syllable to say.
            n += std::max<std::size_t>(1, groups);
        }
        return n;
    }

private:
    void LoadSyllables(const std::string& dict) {
        std::ifstream f(dict);
        std::string line;
        while (std::getline(f, line)) {
            const auto blank = line.find(' ');
            // An entry like "word(2)" is a further pronunciation of a word and is skipped, as is a
            // line without a blank. A bracket after the first blank does not matter.
            if (blank == std::string::npos || line.find('(') < blank) continue;
            std::size_t vowels = 0;
            for (std::size_t at = blank; at < line.size();) {
                const auto next = line.find(' ', at + 1);
                const std::string phone = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
                // In the dictionary's phone set the vowels are the phones that begin with A, E, I,
                // O or U. "HH AH L OW" therefore counts 2.
                if (!phone.empty() && std::string_view("AEIOU").find(phone[0]) != std::string_view::npos) ++vowels;
                at = next == std::string::npos ? line.size() : next;
            }
            syllables_.emplace(line.substr(0, blank), vowels);
        }
    }

    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
    std::map<std::string, std::size_t> syllables_;
};

// One measured clip. The table entry is only pointed to, and Summarise reads it after the loop in
// main, so the table must outlive the rows.
struct Row {
    const ClipEntry* clip;
    std::string heard;
    assets::WordErrors errors;
    assets::SpeechLevel level;
    std::size_t syllables;
    // Pace is taken from the words said, not those heard, so poor recognition does not change it.
    // Six words in 2 seconds give 180; a clip with no measured speech gives 0.
    double wpm() const { return level.seconds() > 0 ? 60.0 * double(errors.reference) / level.seconds() : 0; }
    double spm() const { return level.seconds() > 0 ? 60.0 * double(syllables) / level.seconds() : 0; }
};

// Takes a copy, so sorting leaves the caller's order alone. {200, 100, 150, 120} gives (120 + 150)
// / 2 = 135.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Summarise(const char* set, const std::vector<Row>& rows, bool markdown) {
    std::size_t words = 0, errors = 0;
    std::vector<double> spm, loud;
    for (const auto& r : rows) {
        // Errors and words are pooled over the set, so a long clip weighs more than a short one: 1
        // of 2 and 0 of 8 make 10 %, not 25 %.
        words += r.errors.reference;
        errors += r.errors.errors();
        // The long read's pace is that of running speech, not of one item.
        if (r.clip->sample_bytes < 200000) spm.push_back(r.spm());
        loud.push_back(r.level.loudness_db);
    }
    // minmax_element has nothing to point at in an empty list, so a set without rows must leave
    // before its results are read.
    if (rows.empty()) return;
    const double mid = Median(spm);
    double lo = 0, hi = 0;
    for (double v : spm) {
        // Deviation from the median as a fraction: at a median of 200, an item at 250 gives +0.25
        // and prints as +25 %.
        lo = std::min(lo, v / mid - 1);
        hi = std::max(hi, v / mid - 1);
    }
    const auto [qmin, qmax] = std::minmax_element(loud.begin(), loud.end());
    // Both formats take the same arguments in the same order, so a change to one must be made in
    // the other.
    std::printf(markdown ? "\n**%s**: %zu clips, WER %.1f %% (%zu errors in %zu words); pace median %.0f syllables/min "
                           "(items %+.0f %% to %+.0f %%); loudness %.1f to %.1f dB (spread %.1f dB)\n"
                         : "%s: %zu clips, WER %.1f %% (%zu errors in %zu words); pace median %.0f syllables/min "
                           "(items %+.0f %% to %+.0f %%); loudness %.1f to %.1f dB (spread %.1f dB)\n",
                set, rows.size(), 100.0 * double(errors) / double(words ? words : 1), errors, words, mid, 100 * lo,
                100 * hi, *qmin, *qmax, *qmax - *qmin);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <root> [--markdown] [--set checklist|callouts] [NAME ...]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    bool markdown = false;
    const char* set = nullptr;
    std::vector<std::string> only;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--markdown")
            markdown = true;
        else if (std::string(argv[i]) == "--set" && i + 1 < argc)
            set = std::string(argv[++i]) == "callouts" ? assets::kRadalt : assets::kChecklist;
        else
            only.push_back(argv[i]);
    }
    try {
        Recogniser recogniser(POCKETSPHINX_MODEL_DIR);
        // Keyed by string, so rows are grouped by the folder's text and not by pointer.
        std::map<std::string, std::vector<Row>> sets;
        if (markdown) {
            std::printf("| Clip | Said | Heard | WER | wpm | syll/min | loudness dB | peak dB |\n");
            std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
        } else {
            std::printf("%-15s %6s %5s %5s %6s %6s  %s\n", "clip", "WER%", "wpm", "spm", "dB", "peak", "said / heard");
        }
        for (const auto& c : assets::Clips()) {
            if (c.sound != assets::Sound::kSpeech) continue;
            if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
            if (set && std::string(c.dir) != set) continue;
            const fs::path path = root / c.dir / (std::string(c.name) + ".wav");
            // The recogniser gets the resampled clip, while level is measured on the samples as
            // shipped. The errors and syllables start blank because they are filled in just below.
            Row row{&c, recogniser.hear(ForRecogniser(path)), {}, assets::MeasureSpeech(ReadSamples(path, c), c.rate), 0};
            const auto said = assets::PlainWords(c.words);
            row.errors = assets::CountWordErrors(said, assets::PlainWords(row.heard));
            row.syllables = recogniser.syllables(said);
            if (markdown) {
                std::printf("| %s | %s | %s | %.0f %% | %.0f | %.0f | %.1f | %.1f |\n", c.name,
                            c.sample_bytes > 200000 ? "(the before-start read)" : c.words,
                            c.sample_bytes > 200000 ? "…" : row.heard.c_str(), 100 * row.errors.rate(), row.wpm(), row.spm(),
                            row.level.loudness_db, row.level.peak_db);
            } else {
                std::printf("%-15s %6.0f %5.0f %5.0f %6.1f %6.1f  %s\n%44s%s\n", c.name, 100 * row.errors.rate(), row.wpm(),
                            row.spm(), row.level.loudness_db, row.level.peak_db, c.words, "", row.heard.c_str());
            }
            sets[c.dir].push_back(row);
        }
        if (!markdown) std::printf("\n");
        // A set that was filtered out is created empty by this lookup, and Summarise then prints
        // nothing for it.
        Summarise("checklist", sets[assets::kChecklist], markdown);
        Summarise("callouts", sets[assets::kRadalt], markdown);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "intelligibility: %s\n", e.what());
        return 1;
    }
    return 0;
}
