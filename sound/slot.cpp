// The slot form: clips live in a module-wide table of 32 and gauges hold handles 1..32.
#include "sound/steps.h"

constinit SoundClip ClipTable[kClipSlotCount] = {};
constinit int32_t ClipLoadCount = 0;

namespace {

bool ValidHandle(int32_t handle) { return handle >= 1 && handle <= kClipSlotCount; }

}  // namespace

int32_t AllocClipSlot() {
  if (ClipLoadCount <= 0) {
    for (SoundClip& entry : ClipTable) entry = nullptr;
    return 1;
  }
  for (int32_t i = 0; i < kClipSlotCount; ++i) {
    if (ClipTable[i] == nullptr) return i + 1;
  }
  return 0;
}

int32_t LoadClipSlot(WindowHandle window, const char* module_file_name, const char* clip_name) {
  const int32_t handle = AllocClipSlot();
  if (handle == 0) return 0;
  if (sound::LoadClipBuffer(window, module_file_name, clip_name, &ClipTable[handle - 1]) == 0) {
    return 0;
  }
  // Counts successful loads; it never decreases, and it stops at its largest value.
  if (ClipLoadCount < INT32_MAX) ++ClipLoadCount;
  return handle;
}

int32_t PlayClipSlot(int32_t handle, int32_t loop) {
  if (!ValidHandle(handle)) return 0;
  return sound::RewindAndPlay(ClipTable[handle - 1], loop != 0 ? kPlayLooping : 0);
}

void ReleaseClipSlot(int32_t handle) {
  if (!ValidHandle(handle)) return;
  SoundClip& entry = ClipTable[handle - 1];
  if (entry == nullptr) return;
  entry->methods->Release(entry);
  entry = nullptr;
}
