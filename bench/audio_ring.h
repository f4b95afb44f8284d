// What the panel window's audio device plays: mixed sound queued by the window, taken by
// SDL's audio thread, with the clicks waiting to be heard for the click-to-sound latency.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace bench {

struct AudioRing {
  static constexpr size_t kQueuedChunks = 4;  // updates' worth of sound the queue may hold

  std::mutex lock;
  std::deque<float> queued;
  uint64_t consumed = 0;  // stream frames taken by the device (or dropped)
  uint64_t pushed = 0;
  double device_seconds = 0;
  // A click waiting to be heard: the stream frame of its clip and the click's tick.
  std::vector<std::pair<uint64_t, uint32_t>> markers;
  std::vector<double> latencies_ms;
  // Where what the device played left the mix, audibly: times it ran out of queued sound
  // in the middle of a sound (it played silence until more came), and frames holding sound
  // that were dropped so the queue would not grow into a delay. Both happen when the window
  // cannot keep up with the device; running out in a silence is not counted.
  uint64_t breaks = 0;
  uint64_t dropped = 0;
  float last = 0;  // the last sample the device took

  static void Callback(void* self, Uint8* stream, int bytes);
  void Fill(float* out, size_t frames);
  // Queues a chunk; returns the stream frame its first sample takes.
  // `slack`: how much more the queue may hold this time (an update run early for a click).
  uint64_t Push(const std::vector<float>& chunk, size_t margin, size_t slack = 0);
};

}  // namespace bench
