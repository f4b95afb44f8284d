// Scenarios: what happens to a panel over simulated time, written as a small text file.
//
//   # comment
//   rate 18                       updates per second (default 18)
//   end 240                       seconds to run (default: one second after the last event)
//   seed 7                        written into the trace; runs use no randomness at all, so
//                                 the same scenario and modules give the same run every time
//   scale 2                       the frames' zoom (default 1); a window's recording keeps its own
//   define altitude 0x49          a name for a variable token, usable wherever a token is;
//                                 the bench's own names (bench/variables.h) need none
//   replay flight.csv             a recorded series of variables (relative to this file)
//   at 0    set altitude 0        a step: the variable takes the value at that time
//   at 10   ramp altitude 0 300 over 60     a straight line from 0 to 300 over 60 s
//   at 70   hold altitude 300 for 20        kept at 300 each update for 20 s
//   at 12.5 click 430 250         a click at panel pixels
//   at 0    phase "Engine start"  a label for what follows, shown on frames and in the trace
//   at 30   frame "After start"   a picture of the panel after that update
//
// Values and times are decimal or 0x hexadecimal numbers, or products such as 650*16384.
// Each update at time t (update k of a run at rate r has t = k / r, a simulated clock)
// first applies every event due by t in time order (file order among equal times), then the
// replayed series, then running ramps, then holds, and then steps the panel once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/source_text.h"

namespace bench {

inline constexpr double kDefaultRate = 18.0;
inline constexpr double kLongestRun = 24 * 3600.0;
inline constexpr size_t kLongestLabel = 200;  // bytes of a phase name or frame label
inline constexpr double kLowestRate = 1;
inline constexpr double kHighestRate = 1000;
inline constexpr int kLargestScale = 8;  // of a scenario's frames, as of --scale

enum class EventKind { kSet, kRamp, kHold, kClick, kPhase, kFrame };

struct ScenarioEvent {
  double time = 0;
  EventKind kind = EventKind::kSet;
  uint32_t token = 0;
  double value = 0;      // set, hold; ramp start
  double to = 0;         // ramp end value
  double duration = 0;   // ramp, hold
  int x = 0, y = 0;      // click
  std::string text;      // phase name, frame label
  int line = 0, column = 0;  // where its time was written
};

// A recorded time series: rows of a time and one value per token, times strictly rising.
//   time,0x49,altitude      header: "time", then tokens or names the scenario defines
//   0,0,0
//   0.5,12.5,12.5
// The point `fraction` (0..1) of the way from `from` to `to`. Where the distance between
// them overflows (1e308 to -1e308) each end is weighted instead, so the midpoint is 0.
double Interpolate(double from, double to, double fraction);

// Between rows values follow a straight line; before the first row they take the first
// row's values and after the last the last row's.
struct Series {
  std::string file;
  std::vector<uint32_t> tokens;
  std::vector<double> times;
  std::vector<std::vector<double>> rows;
  // The series' values at time t, one per token.
  std::vector<double> At(double t) const;
};

// The series a scenario replays: its path (relative ones resolved against the scenario's
// folder) and where the scenario names it.
struct ReplaySource {
  std::string path;
  int line = 0, column = 0;
};

struct Scenario {
  std::string file;
  double rate = kDefaultRate;
  double end = -1;  // negative: one second after the last event
  uint64_t seed = 0;
  int scale = 0;  // the frames' zoom over panel pixels; 0: not given (the command's, else 1)
  std::map<std::string, uint32_t> names;
  std::vector<ScenarioEvent> events;  // sorted by time, file order among equal times
  std::optional<ReplaySource> replay_file;
  std::optional<Series> replay;  // read by LoadReplay
  // What runs but may not be meant: a value beyond its variable's range, by line.
  std::vector<SourceError> warnings;


  double EndTime() const;
};

// The update at which an event at `time` seconds takes effect, at `rate` updates a second:
// the first update at or after it. A run and the window's recording both place events by
// it, so a recording replays as it was flown.
uint64_t UpdateAt(double time, double rate);

// Parses scenario text; touches no file (a replayed series is only named, in replay_file).
// On error returns empty and fills `error` with file, line and column; nothing should run.
std::optional<Scenario> ParseScenario(std::string_view text, const std::string& file_name,
                                      SourceError* error);
// Reads and parses the series the scenario names, if any; an error names the scenario line.
bool LoadReplay(Scenario& scenario, SourceError* error);
// Reads a scenario file and its series.
std::optional<Scenario> LoadScenarioFile(const std::string& path, SourceError* error);

// Parses a CSV series; `names` resolves named columns (as in a scenario, the table's names
// too). The first value of each column beyond its variable's range adds to `warnings`.
std::optional<Series> ParseSeries(std::string_view text, const std::string& file_name,
                                  const std::map<std::string, uint32_t>& names,
                                  SourceError* error, std::vector<SourceError>* warnings = nullptr);

}  // namespace bench
