#include "bench/audio_ring.h"

#include <algorithm>

namespace bench {

void AudioRing::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<AudioRing*>(self)->Fill(reinterpret_cast<float*>(stream),
                                      static_cast<size_t>(bytes) / sizeof(float));
}

void AudioRing::Fill(float* out, size_t frames) {
  const uint32_t tick = SDL_GetTicks();
  std::lock_guard guard(lock);
  const size_t available = std::min(frames, queued.size());
  std::copy_n(queued.begin(), available, out);
  std::fill(out + available, out + frames, 0.0f);
  if (available > 0) last = out[available - 1];
  if (available < frames) {
    if (last != 0.0f) ++breaks;
    last = 0;
  }
  queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(available));
  // Heard once the buffer before this one has played: a buffer later, plus its place in
  // this one.
  for (auto it = markers.begin(); it != markers.end();) {
    if (it->first < consumed + available) {
      const double offset = static_cast<double>(it->first - std::min(it->first, consumed)) /
                            (device_seconds > 0 ? frames / device_seconds : 1);
      latencies_ms.push_back(static_cast<double>(tick - it->second) +
                             1000.0 * (device_seconds + offset));
      it = markers.erase(it);
    } else {
      ++it;
    }
  }
  consumed += available;
}

uint64_t AudioRing::Push(const std::vector<float>& chunk, size_t margin, size_t slack) {
  std::lock_guard guard(lock);
  if (queued.empty()) {  // started, or the device ran dry: keep a little ahead again
    queued.insert(queued.end(), margin, 0.0f);
    pushed += margin;
  }
  const uint64_t start = pushed;
  queued.insert(queued.end(), chunk.begin(), chunk.end());
  pushed += chunk.size();
  // The device's clock and ours drift apart: never let the queue grow into a delay. A few
  // updates run back to back after a short stall may queue up, so no sound is lost then.
  const size_t most = margin + slack + kQueuedChunks * chunk.size();
  if (queued.size() > most) {
    const size_t drop = queued.size() - most;
    const auto end = queued.begin() + static_cast<std::ptrdiff_t>(drop);
    if (std::any_of(queued.begin(), end, [](float sample) { return sample != 0.0f; })) dropped += drop;
    queued.erase(queued.begin(), end);
    consumed += drop;
  }
  return start;
}

}  // namespace bench
