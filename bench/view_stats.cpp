/*
 * Reads the steady and CPU clocks as seconds and turns the counters held in ViewStats into the
 * report for --stats. The clock functions give readings whose differences can serve as the wall
 * and CPU times that Text divides. Text changes no member: it builds a line of rates, one line on
 * click latency and, with a device, a line on the sound's breaks and drops.
 */
#include "bench/view_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

double Seconds() {
  using namespace std::chrono;
  // The clock's epoch is arbitrary, so only the difference of two readings means anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

std::string ViewStats::Text(double wall, double cpu, int scale,
                            std::vector<double> latencies) const {
  char line[256];
  // CPU over wall time is a share of one core, so a process busy on two cores shows 200%. With no
  // draws the time for each prints as 0 instead of dividing by zero.
  std::snprintf(line, sizeof line,
                "stats: %llu updates in %.1f s (%.2f/s) at zoom %d%%; drawing %.1f%% of one core "
                "(%d draws, %.2f ms each); whole process %.1f%%\n",
                static_cast<unsigned long long>(updates_run), wall, updates_run / wall, 100 * scale,
                100 * draw_cpu / wall, draws, draws ? 1000 * draw_cpu / draws : 0.0,
                100 * cpu / wall);
  std::string text = line;
  if (!latencies.empty()) {
    // Sorts this function's own copy. The median is the element at size / 2: of 4 clicks, the
    // third smallest.
    std::sort(latencies.begin(), latencies.end());
    std::snprintf(line, sizeof line,
                  "stats: click to sound over %zu clicks: median %.0f ms, max %.0f ms\n",
                  latencies.size(), latencies[latencies.size() / 2], latencies.back());
    text += line;
  } else if (!device) {
    // The clips ran on the host's clock all the same; only the time to hear them is missing.
    std::snprintf(line, sizeof line,
                  "stats: click to sound: not measured; %llu clips started, but no sound "
                  "device played them\n",
                  static_cast<unsigned long long>(clips_started));
    text += line;
  } else if (clips_started == 0) {
    text += "stats: click to sound: no clip started\n";
  } else {
    std::snprintf(line, sizeof line,
                  "stats: click to sound: no click started a clip (%llu started without one, "
                  "or at another speed than 1x)\n",
                  static_cast<unsigned long long>(clips_started));
    text += line;
  }
  if (device) {
    // Either leaves what was heard short of the mix, clicks' sounds included.
    std::snprintf(line, sizeof line,
                  "stats: sound: broke off %llu times, %llu frames of it dropped to keep up\n",
                  static_cast<unsigned long long>(breaks), static_cast<unsigned long long>(dropped));
    text += line;
  }
  return text;
}

}  // namespace bench
