// Makes every voice clip of the table in clips.h.
//
//   make_clips <root> <scratch-dir> [options] [NAME ...]
//
// Speech comes from a speech synthesiser, one voice and one pace for each
// gauge's set, shaped with sox: trimmed of the silence around it, band-limited
// and resampled, levelled to one loudness, converted to the clip's sample
// format (dithered for 8 bits), then padded with silence to the exact sample
// count. A phrase that does not fit its slot at its set's pace (with 10 %
// to spare) stops the run: shorten its wording in clips.h, never cut it.
// The tune and the click are synthesised with sox.
//
// The options try another reading, for comparing voices (try_voices.sh):
// --checklist / --callouts VOICE[@SPEED], --level DB, --shaped-dither, and
// --set checklist|callouts to make one set only. --dir gauges/FOLDER/clips makes only
// the clips of that folder (none, when it has none).
#include "clips.h"
#include "riff_writer.h"
#include "speech_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using assets::ClipEntry;
using assets::Sound;

namespace {

fs::path g_scratch;
std::string g_how;  // how the last sound was fitted, for the log line

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void Run(const std::string& command) {
    if (std::system((command + " 2>>" + Quoted(g_scratch / "tools.log")).c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::size_t Raw16Samples(const fs::path& p) { return fs::file_size(p) / 2; }

// sox options for 16-bit signed mono raw audio at `rate`.
std::string Raw16(std::uint32_t rate) { return "-t raw -e signed-integer -b 16 -c 1 -r " + std::to_string(rate); }

// -R: repeatable (seeded) randomness, so regenerating gives the same bytes.
const std::string kSox = "sox -R -V1";

// Seconds of silence before the sound, and at least this much after it. Speech
// is trimmed to its first and last sound, so it needs little: the shortest
// callouts have no time to spare.
double LeadOf(const ClipEntry& c) { return c.sound == Sound::kSpeech ? 0.01 : 0.02; }
double TailOf(const ClipEntry& c) { return c.sound == Sound::kSpeech ? 0.015 : 0.02; }

std::size_t RoomForSound(const ClipEntry& c) {
    const auto total = assets::SamplesOf(c);
    const auto margin = std::size_t(std::lround((LeadOf(c) + TailOf(c)) * c.rate));
    if (total <= margin) throw std::runtime_error(std::string(c.name) + ": clip too short");
    return total - margin;
}

// A synthesiser and one of its voices, spoken at `speed` times its own pace.
std::string Synthesise(const std::string& voice, const fs::path& text, const fs::path& wav, double speed) {
    char s[32];
    if (voice == "espeak-ng") {
        std::snprintf(s, sizeof s, "%d", int(std::lround(175 * speed)));
        return "espeak-ng -v en-us -p 42 -s " + std::string(s) + " -f " + Quoted(text) + " -w " + Quoted(wav);
    }
    if (voice.rfind("flite:", 0) == 0) {
        std::snprintf(s, sizeof s, "%.4f", 1 / speed);
        return "flite -voice " + voice.substr(6) + " --setf duration_stretch=" + s + " -f " + Quoted(text) + " -o " + Quoted(wav);
    }
    if (voice == "festival:slt-hts") {
        // The HMM voice ignores Duration_Stretch; its engine takes a speed.
        std::snprintf(s, sizeof s, "%.4f", speed);
        return "text2wave -eval '(voice_cmu_us_slt_arctic_hts)' -eval '(set! hts_engine_params (append hts_engine_params "
               "(list (list \"-r\" " + std::string(s) + "))))' " + Quoted(text) + " -o " + Quoted(wav);
    }
    if (voice == "festival:kal" || voice == "festival:ked") {
        std::snprintf(s, sizeof s, "%.4f", 1 / speed);
        return "text2wave -eval '(voice_" + voice.substr(9) + "_diphone)' -eval \"(Parameter.set 'Duration_Stretch " + s +
               ")\" " + Quoted(text) + " -o " + Quoted(wav);
    }
    throw std::runtime_error("unknown voice " + voice);
}

// How a set of clips is spoken. One voice and one pace for the whole set, so
// the items sound like one reader; the level is the gated speech RMS every
// clip is brought to (speech_level.h).
struct Reading {
    std::string voice;
    double speed;     // times the voice's own pace
    double level_db;  // speech loudness, dB below full scale
};

// Chosen by the intelligibility report (README.md): the clearest voice of
// each kind, at the pace that fits every item without hurrying.
Reading g_checklist{"flite:rms", 1.2, -15};
Reading g_callouts{"flite:rms", 1.15, -15};
bool g_shaped_dither = false;
std::string g_set;  // only the clips of this folder, when set

const Reading& ReadingFor(const ClipEntry& c) { return std::string(c.dir) == assets::kChecklist ? g_checklist : g_callouts; }

// A clip may go this much faster than its set to fit; beyond that its wording
// is too long for its slot and must be shortened instead.
constexpr double kMostHurry = 1.10;

// Speech as 16-bit raw at the clip rate, no longer than `room` samples,
// levelled to the set's loudness.
fs::path Speak(const ClipEntry& c, std::size_t room) {
    const Reading& r = ReadingFor(c);
    const fs::path text = g_scratch / (std::string(c.name) + ".txt");
    const fs::path voice = g_scratch / (std::string(c.name) + "-voice.wav");
    const fs::path trimmed = g_scratch / (std::string(c.name) + "-trimmed.raw");
    const fs::path levelled = g_scratch / (std::string(c.name) + "-levelled.raw");
    {
        std::ofstream t(text);
        t << c.words << '\n';
    }
    double speed = r.speed;
    for (;;) {
        Run(Synthesise(r.voice, text, voice, speed));
        // Trim the silence at both ends and the rumble below the voice, then
        // resample: sox's rate band-limits to the new Nyquist frequency
        // before it decimates, so nothing folds back into the speech band.
        Run(kSox + " " + Quoted(voice) + " " + Raw16(c.rate) + " " + Quoted(trimmed) +
            " silence 1 0.01 0.2% reverse silence 1 0.01 0.2% reverse highpass 100 rate -v " + std::to_string(c.rate));
        const std::size_t n = Raw16Samples(trimmed);
        if (n <= room) break;
        if (speed >= r.speed * kMostHurry)
            throw std::runtime_error(std::string(c.name) + ": \"" + c.words + "\" does not fit at its set's pace; shorten its wording");
        speed = std::min(r.speed * kMostHurry, speed * double(n) / double(room) * 1.01);
    }
    char how[96];
    std::snprintf(how, sizeof how, "%s at %.2fx", r.voice.c_str(), speed);
    g_how = how;

    // Level: the same speech loudness for every clip; the limiter keeps the
    // few loud peaks within full scale instead of lowering the whole clip.
    std::vector<double> samples;
    {
        const auto bytes = ReadBytes(trimmed);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(std::int16_t(bytes[i] | bytes[i + 1] << 8) / 32768.0);
    }
    const double gain = r.level_db - assets::MeasureSpeech(samples, c.rate).loudness_db;
    char g[32];
    std::snprintf(g, sizeof g, "%.2f", gain);
    Run(kSox + " " + Raw16(c.rate) + " " + Quoted(trimmed) + " " + Raw16(c.rate) + " " + Quoted(levelled) + " gain -l " + g);
    g_how += std::string(", gain ") + g + " dB";
    return levelled;
}

// A gentle tune in C major: melody over a plucked bass, four beats a bar.
struct Note {
    int midi;      // 0 = rest
    double beats;
};

double Frequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

fs::path PlayTune(const ClipEntry& c, std::size_t room) {
    enum : int { G3 = 55, C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, A4 = 69, B4 = 71, C5 = 72 };
    enum : int { C2 = 36, F2 = 41, G2 = 43, A2 = 45, C3 = 48, D3 = 50, E3 = 52 };
    const std::vector<Note> phrase_a = {
        {C4, 1}, {E4, 1}, {G4, 1}, {E4, 1}, {F4, 1}, {A4, 1}, {G4, 2},
        {E4, 1}, {D4, 1}, {C4, 1}, {D4, 1}, {E4, 2}, {D4, 2},
        {C4, 1}, {E4, 1}, {G4, 1}, {C5, 1}, {B4, 1}, {A4, 1}, {G4, 2},
        {F4, 1}, {E4, 1}, {D4, 1}, {E4, 1}, {C4, 4}};
    const std::vector<Note> phrase_b = {
        {A4, 1}, {G4, 1}, {F4, 1}, {E4, 1}, {F4, 1}, {G4, 1}, {A4, 2},
        {G4, 1}, {F4, 1}, {E4, 1}, {D4, 1}, {E4, 1}, {F4, 1}, {G4, 2},
        {A4, 1}, {B4, 1}, {C5, 1}, {A4, 1}, {G4, 1}, {E4, 1}, {C4, 2},
        {D4, 1}, {E4, 1}, {F4, 1}, {D4, 1}, {G4, 4}};
    const std::vector<Note> coda = {{E4, 1}, {D4, 1}, {G3, 1}, {B4 - 12, 1}, {C4, 4}};
    // One bass root per half bar.
    const std::vector<int> bass_a = {C3, G2, F2, C3, C3, G2, G2, G2, C3, E3, F2, C3, G2, D3, C3, G2};
    const std::vector<int> bass_b = {F2, C3, F2, A2, C3, G2, C3, G2, F2, A2, C3, G2, G2, D3, G2, G2};
    const std::vector<int> bass_coda = {C3, G2, C2, C2};

    std::vector<Note> melody;
    std::vector<int> bass;
    for (const auto* part : {&phrase_a, &phrase_b, &phrase_a, &phrase_b, &phrase_a}) melody.insert(melody.end(), part->begin(), part->end());
    melody.insert(melody.end(), coda.begin(), coda.end());
    for (const auto* part : {&bass_a, &bass_b, &bass_a, &bass_b, &bass_a}) bass.insert(bass.end(), part->begin(), part->end());
    bass.insert(bass.end(), bass_coda.begin(), bass_coda.end());

    double beats = 0;
    for (const auto& n : melody) beats += n.beats;
    // Fit the whole tune, with a ring-out of two beats, into the room.
    const double beat = (double(room) / c.rate) / (beats + 2.0);

    auto render = [&](const std::string& track, const std::vector<Note>& notes, const char* gain) {
        std::string list;
        int k = 0;
        for (const auto& n : notes) {
            const double d = n.beats * beat + (&n == &notes.back() ? 2.0 * beat : 0.0);
            const fs::path file = g_scratch / (track + std::to_string(k++) + ".wav");
            char cmd[512];
            std::snprintf(cmd, sizeof cmd, "%s -n -r %u -b 16 -c 1 %s synth %.5f pluck %.3f fade q 0.004 %.5f %.5f gain %s",
                          kSox.c_str(), c.rate, Quoted(file).c_str(), d, Frequency(n.midi), d, d * 0.7, gain);
            Run(cmd);
            list += " " + Quoted(file);
        }
        const fs::path out = g_scratch / (track + ".wav");
        Run(kSox + list + " " + Quoted(out));
        return out;
    };
    std::vector<Note> bass_notes;
    for (int root : bass) bass_notes.push_back({root, 2});
    const fs::path tune_melody = render("melody", melody, "-9");
    const fs::path tune_bass = render("bass", bass_notes, "-13");
    const fs::path mixed = g_scratch / "tune.raw";
    const std::string seconds = std::to_string(double(room) / c.rate);
    Run(kSox + " -m " + Quoted(tune_melody) + " " + Quoted(tune_bass) + " " + Raw16(c.rate) + " " + Quoted(mixed) +
        " reverb 30 50 60 norm -3 trim 0 " + seconds + " fade q 0 " + seconds + " 1.5");
    return mixed;
}

fs::path MakeClick(const ClipEntry& c) {
    const fs::path tick = g_scratch / "click-tick.wav";
    const fs::path thump = g_scratch / "click-thump.wav";
    const fs::path out = g_scratch / "click.raw";
    Run(kSox + " -n -r " + std::to_string(c.rate) + " -b 16 -c 1 " + Quoted(tick) +
        " synth 0.012 whitenoise highpass 2500 fade q 0.0005 0.012 0.011 gain -3");
    Run(kSox + " -n -r " + std::to_string(c.rate) + " -b 16 -c 1 " + Quoted(thump) +
        " synth 0.035 sine 900 fade q 0.001 0.035 0.033 gain -8");
    Run(kSox + " -m " + Quoted(tick) + " " + Quoted(thump) + " " + Raw16(c.rate) + " " + Quoted(out) + " norm -2");
    return out;
}

// Converts 16-bit raw to the clip's sample format and pads it with silence:
// LeadOf(c) seconds in front, the rest behind, to exactly sample_bytes.
std::vector<std::uint8_t> Place(const ClipEntry& c, const fs::path& sound16, std::uint32_t& lead) {
    std::vector<std::uint8_t> body;
    std::uint8_t silence = 0;
    if (c.bits == 8) {
        const fs::path u8 = g_scratch / (std::string(c.name) + "-u8.raw");
        // Dithered, so the quiet ends of words fade into noise instead of
        // breaking into steps. Plain (triangular) dither: noise shaping made
        // no difference beyond the run-to-run spread of the intelligibility
        // report, and keeps the hiss out of the consonants' band. The padding
        // added below stays exact silence.
        const std::string dither = c.sound != Sound::kSpeech ? " -D" : "";
        const std::string effect = c.sound == Sound::kSpeech ? (g_shaped_dither ? " dither -s" : " dither") : "";
        Run(kSox + dither + " " + Raw16(c.rate) + " " + Quoted(sound16) + " -t raw -e unsigned-integer -b 8 -c 1 " + Quoted(u8) + effect);
        body = ReadBytes(u8);
        silence = 128;
    } else {
        body = ReadBytes(sound16);
    }
    lead = std::uint32_t(std::lround(LeadOf(c) * c.rate));
    if (c.sound == Sound::kClick) lead = 0;
    const std::size_t lead_bytes = std::size_t(lead) * (c.bits / 8u);
    if (lead_bytes + body.size() > c.sample_bytes) throw std::runtime_error(std::string(c.name) + ": sound too long");
    std::vector<std::uint8_t> out(c.sample_bytes, silence);
    std::copy(body.begin(), body.end(), out.begin() + std::ptrdiff_t(lead_bytes));
    return out;
}

std::string FirstSentence(const std::string& words) {
    const auto dot = words.find('.');
    return dot == std::string::npos ? words : words.substr(0, dot);
}

assets::InfoText InfoFor(const ClipEntry& c) {
    assets::InfoText info;
    const std::string words = c.words;
    info.fields.push_back({"INAM", words.size() > 60 ? FirstSentence(words) : words});
    info.fields.push_back({"ISFT", "make_clips"});
    info.filler_id = "ICMT";
    switch (c.sound) {
    case Sound::kSpeech:
        info.filler_text = words.size() > 60 ? words
                                             : std::string(c.page) + " checklist: " + words +
                                                   ". Synthetic voice (" + ReadingFor(c).voice +
                                                   "), levelled and fitted with sox.";
        break;
    case Sound::kTune:
        info.filler_text = "A little plucked melody in C major with a bass line, played when the " + std::string(c.page) +
                           " checklist is done. Synthesised note by note with sox, mixed with a touch of reverb.";
        break;
    case Sound::kClick:
        info.filler_text = "Key click.";
        break;
    }
    return info;
}

void Make(const fs::path& root, const ClipEntry& c) {
    const std::size_t room = RoomForSound(c);
    fs::path sound;
    switch (c.sound) {
    case Sound::kSpeech: sound = Speak(c, room); break;
    case Sound::kTune: sound = PlayTune(c, room); g_how = "sox synth"; break;
    case Sound::kClick: sound = MakeClick(c); g_how = "sox synth"; break;
    }
    std::uint32_t lead = 0;
    const auto samples = Place(c, sound, lead);
    const auto wave = assets::BuildWave(c, samples, InfoFor(c), lead);
    const fs::path out = root / c.dir / (std::string(c.name) + ".wav");
    fs::create_directories(out.parent_path());
    WriteBytes(out, wave);
    std::printf("wrote %s/%s.wav (%zu bytes, sound %.2f of %.2f s, %s)\n", c.dir, c.name, wave.size(),
                double(Raw16Samples(sound)) / c.rate, double(assets::SamplesOf(c)) / c.rate, g_how.c_str());
}

// "VOICE" or "VOICE@SPEED", for trying another reading of a set.
void OverrideReading(Reading& r, const std::string& arg) {
    const auto at = arg.find('@');
    r.voice = arg.substr(0, at);
    if (at != std::string::npos) r.speed = std::stod(arg.substr(at + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <root> <scratch-dir> [--checklist VOICE[@SPEED]] [--callouts VOICE[@SPEED]]\n"
                     "       [--level DB] [--shaped-dither] [--set checklist|callouts] [--dir FOLDER] [NAME ...]\n",
                     argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    g_scratch = argv[2];
    fs::create_directories(g_scratch);
    std::vector<std::string> only;
    try {
        for (int i = 3; i < argc; ++i) {
            const std::string a = argv[i];
            const bool has_value = i + 1 < argc;
            if (a == "--checklist" && has_value)
                OverrideReading(g_checklist, argv[++i]);
            else if (a == "--callouts" && has_value)
                OverrideReading(g_callouts, argv[++i]);
            else if (a == "--level" && has_value)
                g_checklist.level_db = g_callouts.level_db = std::stod(argv[++i]);
            else if (a == "--set" && has_value)
                g_set = std::string(argv[++i]) == "callouts" ? assets::kRadalt : assets::kChecklist;
            else if (a == "--dir" && has_value)
                g_set = argv[++i];
            else if (a == "--shaped-dither")
                g_shaped_dither = true;
            else
                only.push_back(a);
        }
        for (const auto& c : assets::Clips()) {
            if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
            if (!g_set.empty() && c.dir != g_set) continue;
            Make(root, c);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_clips: %s\n(see %s)\n", e.what(), (g_scratch / "tools.log").c_str());
        return 1;
    }
    return 0;
}
