// The steps both loader forms share: resource look-up, the device, buffer creation, filling
// and playing.
#include "sound/steps.h"

namespace sound {
namespace {

// Copies `count` bytes a machine word at a time; the module has no C runtime to call. The
// string moves suit any alignment and every x86 since the 386.
void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count == 0) return;
#if defined(__i386__)
  uint32_t words = count / 4;
  // For 10 bytes this gives 2 words and a rest of 2: the first move copies 8 bytes, the second the
  // last 2.
  uint32_t rest = count % 4;
  // The move advances both pointers as it copies, and the "+" operands carry them back out, so the
  // byte move below continues right behind the last word.
  __asm__ volatile("rep movsl" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(rest) : : "memory");
#elif defined(__x86_64__)
  uint64_t words = count / 8;
  uint64_t rest = count % 8;
  __asm__ volatile("rep movsq" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(rest) : : "memory");
#else
  for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
#endif
}

}  // namespace

constinit IDirectSound* SoundDevice = nullptr;

WaveResult FindWaveResource(ModuleHandle module, const char* clip_name, WaveParts* parts) {
  // Cleared here as well as in ParseWave, because the kNoResource returns below never reach it.
  parts->format = nullptr;
  parts->samples = nullptr;
  parts->sample_length = 0;
  const ResourceHandle resource = FindResourceA(module, clip_name, "WAV");
  if (resource == nullptr) return WaveResult::kNoResource;
  const ResourceDataHandle loaded = LoadResource(module, resource);
  if (loaded == nullptr) return WaveResult::kNoResource;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return WaveResult::kNoResource;
  const uint32_t size = SizeofResource(module, resource);
  return ParseWave(static_cast<const uint8_t*>(bytes), size, parts);
}

int32_t FillClip(SoundClip clip, const uint8_t* samples, uint32_t length) {
  // ParseWave can return kFound with a zero length, when an empty "data" chunk follows the format
  // record, so the length is tested here too.
  if (clip == nullptr || samples == nullptr || length == 0) return 0;
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t count1 = 0;
  uint32_t count2 = 0;
  if (clip->methods->Lock(clip, 0, length, &region1, &count1, &region2, &count2, 0) < 0) {
    return 0;
  }
  // Copy no more than we have, whatever counts the device reports.
  const uint32_t first = region1 == nullptr ? 0 : (count1 < length ? count1 : length);
  // With length 1000 and regions of 600 and 500 bytes, first is 600, left is 400 and second is
  // 400. A null region gets a count of 0, and CopyBytes then returns without touching the pointer.
  const uint32_t left = length - first;
  const uint32_t second = region2 == nullptr ? 0 : (count2 < left ? count2 : left);
  CopyBytes(static_cast<uint8_t*>(region1), samples, first);
  CopyBytes(static_cast<uint8_t*>(region2), samples + first, second);
  // Unlock takes back the regions and counts as Lock reported them, not the clamped copy counts.
  clip->methods->Unlock(clip, region1, count1, region2, count2);
  return 1;
}

IDirectSound* DeviceForLoad(WindowHandle window) {
  if (SoundDevice == nullptr) {
    IDirectSound* device = nullptr;
    // A failed open leaves SoundDevice null, so the next load tries again.
    if (DirectSoundCreate(nullptr, &device, nullptr) < 0 || device == nullptr) return nullptr;
    SoundDevice = device;
  }
  // Repeated on every load, since each may bring another window; the result does not affect the
  // load.
  SoundDevice->methods->SetCooperativeLevel(SoundDevice, window, kCooperativeNormal);
  return SoundDevice;
}

int32_t CreateClipBuffer(IDirectSound* device, const WaveParts& parts, SoundClip* clip) {
  *clip = nullptr;
  const DirectSoundBufferDescription description = {
      .size = sizeof(DirectSoundBufferDescription),
      .flags = kClipBufferFlags,
      .buffer_bytes = parts.sample_length,
      .reserved = 0,
      .format = parts.format,
  };
  if (device->methods->CreateSoundBuffer(device, &description, clip, nullptr) < 0) {
    *clip = nullptr;
    return 0;
  }
  // A success code that comes with a null buffer still counts as a failure.
  return *clip != nullptr ? 1 : 0;
}

int32_t LoadClipBuffer(WindowHandle window, const char* module_file_name, const char* clip_name,
                       SoundClip* clip) {
  IDirectSound* device = DeviceForLoad(window);
  if (device == nullptr) return 0;
  WaveParts parts;
  const ModuleHandle module = GetModuleHandleA(module_file_name);
  // The null test comes first, so the look-up is skipped without a module. Leaving here keeps
  // *clip as the caller had it.
  if (module == nullptr || FindWaveResource(module, clip_name, &parts) != WaveResult::kFound) {
    return 0;
  }
  if (CreateClipBuffer(device, parts, clip) == 0) return 0;
  // On failure the buffer is released and *clip nulled, which for the slot form leaves the table
  // entry free for AllocClipSlot.
  if (FillClip(*clip, parts.samples, parts.sample_length) == 0) {
    (*clip)->methods->Release(*clip);
    *clip = nullptr;
    return 0;
  }
  device->methods->SetSpeakerConfig(device, kSpeakerStereo);
  return 1;
}

int32_t RewindAndPlay(SoundClip clip, uint32_t play_flags) {
  if (clip == nullptr) return 0;
  // Play starts from the current position, so without this a clip played before might not start at
  // its beginning.
  clip->methods->SetCurrentPosition(clip, 0);
  return clip->methods->Play(clip, 0, 0, play_flags) == 0 ? 1 : 0;
}

}  // namespace sound
