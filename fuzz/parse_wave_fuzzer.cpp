// Fuzz target for a clip from its resource to the mix. Whatever the bytes of a module's
// "WAV" resource: the chunk walk stays inside them and what it finds lies inside them too;
// then the module's clip loader makes a buffer of them on the host's sound device, plays it,
// and the bench mixes a second of it, all without reading or writing outside what it owns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/mix.h"
#include "core/sound_device.h"
#include "sound/clips.h"
#include "sound/steps.h"
#include "sound/wave.h"

namespace {

// The one resource of the fuzzed module, and the sound system of this run.
const std::vector<uint8_t>* g_resource = nullptr;
core::SoundSystem* g_sound = nullptr;
int g_module_token = 0;
int g_resource_token = 0;
int g_window_token = 0;

// Tells the device where the resource ends, as the panel host does for a module's clips.
struct FuzzHost final : core::SoundHost {
  Holder HolderOf(const void* address) const override {
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto begin = reinterpret_cast<uintptr_t>(g_resource->data());
    if (at < begin || at - begin >= g_resource->size()) return {};
    return {.module = "fuzz.so", .clip = "CLIP", .bytes_left = g_resource->size() - (at - begin)};
  }
  size_t call_count() const override { return 0; }
  uint64_t update_count() const override { return 0; }
  // Refusing a malformed clip is the device's job, not a fault of this run.
  void SoundViolation(core::Check, std::string) override {}
};

void CheckWalk(const std::vector<uint8_t>& bytes) {
  sound::WaveParts parts{};
  const sound::WaveResult result =
      sound::ParseWave(bytes.data(), static_cast<uint32_t>(bytes.size()), &parts);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + bytes.size();
  auto inside = [&](const uint8_t* at, size_t length) {
    return at >= begin && at <= end && length <= static_cast<size_t>(end - at);
  };
  if (parts.format != nullptr && !inside(parts.format, sound::kMinimumFormatLength)) abort();
  if (parts.samples != nullptr && !inside(parts.samples, parts.sample_length)) abort();
  if (result == sound::WaveResult::kFound) {
    if (parts.format == nullptr || parts.samples == nullptr) abort();
    volatile uint8_t sink = parts.format[sound::kMinimumFormatLength - 1];
    if (parts.sample_length != 0) sink = parts.samples[parts.sample_length - 1];
    (void)sink;
  }
}

}  // namespace

// The platform functions the clip loader calls, over the one resource.
extern "C" {
WindowHandle GetActiveWindow() { return &g_window_token; }
ModuleHandle GetModuleHandleA(const char*) { return &g_module_token; }
uint32_t GetModuleFileNameA(ModuleHandle, char* name, uint32_t limit) {
  if (limit == 0) return 0;
  std::strncpy(name, "fuzz.so", limit - 1);
  name[limit - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(name));
}
ResourceHandle FindResourceA(ModuleHandle module, const char* name, const char* type) {
  if (module != &g_module_token || std::strcmp(name, "CLIP") != 0 || std::strcmp(type, "WAV") != 0) {
    return nullptr;
  }
  return &g_resource_token;
}
ResourceDataHandle LoadResource(ModuleHandle, ResourceHandle resource) { return resource; }
void* LockResource(ResourceDataHandle data) {
  return data == &g_resource_token ? const_cast<uint8_t*>(g_resource->data()) : nullptr;
}
uint32_t SizeofResource(ModuleHandle, ResourceHandle resource) {
  return resource == &g_resource_token ? static_cast<uint32_t>(g_resource->size()) : 0;
}
int32_t DirectSoundCreate(const void*, IDirectSound** device, void*) {
  return g_sound->CreateDevice(reinterpret_cast<void**>(device));
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // An exactly sized copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  CheckWalk(bytes);

  FuzzHost host;
  core::SoundSystem sound(&host);
  g_resource = &bytes;
  g_sound = &sound;
  sound::SoundDevice = nullptr;  // the module's device belongs to the previous run's system
  const SoundClip clip = LoadClip(GetActiveWindow(), "fuzz.so", "CLIP");
  if (clip != nullptr) {
    bench::MixStream mix(sound, 22050, [](const float* frames, size_t count) {
      volatile float sum = 0;
      for (size_t i = 0; i < count; ++i) sum = sum + frames[i];
      return true;
    });
    PlayClip(clip, 0);
    sound.Advance(0.5);
    mix.Advance();
    PlayClip(clip, kPlayLooping);
    sound.Advance(0.5);
    mix.Advance();
    ReleaseClip(clip);
  }
  sound::SoundDevice = nullptr;
  return 0;
}
