// The direct form: the gauge holds each clip itself.
#include "sound/steps.h"

using sound::WaveParts;
using sound::WaveResult;

SoundClip LoadClip(WindowHandle window, const char* module_file_name, const char* clip_name) {
  IDirectSound* device = sound::DeviceForLoad(window);
  if (device == nullptr) return nullptr;
  WaveParts parts;
  const ModuleHandle module = GetModuleHandleA(module_file_name);
  if (module == nullptr ||
      sound::FindWaveResource(module, clip_name, &parts) != WaveResult::kFound) {
    return nullptr;
  }
  SoundClip clip = nullptr;
  if (sound::CreateClipBuffer(device, parts, &clip) == 0) return nullptr;
  if (sound::FillClip(clip, parts.samples, parts.sample_length) == 0) {
    clip->methods->Release(clip);
    return nullptr;
  }
  device->methods->SetSpeakerConfig(device, kSpeakerStereo);
  return clip;
}

int32_t PlayClip(SoundClip clip, uint32_t play_flags) {
  return sound::RewindAndPlay(clip, play_flags);
}

void ReleaseClip(SoundClip clip) {
  if (clip != nullptr) clip->methods->Release(clip);
}
