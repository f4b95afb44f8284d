// The trace of a run: one JSON object per line. The first line describes the run; each
// following line is one update: its time and phase, the clicks and key events of that
// update, the clips started and stopped, and per gauge its needle values, icon states
// with hide bits, and string texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host_types.h"

namespace bench {

// A JSON string literal of `text`, with quotes.
std::string JsonString(std::string_view text);
// A number as the trace writes it: up to 9 significant digits, never NaN or an infinity
// (those are written as the strings "nan", "inf" and "-inf").
std::string JsonNumber(double value);

struct TraceClick {
  int x = 0, y = 0;
  std::string gauge;  // empty when no gauge is there
  int area = 0;       // 1-based child rectangle, 0 when none was hit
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

// The line for one update; gauges in the order given.
std::string TraceLine(const TraceUpdate& update, const std::vector<const GaugeInstance*>& gauges);

// The first difference between two traces, or an empty string when they agree.
// Names the line, the update and time, the field (as a path such as
// gauges.QZN_turb_temp.needles[0]) and both values.
std::string FirstTraceDifference(const std::vector<std::string>& reference,
                                 const std::vector<std::string>& actual);

// The path of the JSON field that holds byte `position` of `line`.
std::string JsonPathAt(std::string_view line, size_t position);

}  // namespace bench
