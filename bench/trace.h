// The trace of a run: one JSON object per line. The first line describes the run; each
// following line is one update: its time and phase, the clicks and key events of that
// update, the clips started and stopped, and per gauge its needle values, icon states
// with hide bits, and string texts.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host_types.h"

namespace bench {

// A JSON string literal of `text`, with quotes.
std::string JsonString(std::string_view text);
// A JSON string literal of UTF-8 `text` (phase names, labels): its characters as they are;
// a byte that is not part of a UTF-8 sequence is escaped as JsonString does.
std::string JsonText(std::string_view text);
// A number as the trace writes it: up to 9 significant digits, never NaN or an infinity
// (those are written as the strings "nan", "inf" and "-inf"). Inline, so that the scenario
// reader's warnings use it without the trace.
inline std::string JsonNumber(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  if (value == 0) return "0";  // no negative zero
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

struct TraceClick {
  int x = 0, y = 0;
  std::string gauge;  // empty when no gauge is there
  int area = 0;       // 1-based child rectangle, 0 when none was hit
  // What the click did, for those who watch the run; the trace line leaves them out, as
  // the update's keys list holds what was sent.
  bool handler = false;         // the area's handler ran
  std::vector<uint32_t> keys;   // key events sent for the click, by the host or the handler
};

struct TraceClip {
  std::string gauge;  // the gauge that loaded the clip, when known
  std::string clip;   // resource name
  bool started = false;  // else stopped: ran to its end or was cut off
  bool cut_off = false;
};

struct TraceUpdate {
  uint64_t update = 0;
  double time = 0;
  std::string phase;
  std::vector<TraceClick> clicks;
  std::vector<KeyEvent> keys;
  std::vector<TraceClip> clips;
};

// The name each gauge goes by in a trace: its own, unless another of `gauges` has the same
// one (two builds of one gauge side by side); then "NAME@FILE", with "#2", "#3"... after the
// later ones should the files' names agree too. A trace's keys never repeat.
std::vector<std::string> TraceNames(const std::vector<const GaugeInstance*>& gauges);

// The line for one update; gauges in the order given, under `names` (see TraceNames).
std::string TraceLine(const TraceUpdate& update, const std::vector<const GaugeInstance*>& gauges,
                      const std::vector<std::string>& names);

// The first difference between two traces, or an empty string when they agree.
// Names the line, the update and time, the field (as a path such as
// gauges.QZN_turb_temp.needles[0]) and both values.
std::string FirstTraceDifference(const std::vector<std::string>& reference,
                                 const std::vector<std::string>& actual);

// The path of the JSON field that holds byte `position` of `line`.
std::string JsonPathAt(std::string_view line, size_t position);

// Every scalar of a JSON line with its path ("gauges.A.needles[1]", "\"text\"" or "12.5"),
// in order; empty when the line is not JSON.
std::optional<std::vector<std::pair<std::string, std::string>>> FlattenJson(std::string_view line);

// Compares a run's trace with a reference one line at a time, as the run makes them, and
// sums up every difference by kind (run header, times, phases, clicks, key events,
// callouts, clips, values, texts) with when they happen. Keeps no more than a line of each.
class TraceComparison {
 public:
  void Add(std::string_view reference, std::string_view actual);
  // Lines only one side has.
  void AddReferenceOnly(std::string_view reference);
  void AddActualOnly(std::string_view actual);

  bool differs() const { return differing_lines_ > 0 || reference_only_ > 0 || actual_only_ > 0; }
  uint64_t differing_lines() const { return differing_lines_; }
  // One line per kind that differs, then the lines only one side has; empty when equal.
  std::string Summary() const;

 private:
  struct Kind {
    uint64_t lines = 0;
    std::string first_time, last_time;
    std::string example;  // the first difference: line, field and both values
  };
  std::map<int, Kind> kinds_;  // by rank in the summary
  uint64_t lines_ = 0;
  uint64_t differing_lines_ = 0;
  uint64_t reference_only_ = 0, actual_only_ = 0;
  std::string first_only_time_;
};

}  // namespace bench
