// The seven gauge routines, written once. A gauge names its records and adds its own work
// through the hooks of frame::NoExtraWork; everything else is the standard body:
//
//   query       return QueryElements(root)
//   install     InstallElements(root, arg); with a mouse list, InstallMouseRects(list, gauge,
//               root image + 4) and RegisterMouseRects(list, gauge); then AfterInstall
//   initialize  BeforeInitialize; InitializeElements(root); AfterInitialize
//   update      UpdateElements(root); AfterUpdate
//   generate    GenerateElements(root, arg)
//   draw        DrawElements(root)
//   kill        BeforeKill; with a mouse list, UnregisterMouseRects(list, gauge);
//               KillElements(root)
#pragma once

#include "frame/module.h"

namespace frame {

// Work a gauge adds before or after the standard bodies. A gauge derives from this and
// hides the hooks it needs.
struct NoExtraWork {
  static void AfterInstall() {}
  static void BeforeInitialize() {}
  static void AfterInitialize() {}
  static void AfterUpdate() {}
  static void BeforeKill() {}
  // The gauge's mouse list, or null for a gauge that reacts to no clicks.
  static constexpr MouseRect* kMouseRects = nullptr;
};

// `Gauge` provides `static GaugeHeader& Header()` plus the hooks above.
template <class Gauge>
struct StandardRoutines {
  static ElementHeader* Root() { return Gauge::Header().elements[0]; }

  static uint32_t GAUGE_CALL Query() { return Services().QueryElements(Root()); }

  static void GAUGE_CALL Install(uint32_t argument) {
    Services().InstallElements(Root(), argument);
    if constexpr (Gauge::kMouseRects != nullptr) {
      // The image record exists only once InstallElements has returned.
      auto* root = reinterpret_cast<StaticImageElement*>(Root());
      void* image_address = static_cast<unsigned char*>(root->image) + 4;
      Services().InstallMouseRects(Gauge::kMouseRects, &Gauge::Header(), image_address);
      Services().RegisterMouseRects(Gauge::kMouseRects, &Gauge::Header());
    }
    Gauge::AfterInstall();
  }

  static void GAUGE_CALL Initialize() {
    Gauge::BeforeInitialize();
    Services().InitializeElements(Root());
    Gauge::AfterInitialize();
  }

  static void GAUGE_CALL Update() {
    Services().UpdateElements(Root());
    Gauge::AfterUpdate();
  }

  static void GAUGE_CALL Generate(uint32_t argument) {
    Services().GenerateElements(Root(), argument);
  }

  static void GAUGE_CALL Draw() { Services().DrawElements(Root()); }

  static void GAUGE_CALL Kill() {
    Gauge::BeforeKill();
    if constexpr (Gauge::kMouseRects != nullptr) {
      Services().UnregisterMouseRects(Gauge::kMouseRects, &Gauge::Header());
    }
    Services().KillElements(Root());
  }
};

// The standard end-of-list entries of a mouse list.
constexpr MouseRect MouseListEntry(int32_t kind, uint32_t help_id = 0) {
  return MouseRect{.kind = kind, .x = 0, .y = 0, .width = 0, .height = 0, .cursor = -1,
                   .help_id = help_id, .event_flags = 0, .key_event = 0, .handler = nullptr,
                   .data = 0};
}

}  // namespace frame
