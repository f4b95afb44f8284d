// Stand-ins for the direct clip form while the clip code is not in the tree: no clip loads.
#include "sound/clips.h"

SoundClip LoadClip(WindowHandle, const char*, const char*) { return nullptr; }
int32_t PlayClip(SoundClip, uint32_t) { return 0; }
void ReleaseClip(SoundClip) {}
