// What the panel window measures for --stats: the update rate, drawing's share of a core and
// the time from a click to its sound.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Seconds on the steady clock.
double Seconds();
// Seconds of CPU time on `clock` (CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID).
double CpuSeconds(clockid_t clock);

struct ViewStats {
  uint64_t updates_run = 0;
  double draw_cpu = 0;  // seconds of CPU spent drawing
  int draws = 0;

  uint64_t clips_started = 0;  // on the host's sound clock, heard or not
  bool device = false;         // a sound device played them
  uint64_t breaks = 0;   // times sound broke off for want of queued sound (AudioRing)
  uint64_t dropped = 0;  // frames of sound dropped to keep the device's queue short

  // The lines --stats prints for a window open `wall` seconds, using `cpu` seconds of the
  // process, drawn at `scale`, with the click-to-sound latencies heard.
  std::string Text(double wall, double cpu, int scale, std::vector<double> latencies_ms) const;
};

}  // namespace bench
