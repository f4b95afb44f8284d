// The direct form: the gauge holds each clip itself.
#include "sound/steps.h"

SoundClip LoadClip(WindowHandle window, const char* module_file_name, const char* clip_name) {
  SoundClip clip = nullptr;
  sound::LoadClipBuffer(window, module_file_name, clip_name, &clip);
  return clip;
}

int32_t PlayClip(SoundClip clip, uint32_t play_flags) {
  return sound::RewindAndPlay(clip, play_flags);
}

void ReleaseClip(SoundClip clip) {
  if (clip != nullptr) clip->methods->Release(clip);
}
