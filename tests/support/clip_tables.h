// The voice clips the two speaking gauges carry, as tables the tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench::testing {

struct ClipRow {
  const char* name;
  uint32_t resource_bytes;
  uint32_t sample_bytes;
  uint32_t samples_per_second;
  uint16_t bits;
};

// The checklist's 39 clips, in load order: PCM, one channel, 8 bits.
constexpr ClipRow kChecklistClipRows[] = {
    {"CLICK", 2476, 2432, 22255, 8},
    {"B4START", 12404, 12160, 11025, 8},
    {"B4START1", 719076, 718500, 11025, 8},
    {"CLRSTART", 15560, 15343, 11025, 8},
    {"DOORS", 17464, 17247, 11025, 8},
    {"PACKOFF", 23768, 23551, 11025, 8},
    {"SRTPRESS", 25944, 25727, 11025, 8},
    {"ANTILITE", 21336, 21119, 11025, 8},
    {"AFTERSTR", 15032, 14815, 11025, 8},
    {"ELECTGEN", 22648, 22431, 11025, 8},
    {"PITOTHT", 19288, 19071, 11025, 8},
    {"ANTI_ICE", 29560, 29343, 11025, 8},
    {"ACPRESSR", 39064, 38847, 11025, 8},
    {"ISOLVLV", 22616, 22399, 11025, 8},
    {"APUREQD", 23544, 23327, 11025, 8},
    {"STRTLVRS", 24664, 24447, 11025, 8},
    {"B4TKOFF", 15928, 15711, 11025, 8},
    {"RECALL_CHK", 21848, 21631, 11025, 8},
    {"FLTCNTRLS", 22168, 21951, 11025, 8},
    {"FLAPS_SET", 33432, 33215, 11025, 8},
    {"STABTRIM", 28920, 28703, 11025, 8},
    {"CABDOOR", 22424, 22207, 11025, 8},
    {"TKOFFBRF", 26840, 26623, 11025, 8},
    {"CLRTKOFF", 18776, 18559, 11025, 8},
    {"ENG_START_SW", 29752, 29535, 11025, 8},
    {"TRNSPNDR", 22872, 22655, 11025, 8},
    {"AFTER_TKOFF", 17912, 17695, 11025, 8},
    {"AC_PRESSR_SET", 37208, 36991, 11025, 8},
    {"ENG_STRT_OFF", 24984, 24767, 11025, 8},
    {"GEAR_UP_OFF", 24280, 24063, 11025, 8},
    {"FLAPS_UP_LTOFF", 27032, 26815, 11025, 8},
    {"DSNTAPP_CL", 20632, 20415, 11025, 8},
    {"ALTM_X_CHKD", 38232, 38015, 11025, 8},
    {"N1_SPD_BUGS", 38050, 37834, 11025, 8},
    {"LNDG_CL", 13240, 13023, 11025, 8},
    {"SPD_BRAKES", 32984, 32767, 11025, 8},
    {"GEAR_3GRN", 30136, 29919, 11025, 8},
    {"SHUTDOWN", 15800, 15583, 11025, 8},
    {"SHUT_DOWN_SNG", 625218, 624922, 11025, 8},
};

// The callout unit's 8 clips: PCM, one channel, 16 bits, US English resources.
constexpr ClipRow kCalloutClipRows[] = {
    {"CALL_1000", 27276, 27232, 11025, 16},
    {"CALL_500", 37200, 37156, 11025, 16},
    {"CALL_100", 15602, 15558, 11025, 16},
    {"CALL_50", 10384, 10340, 11025, 16},
    {"CALL_40", 9084, 9040, 11025, 16},
    {"CALL_30", 8692, 8648, 11025, 16},
    {"CALL_20", 10122, 10078, 11025, 16},
    {"CALL_10", 10238, 10194, 11025, 16},
};

// The names of a clip table, in its order.
template <size_t kRows>
std::vector<std::string> ClipNames(const ClipRow (&rows)[kRows]) {
  std::vector<std::string> names;
  for (const ClipRow& row : rows) names.push_back(row.name);
  return names;
}

}  // namespace bench::testing
