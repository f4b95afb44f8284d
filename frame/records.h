// The records a gauge module shares with the panel host, declared once for every target.
//
// On 32-bit Windows these are the host's own layout, byte for byte: 32-bit integers,
// 64-bit floats at 4-byte alignment, 32-bit pointers. On 64-bit targets the same
// declarations apply and only pointers widen. Host-owned spans are byte arrays that gauge
// code never reads or writes. Every record lives in the module's writable data, is
// constant-initialised, and never moves while the module is loaded.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Calling convention of everything the host calls in a module and of every host service.
#if defined(_WIN32) && defined(__i386__)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

// Exported with C linkage and default visibility on native targets; the .def file exports
// them on Windows.
#if defined(_WIN32)
#define MODULE_EXPORT extern "C"
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#pragma pack(push, 4)

struct GaugeHeader;
struct ElementHeader;
struct MouseRect;
struct PanelServices;

// ---------------------------------------------------------------------------------------
// Variables and callbacks

// A binding of one host variable. [host sets value on refresh; gauge reads value]
struct ModuleVar {
  uint32_t token;        // host variable id; 0 binds nothing and the value stays as written
  uint8_t host_a[8];     // host-owned
  double value;          // the variable's value after the latest refresh or look-up
  uint8_t host_b[8];     // host-owned
};

// Element callback taking the element's own variable. [host thread, inside UpdateElements]
using ModuleVarCallback = double(GAUGE_CALL*)(ModuleVar* source);
// Element callback taking a value (strings only). [host thread, inside UpdateElements]
using ValueCallback = double(GAUGE_CALL*)(double value);

// One entry of an element's failure list; lists end with an all-zero record.
struct FailureRecord {
  uint32_t system;    // host failure identifier
  uint32_t action;    // host action code
  uint32_t reserved;  // 0
};

// ---------------------------------------------------------------------------------------
// Elements

enum ElementKind : int32_t {
  kStaticImage = 0,
  kNeedle = 1,
  kString = 2,
  kIcon = 4,
};

// Image flag bit that hides an element; gauges may flip it at run time.
inline constexpr uint32_t kHiddenFlag = 0x40000000u;

// The common head of every display element.
struct ElementHeader {
  int32_t kind;            // ElementKind
  int32_t resource_id;     // bitmap id in the module; -1 for strings
  int32_t x, y;            // gauge pixels from the background's top-left corner
  uint8_t host_a[8];       // host-owned
  int32_t offset_x;        // needle pivot inside its bitmap; 0 otherwise
  int32_t offset_y;
  GaugeHeader* gauge;      // the owning gauge
  uint8_t host_b[4];       // host-owned
  ElementHeader** next;    // null-terminated list drawn over this element, or null
  FailureRecord* failures; // failure list, or null
  uint32_t image_flags;    // kHiddenFlag and host drawing bits
  uint32_t flags2;         // 0
  uint32_t reserved;       // 0
};

// Kind 0: a fixed bitmap; every gauge's root is one.
struct StaticImageElement {
  ElementHeader header;
  void* image;             // host-owned: the host's image record, set by InstallElements
  uint8_t host[16];        // host-owned
};

// One calibration point of a needle: where the tip stands for a value.
struct NonlinearityEntry {
  int32_t x, y;            // gauge pixels
  double value;
  uint8_t host[8];         // host-owned
};

// Kind 1: a bitmap pointing right from its pivot, turned to the callback's value.
struct NeedleElement {
  ElementHeader header;
  ModuleVar source;                 // refreshed by the host before the callback
  ModuleVarCallback callback;       // returns the needle value
  uint8_t host_a[12];               // host-owned
  int32_t reference_x, reference_y;
  NonlinearityEntry* calibration;   // first entry of the table, in scale order
  uint32_t calibration_count;
  uint8_t host_b[104];              // host-owned
};

// Kind 2: text drawn from a host-provided buffer that the callbacks fill.
struct StringElement {
  ElementHeader header;
  ModuleVar sources[3];
  uint8_t host_a[24];                  // host-owned
  ModuleVarCallback source_callbacks[3]; // one per source, may be null
  ValueCallback value_callback;        // gets sources[0].value; may be null
  char* text;                          // set by the host before any callback runs
  uint8_t host_b[4];                   // host-owned
  int32_t width, height;               // text box in pixels
  uint8_t host_c[8];                   // host-owned
  uint32_t text_colour;                // 0x00BBGGRR
  uint32_t background_colour;          // 0x00BBGGRR
  uint32_t highlight_colour;           // 0x00BBGGRR
  uint8_t host_d[28];                  // host-owned
  char font_face[32];                  // NUL-padded
  int32_t font_weight;                 // 400 or 700
  int32_t charset;                     // 1
  uint32_t format_flags;               // DrawText flags; 0x25 centres on one line
  int32_t max_chars;                   // the buffer holds max_chars + 1 bytes
  uint8_t host_e[16];                  // host-owned
};

// Kind 4: one of several bitmaps; state s shows resource_id + 3*s.
struct IconElement {
  ElementHeader header;
  ModuleVar source;
  ModuleVarCallback callback;          // may be null: the state is then the source value
  uint8_t host_a[20];                  // host-owned
  uint32_t state_count;
  uint8_t host_b[20];                  // host-owned
};

// ---------------------------------------------------------------------------------------
// Mouse rectangles

enum MouseRectKind : int32_t {
  kMouseEndOfList = 0,
  kMouseParent = 1,
  kMouseChild = 2,
  kMouseEndOfParent = 3,
};

// A click handler. Both arguments are the host's; every handler returns 0.
// [host thread, while the list is registered]
using MouseHandler = int32_t(GAUGE_CALL*)(int32_t a, int32_t b);

struct MouseRect {
  int32_t kind;            // MouseRectKind
  int32_t x, y;            // gauge pixels
  int32_t width, height;
  int32_t cursor;          // host cursor code; -1 none
  uint32_t help_id;        // 0 none
  uint32_t event_flags;    // host mouse event bits
  uint32_t key_event;      // sent by the host on a click when there is no handler; 0 none
  MouseHandler handler;    // may be null
  int32_t data;            // 0
};

// ---------------------------------------------------------------------------------------
// The gauge and the module

using QueryRoutine = uint32_t(GAUGE_CALL*)();
using ArgumentRoutine = void(GAUGE_CALL*)(uint32_t argument);
using PlainRoutine = void(GAUGE_CALL*)();

// The one gauge of a module. Every routine is called by the host on its thread.
struct GaugeHeader {
  uint32_t version;              // 0x262
  const char* name;              // also the module's file name
  ElementHeader** elements;      // {root, null}; the root is a StaticImageElement
  QueryRoutine query;            // [any time after install]
  ArgumentRoutine install;       // [once per cycle, first]
  PlainRoutine initialize;       // [after install]
  PlainRoutine update;           // [repeatedly]
  ArgumentRoutine generate;      // [repeatedly]
  PlainRoutine draw;             // [repeatedly]
  PlainRoutine kill;             // [once per cycle, last]
  uint32_t reserved;             // 0
  int32_t nominal_width;
  uint8_t host[40];              // host-owned
};

inline constexpr uint32_t kGaugeVersion = 0x262;
inline constexpr uint32_t kLinkageIdentifier = 0x13;
inline constexpr uint32_t kPanelServicesRequest = 0x0F;

using ModuleRoutine = void(GAUGE_CALL*)();

// Exported as `Linkage`: how the host finds the gauge.
struct ModuleLinkage {
  uint32_t identifier;       // 0x13
  ModuleRoutine init;        // does nothing
  ModuleRoutine deinit;      // does nothing
  uint8_t host[12];          // host-owned
  GaugeHeader* gauges[2];    // the gauge, then null
};

// Exported as `ImportTable`: the host stores its services here before any routine runs.
struct HostImportTable {
  uint32_t identifier;       // 0x0F
  PanelServices* services;   // written by the host
  uint32_t end_identifier;   // 0
  void* end_pointer;         // null
};

// ---------------------------------------------------------------------------------------
// Host services. The operation at 32-bit byte offset k is entry k / 4 of the table.

using ElementQuery = uint32_t(GAUGE_CALL*)(ElementHeader* root);
using ElementOperation = void(GAUGE_CALL*)(ElementHeader* root);
using ElementOperationWithArgument = void(GAUGE_CALL*)(ElementHeader* root, uint32_t argument);
using MouseInstall = void(GAUGE_CALL*)(MouseRect* list, GaugeHeader* gauge, void* image_address);
using MouseOperation = void(GAUGE_CALL*)(MouseRect* list, GaugeHeader* gauge);
using KeyEventOperation = void(GAUGE_CALL*)(uint32_t event, uint32_t value);
using VariableOperation = void(GAUGE_CALL*)(ModuleVar* variable);
using UnusedService = void(GAUGE_CALL*)();

struct PanelServices {
  UnusedService unused_00[24];                    // 0x00..0x5C
  ElementQuery QueryElements;                     // 0x60
  ElementOperationWithArgument InstallElements;   // 0x64
  ElementOperation InitializeElements;            // 0x68
  ElementOperation UpdateElements;                // 0x6C
  ElementOperationWithArgument GenerateElements;  // 0x70
  ElementOperation DrawElements;                  // 0x74
  UnusedService unused_78;                        // 0x78
  ElementOperation KillElements;                  // 0x7C
  MouseInstall InstallMouseRects;                 // 0x80
  MouseOperation RegisterMouseRects;              // 0x84
  MouseOperation UnregisterMouseRects;            // 0x88
  UnusedService unused_8c;                        // 0x8C
  KeyEventOperation TriggerKeyEvent;              // 0x90
  UnusedService unused_94;                        // 0x94
  VariableOperation InitializeVariable;           // 0x98
  UnusedService unused_9c;                        // 0x9C
  VariableOperation LookupVariable;               // 0xA0
};

#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// Layout checks. On 32-bit targets every offset and size is the host's; on every target the
// services sit at their entry index.

#define FRAME_SERVICE_AT(field, offset32) \
  static_assert(offsetof(PanelServices, field) == (offset32) / 4 * sizeof(void*), #field)
FRAME_SERVICE_AT(QueryElements, 0x60);
FRAME_SERVICE_AT(InstallElements, 0x64);
FRAME_SERVICE_AT(InitializeElements, 0x68);
FRAME_SERVICE_AT(UpdateElements, 0x6C);
FRAME_SERVICE_AT(GenerateElements, 0x70);
FRAME_SERVICE_AT(DrawElements, 0x74);
FRAME_SERVICE_AT(KillElements, 0x7C);
FRAME_SERVICE_AT(InstallMouseRects, 0x80);
FRAME_SERVICE_AT(RegisterMouseRects, 0x84);
FRAME_SERVICE_AT(UnregisterMouseRects, 0x88);
FRAME_SERVICE_AT(TriggerKeyEvent, 0x90);
FRAME_SERVICE_AT(InitializeVariable, 0x98);
FRAME_SERVICE_AT(LookupVariable, 0xA0);
#undef FRAME_SERVICE_AT

#if UINTPTR_MAX == 0xFFFFFFFFu
#define FRAME_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)
#define FRAME_SIZE(type, size) static_assert(sizeof(type) == (size), #type)
FRAME_SIZE(ModuleVar, 28);
FRAME_AT(ModuleVar, token, 0);
FRAME_AT(ModuleVar, host_a, 4);
FRAME_AT(ModuleVar, value, 12);
FRAME_AT(ModuleVar, host_b, 20);
FRAME_SIZE(FailureRecord, 12);
FRAME_AT(FailureRecord, action, 4);
FRAME_AT(FailureRecord, reserved, 8);
FRAME_SIZE(ElementHeader, 60);
FRAME_AT(ElementHeader, resource_id, 0x04);
FRAME_AT(ElementHeader, x, 0x08);
FRAME_AT(ElementHeader, y, 0x0C);
FRAME_AT(ElementHeader, host_a, 0x10);
FRAME_AT(ElementHeader, offset_x, 0x18);
FRAME_AT(ElementHeader, offset_y, 0x1C);
FRAME_AT(ElementHeader, gauge, 0x20);
FRAME_AT(ElementHeader, host_b, 0x24);
FRAME_AT(ElementHeader, next, 0x28);
FRAME_AT(ElementHeader, failures, 0x2C);
FRAME_AT(ElementHeader, image_flags, 0x30);
FRAME_AT(ElementHeader, flags2, 0x34);
FRAME_AT(ElementHeader, reserved, 0x38);
FRAME_SIZE(StaticImageElement, 80);
FRAME_AT(StaticImageElement, image, 0x3C);
FRAME_AT(StaticImageElement, host, 0x40);
FRAME_SIZE(NonlinearityEntry, 24);
FRAME_AT(NonlinearityEntry, y, 4);
FRAME_AT(NonlinearityEntry, value, 8);
FRAME_AT(NonlinearityEntry, host, 16);
FRAME_SIZE(NeedleElement, 224);
FRAME_AT(NeedleElement, source, 0x3C);
FRAME_AT(NeedleElement, callback, 0x58);
FRAME_AT(NeedleElement, host_a, 0x5C);
FRAME_AT(NeedleElement, reference_x, 0x68);
FRAME_AT(NeedleElement, reference_y, 0x6C);
FRAME_AT(NeedleElement, calibration, 0x70);
FRAME_AT(NeedleElement, calibration_count, 0x74);
FRAME_AT(NeedleElement, host_b, 0x78);
FRAME_SIZE(StringElement, 312);
FRAME_AT(StringElement, sources, 0x3C);
FRAME_AT(StringElement, host_a, 0x90);
FRAME_AT(StringElement, source_callbacks, 0xA8);
FRAME_AT(StringElement, value_callback, 0xB4);
FRAME_AT(StringElement, text, 0xB8);
FRAME_AT(StringElement, host_b, 0xBC);
FRAME_AT(StringElement, width, 0xC0);
FRAME_AT(StringElement, height, 0xC4);
FRAME_AT(StringElement, host_c, 0xC8);
FRAME_AT(StringElement, text_colour, 0xD0);
FRAME_AT(StringElement, background_colour, 0xD4);
FRAME_AT(StringElement, highlight_colour, 0xD8);
FRAME_AT(StringElement, host_d, 0xDC);
FRAME_AT(StringElement, font_face, 0xF8);
FRAME_AT(StringElement, font_weight, 0x118);
FRAME_AT(StringElement, charset, 0x11C);
FRAME_AT(StringElement, format_flags, 0x120);
FRAME_AT(StringElement, max_chars, 0x124);
FRAME_AT(StringElement, host_e, 0x128);
FRAME_SIZE(IconElement, 136);
FRAME_AT(IconElement, source, 0x3C);
FRAME_AT(IconElement, callback, 0x58);
FRAME_AT(IconElement, host_a, 0x5C);
FRAME_AT(IconElement, state_count, 0x70);
FRAME_AT(IconElement, host_b, 0x74);
FRAME_SIZE(MouseRect, 44);
FRAME_AT(MouseRect, x, 0x04);
FRAME_AT(MouseRect, y, 0x08);
FRAME_AT(MouseRect, width, 0x0C);
FRAME_AT(MouseRect, height, 0x10);
FRAME_AT(MouseRect, cursor, 0x14);
FRAME_AT(MouseRect, help_id, 0x18);
FRAME_AT(MouseRect, event_flags, 0x1C);
FRAME_AT(MouseRect, key_event, 0x20);
FRAME_AT(MouseRect, handler, 0x24);
FRAME_AT(MouseRect, data, 0x28);
FRAME_SIZE(GaugeHeader, 88);
FRAME_AT(GaugeHeader, name, 0x04);
FRAME_AT(GaugeHeader, elements, 0x08);
FRAME_AT(GaugeHeader, query, 0x0C);
FRAME_AT(GaugeHeader, install, 0x10);
FRAME_AT(GaugeHeader, initialize, 0x14);
FRAME_AT(GaugeHeader, update, 0x18);
FRAME_AT(GaugeHeader, generate, 0x1C);
FRAME_AT(GaugeHeader, draw, 0x20);
FRAME_AT(GaugeHeader, kill, 0x24);
FRAME_AT(GaugeHeader, reserved, 0x28);
FRAME_AT(GaugeHeader, nominal_width, 0x2C);
FRAME_AT(GaugeHeader, host, 0x30);
FRAME_SIZE(ModuleLinkage, 32);
FRAME_AT(ModuleLinkage, init, 0x04);
FRAME_AT(ModuleLinkage, deinit, 0x08);
FRAME_AT(ModuleLinkage, host, 0x0C);
FRAME_AT(ModuleLinkage, gauges, 0x18);
FRAME_SIZE(HostImportTable, 16);
FRAME_AT(HostImportTable, services, 0x04);
FRAME_AT(HostImportTable, end_identifier, 0x08);
FRAME_AT(HostImportTable, end_pointer, 0x0C);
FRAME_SIZE(PanelServices, 0xA4);
#undef FRAME_AT
#undef FRAME_SIZE
#else
static_assert(sizeof(MouseRect) == 48, "MouseRect widens only its handler on 64-bit targets");
#endif
