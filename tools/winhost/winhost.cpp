// winhost: a small Windows panel host that runs one gauge module through a cross-check
// script and prints the trace of tools/winhost/trace.h. The one source builds for 32-bit
// and 64-bit Windows; on 32-bit Windows every routine, callback, handler and service is
// __stdcall (GAUGE_CALL), and so are the system and DirectSound calls (SYSTEM_CALL).
//
//   winhost.exe MODULE.gau SCRIPT [MODULE.gau SCRIPT ...]
//
// Given more than one pair, it runs them in turn in the one process (a Windows program's
// start-up is what costs most under emulation), each trace opened by a line "== MODULE"; a
// module is unloaded and the host's state cleared before the next one loads.
//
// It loads the module with the system loader, checks Linkage and ImportTable, hands the
// gauge its own services table and drives it: install, initialize, the script, kill. The
// services do what the gauges rely on, the way the native panel host does: the element tree
// (root and its next list), text buffers set at install, variables by token, needle, icon and
// string callbacks at every UpdateElements, mouse hit tests and dispatch, key events.
//
// The module's clips play through the system's DirectSound. To see them, winhost points the
// module's import of DirectSoundCreate at a wrapper that hands out the real objects with a
// copy of their method tables in which CreateSoundBuffer and Play also take notes. A buffer
// is named after the module's "WAV" resource that holds the format record it was made from.
//
// On 32-bit Windows winhost runs the module with the x87 at full extended precision, the
// setting under which double arithmetic is most easily rounded twice, and checks after every
// call into the module that the FPU control word is still its own.
//
// Exit status: 0 after a complete run, 2 for a bad command line or script, 3 when the module
// is rejected, 4 when a run completed but the module left the FPU control word changed; with
// several pairs, the first such status (every pair still runs). Trace lines go to standard
// output, complaints to standard error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/le_bytes.h"
#include "core/mouse_areas.h"
#include "frame/records.h"
#include "tools/winhost/trace.h"

// ---------------------------------------------------------------------------------------
// The system functions winhost uses, declared here.

#define SYSTEM_IMPORT extern "C" __declspec(dllimport)
#define SYSTEM_CALL __stdcall
using ModuleHandle = void*;
using EnumNamesProc = int(SYSTEM_CALL*)(ModuleHandle module, const char* type, char* name,
                                        intptr_t context);

SYSTEM_IMPORT ModuleHandle SYSTEM_CALL LoadLibraryA(const char* file);
SYSTEM_IMPORT void* SYSTEM_CALL GetProcAddress(ModuleHandle module, const char* name);
SYSTEM_IMPORT int SYSTEM_CALL FreeLibrary(ModuleHandle module);
SYSTEM_IMPORT uint32_t SYSTEM_CALL GetLastError();
SYSTEM_IMPORT ModuleHandle SYSTEM_CALL GetModuleHandleA(const char* name);
SYSTEM_IMPORT int SYSTEM_CALL VirtualProtect(void* address, size_t size, uint32_t protect,
                                             uint32_t* old_protect);
SYSTEM_IMPORT int SYSTEM_CALL EnumResourceNamesA(ModuleHandle module, const char* type,
                                                 EnumNamesProc callback, intptr_t context);
SYSTEM_IMPORT void* SYSTEM_CALL FindResourceA(ModuleHandle module, const char* name,
                                              const char* type);
SYSTEM_IMPORT void* SYSTEM_CALL LoadResource(ModuleHandle module, void* resource);
SYSTEM_IMPORT void* SYSTEM_CALL LockResource(void* data);
SYSTEM_IMPORT uint32_t SYSTEM_CALL SizeofResource(ModuleHandle module, void* resource);

constexpr uint32_t kPageReadWrite = 0x04;

#include "platform/directsound.h"

namespace {

// ---------------------------------------------------------------------------------------
// What happened since the last trace line was written.

// Key events first, then Play calls, each in the order they happened; the native driver
// writes them in the same order.
struct Pending {
  std::vector<std::string> keys;
  std::vector<std::string> plays;
};
Pending g_pending;

// ---------------------------------------------------------------------------------------
// The gauge as the host sees it

struct Element {
  ElementHeader* record = nullptr;
  double value = 0;
  std::vector<char> text;  // strings: max_chars + 1 bytes
};

struct Gauge {
  GaugeHeader* header = nullptr;
  std::vector<Element> elements;  // root first, then its next list
  uint32_t image_record[4] = {0x474D4952, 0, 0, 0};
  MouseRect* mouse_list = nullptr;
  bool mouse_registered = false;
};

Gauge g_gauge;
std::map<uint32_t, double> g_variables;

constexpr int kListLimit = 256;

void Complain(const char* what) { std::fprintf(stderr, "winhost: %s\n", what); }

// ---- the FPU control word, which is the host's

#if defined(__i386__)
// Round to nearest, all exceptions masked, 64-bit significands: what FNINIT leaves.
constexpr uint16_t kHostControlWord = 0x037F;

uint16_t ControlWord() {
  uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
void SetControlWord(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }
#endif

bool g_control_word_changed = false;

// After each call into the module: the control word must be as the host left it.
void CheckControlWord(const char* call) {
#if defined(__i386__)
  const uint16_t word = ControlWord();
  if (word == kHostControlWord) return;
  std::fprintf(stderr, "winhost: %s left the FPU control word at 0x%04X, not the host's 0x%04X\n",
               call, static_cast<unsigned>(word), static_cast<unsigned>(kHostControlWord));
  g_control_word_changed = true;
  SetControlWord(kHostControlWord);
#else
  (void)call;
#endif
}

ElementHeader* Root() { return g_gauge.header->elements[0]; }

bool IsRoot(ElementHeader* root) {
  if (root != Root()) {
    Complain("an element service was given an element that is not the gauge's root");
    return false;
  }
  return true;
}

void Refresh(ModuleVar& variable) {
  if (variable.token == 0) return;
  auto found = g_variables.find(variable.token);
  variable.value = found == g_variables.end() ? 0.0 : found->second;
}

// ---- element services

uint32_t GAUGE_CALL QueryElements(ElementHeader* root) {
  return IsRoot(root) ? static_cast<uint32_t>(g_gauge.elements.size()) : 0;
}

void GAUGE_CALL InstallElements(ElementHeader* root, uint32_t) {
  if (!IsRoot(root)) return;
  g_gauge.elements.clear();
  g_gauge.elements.push_back({.record = root, .value = 0, .text = {}});
  if (root->next != nullptr) {
    for (int i = 0; i < kListLimit && root->next[i] != nullptr; ++i) {
      g_gauge.elements.push_back({.record = root->next[i], .value = 0, .text = {}});
    }
  }
  for (Element& element : g_gauge.elements) {
    if (element.record->kind != kString) continue;
    auto& string = *reinterpret_cast<StringElement*>(element.record);
    element.text.assign(static_cast<size_t>(string.max_chars > 0 ? string.max_chars : 0) + 1, '\0');
    string.text = element.text.data();
  }
  reinterpret_cast<StaticImageElement*>(root)->image = g_gauge.image_record;
}

void GAUGE_CALL NoElementWork(ElementHeader* root) { IsRoot(root); }
void GAUGE_CALL NoElementWorkWithArgument(ElementHeader* root, uint32_t) { IsRoot(root); }

void GAUGE_CALL UpdateElements(ElementHeader* root) {
  if (!IsRoot(root)) return;
  for (size_t i = 1; i < g_gauge.elements.size(); ++i) {
    Element& element = g_gauge.elements[i];
    switch (element.record->kind) {
      case kNeedle: {
        auto& needle = *reinterpret_cast<NeedleElement*>(element.record);
        Refresh(needle.source);
        element.value = needle.callback ? needle.callback(&needle.source) : needle.source.value;
        break;
      }
      case kIcon: {
        auto& icon = *reinterpret_cast<IconElement*>(element.record);
        Refresh(icon.source);
        element.value = icon.callback ? icon.callback(&icon.source) : icon.source.value;
        break;
      }
      case kString: {
        auto& string = *reinterpret_cast<StringElement*>(element.record);
        for (ModuleVar& source : string.sources) Refresh(source);
        for (int s = 0; s < 3; ++s) {
          if (string.source_callbacks[s]) string.source_callbacks[s](&string.sources[s]);
        }
        if (string.value_callback) element.value = string.value_callback(string.sources[0].value);
        break;
      }
      default:
        break;
    }
  }
}

void GAUGE_CALL KillElements(ElementHeader* root) {
  if (!IsRoot(root)) return;
  if (g_gauge.mouse_registered) Complain("KillElements while the mouse list is registered");
  for (Element& element : g_gauge.elements) {
    if (element.record->kind == kString) reinterpret_cast<StringElement*>(element.record)->text = nullptr;
  }
  reinterpret_cast<StaticImageElement*>(root)->image = nullptr;
  g_gauge.elements.clear();
}

// ---- mouse, key events and variables

void GAUGE_CALL InstallMouseRects(MouseRect* list, GaugeHeader* header, void* image_address) {
  if (header != g_gauge.header) Complain("InstallMouseRects for another gauge");
  if (image_address != reinterpret_cast<uint8_t*>(g_gauge.image_record) + 4) {
    Complain("InstallMouseRects was not given the root's image record plus 4 bytes");
  }
  g_gauge.mouse_list = list;
}
void GAUGE_CALL RegisterMouseRects(MouseRect* list, GaugeHeader*) {
  if (list != g_gauge.mouse_list) Complain("registered a mouse list that was not installed");
  g_gauge.mouse_registered = true;
}
void GAUGE_CALL UnregisterMouseRects(MouseRect*, GaugeHeader*) { g_gauge.mouse_registered = false; }

void GAUGE_CALL TriggerKeyEvent(uint32_t event, uint32_t value) {
  g_pending.keys.push_back(crosscheck::KeyLine(event, value));
}

void GAUGE_CALL InitializeVariable(ModuleVar* variable) {
  if (variable == nullptr) Complain("InitializeVariable with a null variable");
}
void GAUGE_CALL LookupVariable(ModuleVar* variable) {
  if (variable == nullptr) {
    Complain("LookupVariable with a null variable");
    return;
  }
  Refresh(*variable);
}

void GAUGE_CALL UnusedService() { Complain("called a panel service this host does not provide"); }

PanelServices MakeServices() {
  PanelServices services{};
  for (auto& unused : services.unused_00) unused = UnusedService;
  services.unused_78 = services.unused_8c = services.unused_94 = services.unused_9c = UnusedService;
  services.QueryElements = QueryElements;
  services.InstallElements = InstallElements;
  services.InitializeElements = NoElementWork;
  services.UpdateElements = UpdateElements;
  services.GenerateElements = NoElementWorkWithArgument;
  services.DrawElements = NoElementWork;
  services.KillElements = KillElements;
  services.InstallMouseRects = InstallMouseRects;
  services.RegisterMouseRects = RegisterMouseRects;
  services.UnregisterMouseRects = UnregisterMouseRects;
  services.TriggerKeyEvent = TriggerKeyEvent;
  services.InitializeVariable = InitializeVariable;
  services.LookupVariable = LookupVariable;
  return services;
}

PanelServices g_services = MakeServices();

// A click at gauge pixels, by the host's own hit test.
std::string Click(const crosscheck::Step& step) {
  bool hit = false, handler = false;
  int child = 0;
  uint32_t key_event = 0;
  if (g_gauge.mouse_registered && g_gauge.mouse_list != nullptr) {
    const auto found = core::ChildAt(g_gauge.mouse_list, kListLimit, step.x, step.y);
    if (const MouseRect* rect = found.entry) {
      hit = true;
      child = found.child;
      if (rect->handler != nullptr) {
        handler = true;
        if (rect->handler(step.x, step.y) != 0) Complain("a mouse handler returned non-zero");
        CheckControlWord("a mouse handler");
      } else if (rect->key_event != 0) {
        key_event = rect->key_event;
        g_pending.keys.push_back(crosscheck::KeyLine(rect->key_event, 0));
      }
    }
  }
  return crosscheck::ClickLine(step, hit, child, handler, key_event);
}

// ---------------------------------------------------------------------------------------
// Watching the module's clips

struct ClipResource {
  std::string name;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};
std::vector<ClipResource> g_clips;
std::map<const void*, std::string> g_buffer_clips;

int SYSTEM_CALL NoteClipResource(ModuleHandle module, const char* type, char* name, intptr_t) {
  void* found = FindResourceA(module, name, type);
  void* data = found ? LoadResource(module, found) : nullptr;
  auto* bytes = static_cast<const uint8_t*>(data ? LockResource(data) : nullptr);
  if (bytes != nullptr) {
    const bool numbered = reinterpret_cast<uintptr_t>(name) <= 0xFFFF;
    g_clips.push_back({.name = numbered ? std::to_string(reinterpret_cast<uintptr_t>(name)) : name,
                       .begin = bytes,
                       .end = bytes + SizeofResource(module, found)});
  }
  return 1;
}

std::string ClipHolding(const void* address) {
  const auto* byte = static_cast<const uint8_t*>(address);
  for (const ClipResource& clip : g_clips) {
    if (byte >= clip.begin && byte < clip.end) return clip.name;
  }
  return "";
}

using CreateDevice = int32_t(SYSTEM_CALL*)(const void*, IDirectSound**, void*);
CreateDevice g_real_create = nullptr;
const DirectSoundMethods* g_real_device_methods = nullptr;
DirectSoundMethods g_device_methods;
const DirectSoundBufferMethods* g_real_buffer_methods = nullptr;
DirectSoundBufferMethods g_buffer_methods;
// Every device the module was handed. The module keeps its device for as long as it is
// loaded and releases none; winhost releases them once the module is gone (see main).
std::vector<IDirectSound*> g_devices;

int32_t SYSTEM_CALL WatchedPlay(IDirectSoundBuffer* self, uint32_t reserved, uint32_t priority,
                                uint32_t flags) {
  const int32_t result = g_real_buffer_methods->Play(self, reserved, priority, flags);
  auto found = g_buffer_clips.find(self);
  g_pending.plays.push_back(
      crosscheck::PlayLine(found == g_buffer_clips.end() ? "" : found->second, flags, result));
  return result;
}

int32_t SYSTEM_CALL WatchedCreateBuffer(IDirectSound* self,
                                        const DirectSoundBufferDescription* description,
                                        IDirectSoundBuffer** buffer, void* outer) {
  const int32_t result = g_real_device_methods->CreateSoundBuffer(self, description, buffer, outer);
  if (result >= 0 && buffer != nullptr && *buffer != nullptr) {
    IDirectSoundBuffer* made = *buffer;
    if (g_real_buffer_methods == nullptr) {
      g_real_buffer_methods = made->methods;
      g_buffer_methods = *made->methods;
      g_buffer_methods.Play = WatchedPlay;
    }
    if (made->methods == g_real_buffer_methods) made->methods = &g_buffer_methods;
    g_buffer_clips[made] = description != nullptr ? ClipHolding(description->format) : "";
  }
  return result;
}

int32_t SYSTEM_CALL WatchedCreate(const void* device_id, IDirectSound** device, void* outer) {
  const int32_t result = g_real_create(device_id, device, outer);
  std::fprintf(stderr, "winhost: DirectSoundCreate answered 0x%08X\n", static_cast<unsigned>(result));
  if (result >= 0 && device != nullptr && *device != nullptr) {
    IDirectSound* made = *device;
    if (g_real_device_methods == nullptr) {
      g_real_device_methods = made->methods;
      g_device_methods = *made->methods;
      g_device_methods.CreateSoundBuffer = WatchedCreateBuffer;
    }
    if (made->methods == g_real_device_methods) made->methods = &g_device_methods;
    g_devices.push_back(made);
  }
  return result;
}

// Points every import slot of the module that holds the system's DirectSoundCreate at the
// wrapper. A module that speaks imports it; one that does not is left as it is.
void WatchDirectSound(ModuleHandle module) {
  ModuleHandle dsound = GetModuleHandleA("dsound.dll");
  if (dsound == nullptr) return;
  g_real_create = reinterpret_cast<CreateDevice>(GetProcAddress(dsound, "DirectSoundCreate"));
  if (g_real_create == nullptr) return;
  // PE layout: e_lfanew at 0x3C; the optional header's magic at 0x18 from the NT headers
  // says 32-bit (0x10B) or 64-bit (0x20B) image; the import directory is data directory 1,
  // at 0x80 from the NT headers of a 32-bit image and 0x90 of a 64-bit one; each import
  // descriptor is 20 bytes with FirstThunk at 16. Import slots are pointer-sized.
  constexpr size_t kNewHeaderOffset = 0x3C, kOptionalMagic = 0x18;
  constexpr uint16_t kMagic32 = 0x10B, kMagic64 = 0x20B;
  constexpr size_t kImportDirectory32 = 0x80, kImportDirectory64 = 0x90;
  constexpr size_t kDescriptorSize = 20, kDescriptorName = 12, kDescriptorThunks = 16;
  auto* base = static_cast<uint8_t*>(module);
  const uint8_t* nt = base + common::Le32(base + kNewHeaderOffset);
  const uint16_t magic = common::Le16(nt + kOptionalMagic);
  constexpr uint16_t kOwnMagic = sizeof(void*) == 4 ? kMagic32 : kMagic64;
  if (magic != kOwnMagic) {
    Complain("the module's image is not of this host's width; its clips are not watched");
    return;
  }
  const uint32_t imports =
      common::Le32(nt + (magic == kMagic32 ? kImportDirectory32 : kImportDirectory64));
  if (imports == 0) return;
  for (const uint8_t* descriptor = base + imports; common::Le32(descriptor + kDescriptorName) != 0;
       descriptor += kDescriptorSize) {
    auto* slot = reinterpret_cast<void**>(base + common::Le32(descriptor + kDescriptorThunks));
    for (; *slot != nullptr; ++slot) {
      if (*slot != reinterpret_cast<void*>(g_real_create)) continue;
      uint32_t old = 0;
      if (VirtualProtect(slot, sizeof *slot, kPageReadWrite, &old) == 0) {
        Complain("cannot write the module's import slot of DirectSoundCreate");
        continue;
      }
      *slot = reinterpret_cast<void*>(WatchedCreate);
      VirtualProtect(slot, sizeof *slot, old, &old);
    }
  }
}

// ---------------------------------------------------------------------------------------

void Flush() {
  for (const std::string& line : g_pending.keys) std::printf("%s\n", line.c_str());
  for (const std::string& line : g_pending.plays) std::printf("%s\n", line.c_str());
  g_pending.keys.clear();
  g_pending.plays.clear();
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  Flush();
}

bool ReadFile(const char* path, std::string* text) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, got);
  std::fclose(file);
  return true;
}

}  // namespace

namespace {

// Forgets everything of the module run before, so the next one starts as in a fresh process.
void ResetHost() {
  g_pending = Pending{};
  g_gauge = Gauge{};
  g_variables.clear();
  g_clips.clear();
  g_buffer_clips.clear();
  g_control_word_changed = false;
}

int RunModule(const char* module_path, const char* script_path) {
  std::string text, error;
  std::vector<crosscheck::Step> steps;
  if (!ReadFile(script_path, &text) || !crosscheck::ParseScript(text, &steps, &error)) {
    std::fprintf(stderr, "winhost: %s: %s\n", script_path, error.empty() ? "cannot read" : error.c_str());
    return 2;
  }

  ModuleHandle module = LoadLibraryA(module_path);
  if (module == nullptr) {
    std::fprintf(stderr, "winhost: LoadLibraryA(%s) failed, error %u\n", module_path,
                 static_cast<unsigned>(GetLastError()));
    return 3;
  }
  auto* linkage = static_cast<ModuleLinkage*>(GetProcAddress(module, "Linkage"));
  auto* imports = static_cast<HostImportTable*>(GetProcAddress(module, "ImportTable"));
  if (linkage == nullptr || imports == nullptr) {
    Complain("the module does not export both Linkage and ImportTable");
    return 3;
  }
  if (linkage->identifier != kLinkageIdentifier || linkage->gauges[0] == nullptr ||
      linkage->gauges[0]->version != kGaugeVersion || imports->identifier != kPanelServicesRequest ||
      linkage->gauges[0]->elements == nullptr || linkage->gauges[0]->elements[0] == nullptr) {
    Complain("Linkage, its gauge or ImportTable is not well formed");
    return 3;
  }
  EnumResourceNamesA(module, "WAV", NoteClipResource, 0);
  WatchDirectSound(module);
  imports->services = &g_services;
  GaugeHeader* header = linkage->gauges[0];
  g_gauge.header = header;

#if defined(__i386__)
  SetControlWord(kHostControlWord);
#endif
  Say("load " + std::string(header->name ? header->name : "?"));
  header->install(0);
  CheckControlWord("install");
  Say("install elements=" + std::to_string(g_gauge.elements.size()));
  header->initialize();
  CheckControlWord("initialize");
  Say("initialize");
  int round = 0;
  for (const crosscheck::Step& step : steps) {
    switch (step.kind) {
      case crosscheck::Step::kSet:
        g_variables[step.token] = step.value;
        Say(crosscheck::SetLine(step));
        break;
      case crosscheck::Step::kClick:
        Say(Click(step));
        break;
      case crosscheck::Step::kUpdate:
        for (int i = 0; i < step.count; ++i) {
          header->update();
          CheckControlWord("update");
          header->generate(0);
          CheckControlWord("generate");
          header->draw();
          CheckControlWord("draw");
          std::printf("update %d\n", ++round);
          for (size_t e = 1; e < g_gauge.elements.size(); ++e) {
            const Element& element = g_gauge.elements[e];
            std::printf("%s\n", crosscheck::ElementLine(e, *element.record, element.value,
                                                        element.text.empty() ? nullptr
                                                                             : element.text.data())
                                    .c_str());
          }
          Flush();
        }
        break;
    }
  }
  header->kill();
  CheckControlWord("kill");
  Say("kill");
  std::fflush(stdout);
  FreeLibrary(module);
  // A device still open when the process ends leaves its audio streams to the loader's
  // process teardown, and under Wine that teardown now and then dies with the streams
  // running (a segmentation fault after the whole trace was written). No code of the
  // module is left to use the devices, so they are closed here, while the process is whole.
  for (IDirectSound* device : g_devices) g_real_device_methods->Release(device);
  g_devices.clear();
  return g_control_word_changed ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: winhost MODULE.gau SCRIPT [MODULE.gau SCRIPT ...]\n");
    return 2;
  }
  const bool batch = argc > 3;
  int status = 0;
  for (int pair = 1; pair + 1 < argc; pair += 2) {
    if (batch) {
      std::printf("== %s\n", argv[pair]);
      ResetHost();
    }
    const int result = RunModule(argv[pair], argv[pair + 1]);
    std::fflush(stdout);
    if (status == 0) status = result;
  }
  // The driver tells a fault in Wine's own process exit from one of ours by this line.
  std::fprintf(stderr, "winhost: finished\n");
  std::fflush(stderr);
  return status;
}
