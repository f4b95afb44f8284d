// Slot-form stand-in for builds without the clip code: every load fails, so every row is
// silent.
#include "sound/clips.h"

int32_t LoadClipSlot(WindowHandle, const char*, const char*) { return 0; }
int32_t PlayClipSlot(int32_t, int32_t) { return 0; }
void ReleaseClipSlot(int32_t) {}
