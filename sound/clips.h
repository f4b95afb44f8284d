// Voice clips: "WAV" resources of the module played through DirectSound buffers.
//
// The direct form hands back the clip itself; the slot form keeps clips in a table of 32
// and hands back a handle 1..32 (0 means no clip). A module links the form it uses:
// gauge_sound_direct or gauge_sound_slot. Everything runs on the host's thread.
#pragma once

#include <stdint.h>

#include "platform/directsound.h"
#include "platform/windows.h"

// One playable clip: a buffer holding its samples. Null is the none clip.
using SoundClip = IDirectSoundBuffer*;

// Play flag that loops a clip; 0 plays it once.
inline constexpr uint32_t kPlayLooping = kPlayLoopingFlag;

// ---- direct form
// Loads `clip_name` of the module named `module_file_name`; none on any failure.
SoundClip LoadClip(WindowHandle window, const char* module_file_name, const char* clip_name);
// Rewinds and starts the clip: 1 when it started, 0 otherwise or for the none clip.
int32_t PlayClip(SoundClip clip, uint32_t play_flags);
// Releases the clip's buffer; the none clip is ignored.
void ReleaseClip(SoundClip clip);

// ---- slot form
// Loads into the lowest free slot: the handle 1..32, or 0 on any failure.
int32_t LoadClipSlot(WindowHandle window, const char* module_file_name, const char* clip_name);
// Rewinds and starts the slot's clip, looping when `loop` is not 0: 1 when it started.
int32_t PlayClipSlot(int32_t handle, int32_t loop);
// Releases the slot's clip and empties the slot; handles outside 1..32 are ignored.
void ReleaseClipSlot(int32_t handle);

// ---- slot form, the table behind the handles
inline constexpr int32_t kClipSlotCount = 32;
// Entry h - 1 holds the clip of handle h; null is an empty slot. [host thread]
extern SoundClip ClipTable[kClipSlotCount];
// Successful slot loads since the module was loaded; while it is 0 every allocation clears
// the table first. [host thread]
extern int32_t ClipLoadCount;
// The handle of the lowest empty slot (the first slot after clearing the table while no load
// has succeeded yet), or 0 when all 32 are taken.
int32_t AllocClipSlot();
