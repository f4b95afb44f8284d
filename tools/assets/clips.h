// Every voice clip the two speaking gauges embed, in one table.
//
// Sizes are exact: "sample bytes" is the length of the "data" chunk and
// "resource bytes" the length of the whole RIFF file. The generator fits the
// sound into the samples and the LIST/INFO text into what is left.
#pragma once

#include <cstdint>
#include <span>

namespace assets {

// Tells the generator how a clip's sound is made. The checks read the finished file the same way
// for all three kinds, so a kind changes neither the sizes nor the limits a clip has to meet.
enum class Sound {
    // For this kind `words` is the actual script, so changing the text changes how long the speech
    // runs, while `sample_bytes` stays fixed. Longer wording has to fit into the same samples and
    // still leave the last 10 ms silent.
    kSpeech,  // a speech synthesiser speaks `words` (make_clips.cpp chooses the voice)
    // Used by one row, SHUT_DOWN_SNG, whose `words` only describe the sound. At 624922 one-byte
    // samples and 11025 a second it lasts about 56.7 seconds.
    kTune,    // a melody synthesised with sox
    // Used by the CLICK row alone, whose 2432 samples at 22255 a second last about 0.11 seconds.
    // Here too `words` is a description, not a script.
    kClick,   // a short synthesised key click
};

// One row of kClips. The rows are initialised by position, so adding, removing or reordering a
// field means changing each row to match; swapping two neighbouring integer fields would still
// compile. The pointers refer to string literals or the constants below, which live as long as the
// program, so entries can be copied freely and nothing has to be released.
struct ClipEntry {
    // CheckClips gathers the distinct folders and reports whatever it finds in them that no row
    // names, so these folders can hold nothing but the table's clips. After a row is renamed or
    // removed, its old file has to be deleted too.
    const char* dir;        // output folder below the repository root
    // The file is dir/name.wav, so a name must be unique within its folder: two rows with the same
    // pair would describe one file. The check compares paths as plain strings, so upper and lower
    // case must match the file on disk.
    const char* name;       // resource name and file stem
    Sound sound;
    // No check compares the text with the recording. After an edit here, a stale clip of the right
    // size would still pass until it is generated again.
    const char* words;      // what is spoken (or what the sound is)
    // Empty for the radio altimeter calls, which have no INFO text to put it in.
    const char* page;       // checklist page the clip belongs to, for the INFO comment
    // Sets the playing time together with the sample count, and the length of the tail that must
    // be silent: rate / 100 samples, which is 110 at 11025 and 222 at 22255. A clip has to be
    // longer than that tail, since the check subtracts it from an unsigned count.
    std::uint32_t rate;     // samples per second
    // Decides what silence looks like: 128 in unsigned 8-bit samples, 0 in signed 16-bit ones.
    // CheckClip compares this with the two bytes at offset 14 of the format data, the same place
    // whether that data is 16 or 18 bytes long.
    std::uint16_t bits;     // 8 (unsigned) or 16 (signed)
    // Leaves out the pad byte that RIFF puts after a chunk of odd length, so odd values such as
    // 15343 are fine for 8-bit clips. A 16-bit clip needs an even value, or its last sample would
    // be half there.
    std::uint32_t sample_bytes;
    // The fixed parts are 12 bytes of RIFF header, 8 + fmt_size for the format, 12 for a fact
    // chunk, 8 for the data header, then the samples and their pad byte. CLICK has no extras, so
    // 12 + 24 + 8 + 2432 gives exactly 2476. CLRSTART needs 12 + 24 + 8 + 15343 + 1 = 15388 of its
    // 15560, which leaves 172 bytes for its LIST and cue chunks. Changing any of the other sizes
    // means working this one out again.
    std::uint32_t resource_bytes;
    // Only B4START1 uses 18; the two extra bytes count towards its resource size.
    std::uint16_t fmt_size;  // 16, or 18 with cbSize = 0
    // Adds 12 bytes: an 8-byte chunk header and a 4-byte sample count. Set for B4START and
    // B4START1 only.
    bool fact;               // "fact" chunk between "fmt " and "data"
    // When false, nothing follows the samples to take up slack, so resource_bytes must equal the
    // fixed parts plus the samples exactly.
    bool list_cue;           // trailing "LIST" (INFO) and "cue " chunks
};

// Relative to the repository root and without a leading slash: the check joins it as root / dir,
// and std::filesystem drops the left side when the right one is absolute.
inline constexpr const char* kChecklist = "gauges/checklist/clips";
// Holds the eight height calls, the table's only 16-bit clips. They carry neither fact nor LIST
// and cue chunks, so each file is its samples plus 44 bytes.
inline constexpr const char* kRadalt = "gauges/radalt/clips";

// The long before-start read on page 1, item 2.
inline constexpr const char* kBeforeStartItems =
    "Before start checklist, items. "
    "Flight deck preparation, completed. "
    "Gear pins, removed, three on board. "
    "Oxygen, tested, one hundred percent. "
    "Navigation transfer and display switches, normal and auto. "
    "Window heat, on. "
    "Pressurisation mode selector, auto. "
    "Flight instruments, heading and altimeters set, cross-checked. "
    "Parking brake, set. "
    "Engine start levers, cut off. "
    "Stabiliser trim cut out switches, normal. "
    "Cockpit voice recorder, tested. "
    "Fuel, quantity checked, pumps on. "
    "Passenger signs, on. "
    "Hydraulic pumps, on, pressure normal. "
    "Emergency exit lights, armed. "
    "Flight management computer, programmed and checked. "
    "Radios and navigation aids, set for departure. "
    "Trim, zero zero, and set. "
    "Take off speeds, bugs set. "
    "Beacon, on. "
    "Doors, closed and armed. "
    "Before start checklist, complete.";

// clang-format off
inline constexpr ClipEntry kClips[] = {
//   dir         name              sound          words                                            page                    rate   bits  sample  resource fmt  fact   list/cue
    {kChecklist, "CLICK",          Sound::kClick,  "Key click",                                      "every key",           22255, 8,    2432,   2476,    16, false, false},
    {kChecklist, "B4START",        Sound::kSpeech, "Before start",                                   "Before Start",        11025, 8,   12160,  12404,    16, true,  true},
    {kChecklist, "B4START1",       Sound::kSpeech, kBeforeStartItems,                                "Before Start",        11025, 8,  718500, 719076,    18, true,  true},
    {kChecklist, "CLRSTART",       Sound::kSpeech, "Cleared for start checklist",                    "Cleared for Start",   11025, 8,   15343,  15560,    16, false, true},
    {kChecklist, "DOORS",          Sound::kSpeech, "Doors, closed",                                  "Cleared for Start",   11025, 8,   17247,  17464,    16, false, true},
    {kChecklist, "PACKOFF",        Sound::kSpeech, "Air conditioning packs, off",                    "Cleared for Start",   11025, 8,   23551,  23768,    16, false, true},
    {kChecklist, "SRTPRESS",       Sound::kSpeech, "Start pressure, checked",                        "Cleared for Start",   11025, 8,   25727,  25944,    16, false, true},
    {kChecklist, "ANTILITE",       Sound::kSpeech, "Anti-collision light, on",                       "Cleared for Start",   11025, 8,   21119,  21336,    16, false, true},
    {kChecklist, "AFTERSTR",       Sound::kSpeech, "After start checklist",                          "After Start",         11025, 8,   14815,  15032,    16, false, true},
    {kChecklist, "ELECTGEN",       Sound::kSpeech, "Electrical generators, on",                      "After Start",         11025, 8,   22431,  22648,    16, false, true},
    {kChecklist, "PITOTHT",        Sound::kSpeech, "Pitot heat, on",                                 "After Start",         11025, 8,   19071,  19288,    16, false, true},
    {kChecklist, "ANTI_ICE",       Sound::kSpeech, "Anti-ice, as required",                          "After Start",         11025, 8,   29343,  29560,    16, false, true},
    {kChecklist, "ACPRESSR",       Sound::kSpeech, "Air conditioning and pressurisation, auto",      "After Start",         11025, 8,   38847,  39064,    16, false, true},
    {kChecklist, "ISOLVLV",        Sound::kSpeech, "Isolation valve, auto",                          "After Start",         11025, 8,   22399,  22616,    16, false, true},
    {kChecklist, "APUREQD",        Sound::kSpeech, "A P U, as required",                             "After Start",         11025, 8,   23327,  23544,    16, false, true},
    {kChecklist, "STRTLVRS",       Sound::kSpeech, "Start levers, idle detent",                      "After Start",         11025, 8,   24447,  24664,    16, false, true},
    {kChecklist, "B4TKOFF",        Sound::kSpeech, "Before take off checklist",                      "Before Take Off",     11025, 8,   15711,  15928,    16, false, true},
    {kChecklist, "RECALL_CHK",     Sound::kSpeech, "Recall, checked",                                "Before Take Off",     11025, 8,   21631,  21848,    16, false, true},
    {kChecklist, "FLTCNTRLS",      Sound::kSpeech, "Flight controls, checked",                       "Before Take Off",     11025, 8,   21951,  22168,    16, false, true},
    {kChecklist, "FLAPS_SET",      Sound::kSpeech, "Flaps, set, green light",                        "Before Take Off",     11025, 8,   33215,  33432,    16, false, true},
    {kChecklist, "STABTRIM",       Sound::kSpeech, "Stabiliser trim, set for take off",              "Before Take Off",     11025, 8,   28703,  28920,    16, false, true},
    {kChecklist, "CABDOOR",        Sound::kSpeech, "Cabin door, locked",                             "Before Take Off",     11025, 8,   22207,  22424,    16, false, true},
    {kChecklist, "TKOFFBRF",       Sound::kSpeech, "Take off briefing, completed",                   "Before Take Off",     11025, 8,   26623,  26840,    16, false, true},
    {kChecklist, "CLRTKOFF",       Sound::kSpeech, "Cleared for take off checklist",                 "Cleared for Take Off",11025, 8,   18559,  18776,    16, false, true},
    {kChecklist, "ENG_START_SW",   Sound::kSpeech, "Engine start switches, on",                      "Cleared for Take Off",11025, 8,   29535,  29752,    16, false, true},
    {kChecklist, "TRNSPNDR",       Sound::kSpeech, "Transponder, on",                                "Cleared for Take Off",11025, 8,   22655,  22872,    16, false, true},
    {kChecklist, "AFTER_TKOFF",    Sound::kSpeech, "After take off checklist",                       "After Take Off",      11025, 8,   17695,  17912,    16, false, true},
    {kChecklist, "AC_PRESSR_SET",  Sound::kSpeech, "Air conditioning and pressurisation, set",       "After Take Off",      11025, 8,   36991,  37208,    16, false, true},
    {kChecklist, "ENG_STRT_OFF",   Sound::kSpeech, "Engine start switches, off",                     "After Take Off",      11025, 8,   24767,  24984,    16, false, true},
    {kChecklist, "GEAR_UP_OFF",    Sound::kSpeech, "Landing gear, up and off",                       "After Take Off",      11025, 8,   24063,  24280,    16, false, true},
    {kChecklist, "FLAPS_UP_LTOFF", Sound::kSpeech, "Flaps, up, no lights",                           "After Take Off",      11025, 8,   26815,  27032,    16, false, true},
    {kChecklist, "DSNTAPP_CL",     Sound::kSpeech, "Descent approach checklist",                     "Descent-Approach",    11025, 8,   20415,  20632,    16, false, true},
    {kChecklist, "ALTM_X_CHKD",    Sound::kSpeech, "Altimeters, set and cross-checked",              "Descent-Approach",    11025, 8,   38015,  38232,    16, false, true},
    {kChecklist, "N1_SPD_BUGS",    Sound::kSpeech, "N one and speed bugs, set",                      "Descent-Approach",    11025, 8,   37834,  38050,    16, false, true},
    {kChecklist, "LNDG_CL",        Sound::kSpeech, "Landing checklist",                              "Landing",             11025, 8,   13023,  13240,    16, false, true},
    {kChecklist, "SPD_BRAKES",     Sound::kSpeech, "Speed brakes, armed, green light",               "Landing",             11025, 8,   32767,  32984,    16, false, true},
    {kChecklist, "GEAR_3GRN",      Sound::kSpeech, "Gear down, three green",                         "Landing",             11025, 8,   29919,  30136,    16, false, true},
    {kChecklist, "SHUTDOWN",       Sound::kSpeech, "Shutdown checklist",                             "Shutdown",            11025, 8,   15583,  15800,    16, false, true},
    {kChecklist, "SHUT_DOWN_SNG",  Sound::kTune,   "Shutdown tune",                                  "Shutdown",            11025, 8,  624922, 625218,    16, false, true},

    {kRadalt,    "CALL_1000",      Sound::kSpeech, "one thousand",                                   "",                    11025, 16,  27232,  27276,    16, false, false},
    {kRadalt,    "CALL_500",       Sound::kSpeech, "five hundred",                                   "",                    11025, 16,  37156,  37200,    16, false, false},
    {kRadalt,    "CALL_100",       Sound::kSpeech, "one hundred",                                    "",                    11025, 16,  15558,  15602,    16, false, false},
    {kRadalt,    "CALL_50",        Sound::kSpeech, "fifty",                                          "",                    11025, 16,  10340,  10384,    16, false, false},
    {kRadalt,    "CALL_40",        Sound::kSpeech, "forty",                                          "",                    11025, 16,   9040,   9084,    16, false, false},
    {kRadalt,    "CALL_30",        Sound::kSpeech, "thirty",                                         "",                    11025, 16,   8648,   8692,    16, false, false},
    {kRadalt,    "CALL_20",        Sound::kSpeech, "twenty",                                         "",                    11025, 16,  10078,  10122,    16, false, false},
    {kRadalt,    "CALL_10",        Sound::kSpeech, "ten",                                            "",                    11025, 16,  10194,  10238,    16, false, false},
};
// clang-format on

inline constexpr std::span<const ClipEntry> Clips() { return kClips; }

// Divides the data length by the bytes in one sample: CALL_1000 has 27232 / 2 = 13616 samples,
// CLICK 2432 / 1 = 2432. It counts one channel and needs `bits` to be at least 8, since a smaller
// value would make the divisor zero. CheckClip uses the result as its loop bound only after
// matching the file's own length and bit depth to the table.
inline constexpr std::uint32_t SamplesOf(const ClipEntry& c) { return c.sample_bytes / (c.bits / 8u); }

}  // namespace assets
