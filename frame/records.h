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

// ---------------------------------------------------------------------------------------
// How records refer to each other and to code. Each record that holds a pointer is declared
// once over a pointer representation P. Module code uses the target's own pointers
// (NativePointers: the plain names below). A 64-bit host reads a 32-bit module's records
// through Pointers32, where every pointer is a 32-bit address in the module's address space;
// the offset checks at the end hold for that layout on every target.

struct NativePointers {
  template <class T> using Ptr = T*;
  template <class F> using Code = F;  // F is the function pointer type itself
};

// A 32-bit address in a 32-bit module's address space; 0 is null.
template <class T>
struct Address32 {
  uint32_t address;
  explicit operator bool() const { return address != 0; }
};

struct Pointers32 {
  template <class T> using Ptr = Address32<T>;
  template <class F> using Code = Address32<F>;
};

template <class P, class T> using PtrOf = typename P::template Ptr<T>;
template <class P, class F> using CodeOf = typename P::template Code<F>;

template <class P> struct GaugeHeaderOf;
template <class P> struct ElementHeaderOf;
template <class P> struct MouseRectOf;
template <class P> struct PanelServicesOf;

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
template <class P>
struct ElementHeaderOf {
  int32_t kind;            // ElementKind
  int32_t resource_id;     // bitmap id in the module; -1 for strings
  int32_t x, y;            // gauge pixels from the background's top-left corner
  uint8_t host_a[8];       // host-owned
  int32_t offset_x;        // needle pivot inside its bitmap; 0 otherwise
  int32_t offset_y;
  PtrOf<P, GaugeHeaderOf<P>> gauge;                   // the owning gauge
  uint8_t host_b[4];       // host-owned
  PtrOf<P, PtrOf<P, ElementHeaderOf<P>>> next;        // null-terminated list drawn over it, or null
  PtrOf<P, FailureRecord> failures;                   // failure list, or null
  uint32_t image_flags;    // kHiddenFlag and host drawing bits
  uint32_t flags2;         // 0
  uint32_t reserved;       // 0
};

// Kind 0: a fixed bitmap; every gauge's root is one.
template <class P>
struct StaticImageElementOf {
  ElementHeaderOf<P> header;
  PtrOf<P, void> image;    // host-owned: the host's image record, set by InstallElements
  uint8_t host[16];        // host-owned
};

// One calibration point of a needle: where the tip stands for a value.
struct NonlinearityEntry {
  int32_t x, y;            // gauge pixels
  double value;
  uint8_t host[8];         // host-owned
};

// Kind 1: a bitmap pointing right from its pivot, turned to the callback's value.
template <class P>
struct NeedleElementOf {
  ElementHeaderOf<P> header;
  ModuleVar source;                                   // refreshed by the host before the callback
  CodeOf<P, ModuleVarCallback> callback;              // returns the needle value
  uint8_t host_a[12];                                 // host-owned
  int32_t reference_x, reference_y;
  PtrOf<P, NonlinearityEntry> calibration;            // first entry of the table, in scale order
  uint32_t calibration_count;
  uint8_t host_b[104];                                // host-owned
};

// Kind 2: text drawn from a host-provided buffer that the callbacks fill.
template <class P>
struct StringElementOf {
  ElementHeaderOf<P> header;
  ModuleVar sources[3];
  uint8_t host_a[24];                                 // host-owned
  CodeOf<P, ModuleVarCallback> source_callbacks[3];   // one per source, may be null
  CodeOf<P, ValueCallback> value_callback;            // gets sources[0].value; may be null
  PtrOf<P, char> text;                                // set by the host before any callback runs
  uint8_t host_b[4];                                  // host-owned
  int32_t width, height;                              // text box in pixels
  uint8_t host_c[8];                                  // host-owned
  uint32_t text_colour;                               // 0x00BBGGRR
  uint32_t background_colour;                         // 0x00BBGGRR
  uint32_t highlight_colour;                          // 0x00BBGGRR
  uint8_t host_d[28];                                 // host-owned
  char font_face[32];                                 // NUL-padded
  int32_t font_weight;                                // 400 or 700
  int32_t charset;                                    // 1
  uint32_t format_flags;                              // DrawText flags; 0x25 centres on one line
  int32_t max_chars;                                  // the buffer holds max_chars + 1 bytes
  uint8_t host_e[16];                                 // host-owned
};

// Kind 4: one of several bitmaps; state s shows resource_id + 3*s.
template <class P>
struct IconElementOf {
  ElementHeaderOf<P> header;
  ModuleVar source;
  CodeOf<P, ModuleVarCallback> callback;  // may be null: the state is then the source value
  uint8_t host_a[20];                     // host-owned
  uint32_t state_count;
  uint8_t host_b[20];                     // host-owned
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

template <class P>
struct MouseRectOf {
  int32_t kind;            // MouseRectKind
  int32_t x, y;            // gauge pixels
  int32_t width, height;
  int32_t cursor;          // host cursor code; -1 none
  uint32_t help_id;        // 0 none
  uint32_t event_flags;    // host mouse event bits
  uint32_t key_event;      // sent by the host on a click when there is no handler; 0 none
  CodeOf<P, MouseHandler> handler;  // may be null
  int32_t data;            // 0
};

// ---------------------------------------------------------------------------------------
// The gauge and the module

using QueryRoutine = uint32_t(GAUGE_CALL*)();
using ArgumentRoutine = void(GAUGE_CALL*)(uint32_t argument);
using PlainRoutine = void(GAUGE_CALL*)();

// The one gauge of a module. Every routine is called by the host on its thread.
template <class P>
struct GaugeHeaderOf {
  uint32_t version;                                   // 0x262
  PtrOf<P, const char> name;                          // also the module's file name
  PtrOf<P, PtrOf<P, ElementHeaderOf<P>>> elements;    // {root, null}; the root is a static image
  CodeOf<P, QueryRoutine> query;                      // [any time after install]
  CodeOf<P, ArgumentRoutine> install;                 // [once per cycle, first]
  CodeOf<P, PlainRoutine> initialize;                 // [after install]
  CodeOf<P, PlainRoutine> update;                     // [repeatedly]
  CodeOf<P, ArgumentRoutine> generate;                // [repeatedly]
  CodeOf<P, PlainRoutine> draw;                       // [repeatedly]
  CodeOf<P, PlainRoutine> kill;                       // [once per cycle, last]
  uint32_t reserved;                                  // 0
  int32_t nominal_width;
  uint8_t host[40];                                   // host-owned
};

inline constexpr uint32_t kGaugeVersion = 0x262;
inline constexpr uint32_t kLinkageIdentifier = 0x13;
inline constexpr uint32_t kPanelServicesRequest = 0x0F;

using ModuleRoutine = void(GAUGE_CALL*)();

// Exported as `Linkage`: how the host finds the gauge.
template <class P>
struct ModuleLinkageOf {
  uint32_t identifier;                        // 0x13
  CodeOf<P, ModuleRoutine> init;              // does nothing
  CodeOf<P, ModuleRoutine> deinit;            // does nothing
  uint8_t host[12];                           // host-owned
  PtrOf<P, GaugeHeaderOf<P>> gauges[2];       // the gauge, then null
};

// Exported as `ImportTable`: the host stores its services here before any routine runs.
template <class P>
struct HostImportTableOf {
  uint32_t identifier;                        // 0x0F
  PtrOf<P, PanelServicesOf<P>> services;      // written by the host
  uint32_t end_identifier;                    // 0
  PtrOf<P, void> end_pointer;                 // null
};

// ---------------------------------------------------------------------------------------
// Host services. The operation at 32-bit byte offset k is entry k / 4 of the table.
//
// The host owns the table and everything its entries hand back; it stores the table in
// ImportTable before any routine runs and keeps it for as long as the module is loaded. Gauge
// code calls an entry only from its own routines, callbacks and mouse handlers, on the host's
// one thread, and names its own records: a service that names another gauge's records, or
// comes while no routine of the gauge runs, is reported and ignored. Each entry's tag says
// when it may come. The host checks each call against the order its tag states
// (core/panel_host.h: the element stage for the element and mouse services; core/routine.h:
// kInitializeVariableFrom and kLookupVariableFrom, the routines of the variable services'
// tags); a breach is reported under its id (core/checks.h).

template <class P>
struct PanelServicesOf {
  using Root = PtrOf<P, ElementHeaderOf<P>>;
  using List = PtrOf<P, MouseRectOf<P>>;
  using Gauge = PtrOf<P, GaugeHeaderOf<P>>;
  using Variable = PtrOf<P, ModuleVar>;
  template <class F> using Op = CodeOf<P, F>;

  // Not provided: a call is reported (unused-service); a 32-bit module faults there.
  Op<void(GAUGE_CALL*)()> unused_00[24];                                      // 0x00..0x5C
  // How many elements the root's tree holds. Root: the gauge's root element, never null.
  // [gauge code, any routine]
  Op<uint32_t(GAUGE_CALL*)(Root root)> QueryElements;                         // 0x60
  // Reads the element tree into the host, gives the root its image record and each string
  // its text buffer (host-owned, until KillElements). Root never null.
  // [install routine, once per cycle: not again before KillElements]
  Op<void(GAUGE_CALL*)(Root root, uint32_t argument)> InstallElements;        // 0x64
  // [gauge code, after InstallElements, before KillElements]
  Op<void(GAUGE_CALL*)(Root root)> InitializeElements;                        // 0x68
  // Refreshes every element's variables and runs its callbacks, which may call back into
  // the gauge. [gauge code, after InstallElements, before KillElements]
  Op<void(GAUGE_CALL*)(Root root)> UpdateElements;                            // 0x6C
  // [gauge code, after InstallElements, before KillElements]
  Op<void(GAUGE_CALL*)(Root root, uint32_t argument)> GenerateElements;       // 0x70
  // [gauge code, after InstallElements, before KillElements]
  Op<void(GAUGE_CALL*)(Root root)> DrawElements;                              // 0x74
  Op<void(GAUGE_CALL*)()> unused_78;                                          // 0x78
  // Releases what InstallElements gave (image record, text buffers); the gauge's pointers
  // to them are cleared. [kill routine, after UnregisterMouseRects]
  Op<void(GAUGE_CALL*)(Root root)> KillElements;                              // 0x7C
  // Reads the mouse list (the gauge's, it stays the gauge's). Gauge: the gauge's own
  // header; image_address: the root's image record + 4, never null.
  // [gauge code, after InstallElements, before KillElements]
  Op<void(GAUGE_CALL*)(List list, Gauge gauge, PtrOf<P, void> image_address)>
      InstallMouseRects;                                                      // 0x80
  // Clicks reach the list from now on. List: the one installed.
  // [gauge code, after InstallMouseRects, once until UnregisterMouseRects]
  Op<void(GAUGE_CALL*)(List list, Gauge gauge)> RegisterMouseRects;           // 0x84
  // [gauge code, while the list is registered; before KillElements]
  Op<void(GAUGE_CALL*)(List list, Gauge gauge)> UnregisterMouseRects;         // 0x88
  Op<void(GAUGE_CALL*)()> unused_8c;                                          // 0x8C
  // Sends a key event to the simulator. [gauge code, any routine or handler]
  Op<void(GAUGE_CALL*)(uint32_t event, uint32_t value)> TriggerKeyEvent;      // 0x90
  Op<void(GAUGE_CALL*)()> unused_94;                                          // 0x94
  // Binds the variable of its token; the host writes its value from now on. Variable: the
  // gauge's own, in its writable data, never null. [install or initialize routine]
  Op<void(GAUGE_CALL*)(Variable variable)> InitializeVariable;                // 0x98
  Op<void(GAUGE_CALL*)()> unused_9c;                                          // 0x9C
  // Refreshes a bound variable's value. Variable: one InitializeVariable bound, never null.
  // [update, generate or draw routine, or a mouse handler]
  Op<void(GAUGE_CALL*)(Variable variable)> LookupVariable;                    // 0xA0
};

// The records as module code names them.
using ElementHeader = ElementHeaderOf<NativePointers>;
using StaticImageElement = StaticImageElementOf<NativePointers>;
using NeedleElement = NeedleElementOf<NativePointers>;
using StringElement = StringElementOf<NativePointers>;
using IconElement = IconElementOf<NativePointers>;
using MouseRect = MouseRectOf<NativePointers>;
using GaugeHeader = GaugeHeaderOf<NativePointers>;
using ModuleLinkage = ModuleLinkageOf<NativePointers>;
using HostImportTable = HostImportTableOf<NativePointers>;
using PanelServices = PanelServicesOf<NativePointers>;

// The same records at a 32-bit module's layout, as a host reads them.
using ElementHeader32 = ElementHeaderOf<Pointers32>;
using StaticImageElement32 = StaticImageElementOf<Pointers32>;
using NeedleElement32 = NeedleElementOf<Pointers32>;
using StringElement32 = StringElementOf<Pointers32>;
using IconElement32 = IconElementOf<Pointers32>;
using MouseRect32 = MouseRectOf<Pointers32>;
using GaugeHeader32 = GaugeHeaderOf<Pointers32>;
using ModuleLinkage32 = ModuleLinkageOf<Pointers32>;
using HostImportTable32 = HostImportTableOf<Pointers32>;
using PanelServices32 = PanelServicesOf<Pointers32>;

#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// Layout checks. The 32-bit layout is checked on every target, and on 32-bit targets the
// module's own records are checked against it; on every target the services sit at their
// entry index.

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

#define FRAME_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)
#define FRAME_SIZE(type, size) static_assert(sizeof(type) == (size), #type)
// The 32-bit layout, as a 64-bit host reads it: checked on every target.
FRAME_SIZE(ModuleVar, 28);
FRAME_AT(ModuleVar, token, 0);
FRAME_AT(ModuleVar, host_a, 4);
FRAME_AT(ModuleVar, value, 12);
FRAME_AT(ModuleVar, host_b, 20);
FRAME_SIZE(FailureRecord, 12);
FRAME_AT(FailureRecord, action, 4);
FRAME_AT(FailureRecord, reserved, 8);
FRAME_SIZE(ElementHeader32, 60);
FRAME_AT(ElementHeader32, resource_id, 0x04);
FRAME_AT(ElementHeader32, x, 0x08);
FRAME_AT(ElementHeader32, y, 0x0C);
FRAME_AT(ElementHeader32, host_a, 0x10);
FRAME_AT(ElementHeader32, offset_x, 0x18);
FRAME_AT(ElementHeader32, offset_y, 0x1C);
FRAME_AT(ElementHeader32, gauge, 0x20);
FRAME_AT(ElementHeader32, host_b, 0x24);
FRAME_AT(ElementHeader32, next, 0x28);
FRAME_AT(ElementHeader32, failures, 0x2C);
FRAME_AT(ElementHeader32, image_flags, 0x30);
FRAME_AT(ElementHeader32, flags2, 0x34);
FRAME_AT(ElementHeader32, reserved, 0x38);
FRAME_SIZE(StaticImageElement32, 80);
FRAME_AT(StaticImageElement32, image, 0x3C);
FRAME_AT(StaticImageElement32, host, 0x40);
FRAME_SIZE(NonlinearityEntry, 24);
FRAME_AT(NonlinearityEntry, y, 4);
FRAME_AT(NonlinearityEntry, value, 8);
FRAME_AT(NonlinearityEntry, host, 16);
FRAME_SIZE(NeedleElement32, 224);
FRAME_AT(NeedleElement32, source, 0x3C);
FRAME_AT(NeedleElement32, callback, 0x58);
FRAME_AT(NeedleElement32, host_a, 0x5C);
FRAME_AT(NeedleElement32, reference_x, 0x68);
FRAME_AT(NeedleElement32, reference_y, 0x6C);
FRAME_AT(NeedleElement32, calibration, 0x70);
FRAME_AT(NeedleElement32, calibration_count, 0x74);
FRAME_AT(NeedleElement32, host_b, 0x78);
FRAME_SIZE(StringElement32, 312);
FRAME_AT(StringElement32, sources, 0x3C);
FRAME_AT(StringElement32, host_a, 0x90);
FRAME_AT(StringElement32, source_callbacks, 0xA8);
FRAME_AT(StringElement32, value_callback, 0xB4);
FRAME_AT(StringElement32, text, 0xB8);
FRAME_AT(StringElement32, host_b, 0xBC);
FRAME_AT(StringElement32, width, 0xC0);
FRAME_AT(StringElement32, height, 0xC4);
FRAME_AT(StringElement32, host_c, 0xC8);
FRAME_AT(StringElement32, text_colour, 0xD0);
FRAME_AT(StringElement32, background_colour, 0xD4);
FRAME_AT(StringElement32, highlight_colour, 0xD8);
FRAME_AT(StringElement32, host_d, 0xDC);
FRAME_AT(StringElement32, font_face, 0xF8);
FRAME_AT(StringElement32, font_weight, 0x118);
FRAME_AT(StringElement32, charset, 0x11C);
FRAME_AT(StringElement32, format_flags, 0x120);
FRAME_AT(StringElement32, max_chars, 0x124);
FRAME_AT(StringElement32, host_e, 0x128);
FRAME_SIZE(IconElement32, 136);
FRAME_AT(IconElement32, source, 0x3C);
FRAME_AT(IconElement32, callback, 0x58);
FRAME_AT(IconElement32, host_a, 0x5C);
FRAME_AT(IconElement32, state_count, 0x70);
FRAME_AT(IconElement32, host_b, 0x74);
FRAME_SIZE(MouseRect32, 44);
FRAME_AT(MouseRect32, x, 0x04);
FRAME_AT(MouseRect32, y, 0x08);
FRAME_AT(MouseRect32, width, 0x0C);
FRAME_AT(MouseRect32, height, 0x10);
FRAME_AT(MouseRect32, cursor, 0x14);
FRAME_AT(MouseRect32, help_id, 0x18);
FRAME_AT(MouseRect32, event_flags, 0x1C);
FRAME_AT(MouseRect32, key_event, 0x20);
FRAME_AT(MouseRect32, handler, 0x24);
FRAME_AT(MouseRect32, data, 0x28);
FRAME_SIZE(GaugeHeader32, 88);
FRAME_AT(GaugeHeader32, name, 0x04);
FRAME_AT(GaugeHeader32, elements, 0x08);
FRAME_AT(GaugeHeader32, query, 0x0C);
FRAME_AT(GaugeHeader32, install, 0x10);
FRAME_AT(GaugeHeader32, initialize, 0x14);
FRAME_AT(GaugeHeader32, update, 0x18);
FRAME_AT(GaugeHeader32, generate, 0x1C);
FRAME_AT(GaugeHeader32, draw, 0x20);
FRAME_AT(GaugeHeader32, kill, 0x24);
FRAME_AT(GaugeHeader32, reserved, 0x28);
FRAME_AT(GaugeHeader32, nominal_width, 0x2C);
FRAME_AT(GaugeHeader32, host, 0x30);
FRAME_SIZE(ModuleLinkage32, 32);
FRAME_AT(ModuleLinkage32, init, 0x04);
FRAME_AT(ModuleLinkage32, deinit, 0x08);
FRAME_AT(ModuleLinkage32, host, 0x0C);
FRAME_AT(ModuleLinkage32, gauges, 0x18);
FRAME_SIZE(HostImportTable32, 16);
FRAME_AT(HostImportTable32, services, 0x04);
FRAME_AT(HostImportTable32, end_identifier, 0x08);
FRAME_AT(HostImportTable32, end_pointer, 0x0C);
FRAME_SIZE(PanelServices32, 0xA4);
#if UINTPTR_MAX == 0xFFFFFFFFu
// On a 32-bit target, the module's own records are that layout.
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
#else
static_assert(sizeof(MouseRect) == 48, "MouseRect widens only its handler on 64-bit targets");
#endif
#undef FRAME_AT
#undef FRAME_SIZE
