// QORV_CHKLST: a spoken airliner checklist of ten pages.
//
// Inputs:  clicks on four buttons: SELECTOR minus and plus (previous and next page), PLAY
//          minus and plus (previous and next item); one tick per host update, through the
//          title element's value callback.
// Outputs: the current page's title in the title element's text; the voice clip of a newly
//          selected item, spoken once at the next tick; the "CLICK" clip on every press.
//
// State that lives as long as the module: CurrentPage (1..10), CurrentItem (any value, item
// k of a page speaks the k-th clip of its row) and PlayCount (ticks since the item was
// selected, held at 11). Install, initialize and kill leave all three alone. The 39 clips are
// loaded at initialize and released at kill.
#include "frame/routines.h"
#include "sound/clips.h"

namespace {

double GAUGE_CALL ChecklistTick(double value);
int32_t GAUGE_CALL PreviousPage(int32_t, int32_t);
int32_t GAUGE_CALL NextPage(int32_t, int32_t);
int32_t GAUGE_CALL PreviousItem(int32_t, int32_t);
int32_t GAUGE_CALL NextItem(int32_t, int32_t);
struct Checklist;
using Routines = frame::StandardRoutines<Checklist>;

// ---------------------------------------------------------------------------------------
// Records

constexpr int32_t kTitleLength = 20;
constexpr uint32_t kButtonEvents = 0x20000000;
constexpr int32_t kMinusCursor = 2;
constexpr int32_t kPlusCursor = 1;

extern GaugeHeader ChecklistGauge;

// Shared by the background and the title.
constinit FailureRecord ChecklistFailures[] = {
    {.system = 1, .action = 2, .reserved = 0},
    {},
};

constexpr ModuleVar Unbound(uint32_t token) {
  return ModuleVar{.token = token, .host_a = {}, .value = 0, .host_b = {}};
}

// The page title, drawn in the dark window of the plate.
constinit StringElement TitleElement = {
    .header = {.kind = kString, .resource_id = -1, .x = 31, .y = 54, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &ChecklistGauge, .host_b = {},
               .next = nullptr, .failures = ChecklistFailures, .image_flags = 0x6, .flags2 = 0,
               .reserved = 0},
    .sources = {Unbound(0), Unbound(0), Unbound(1)},
    .host_a = {},
    .source_callbacks = {nullptr, nullptr, nullptr},
    .value_callback = ChecklistTick,
    .text = nullptr,
    .host_b = {},
    .width = 160,
    .height = 20,
    .host_c = {},
    .text_colour = 0x00DEDEDE,
    .background_colour = 0x00080808,
    .highlight_colour = 0x005C5C5C,
    .host_d = {},
    .font_face = "Courier New",
    .font_weight = 700,
    .charset = 1,
    .format_flags = 0x25,
    .max_chars = kTitleLength,
    .host_e = {},
};

constinit ElementHeader* PlateNext[] = {&TitleElement.header, nullptr};

constinit StaticImageElement Plate = {
    .header = {.kind = kStaticImage, .resource_id = 255, .x = 0, .y = 0, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &ChecklistGauge, .host_b = {},
               .next = PlateNext, .failures = ChecklistFailures, .image_flags = 0x1,
               .flags2 = 0, .reserved = 0},
    .image = nullptr,
    .host = {},
};

constinit ElementHeader* Elements[] = {&Plate.header, nullptr};

constexpr MouseRect Button(int32_t x, int32_t y, int32_t width, int32_t height, int32_t cursor,
                           MouseHandler handler) {
  return MouseRect{.kind = kMouseChild, .x = x, .y = y, .width = width, .height = height,
                   .cursor = cursor, .help_id = 0, .event_flags = kButtonEvents,
                   .key_event = 0, .handler = handler, .data = 0};
}

constinit MouseRect ChecklistMouse[] = {
    frame::MouseListEntry(kMouseParent),
    Button(60, 90, 31, 22, kMinusCursor, PreviousPage),   // SELECTOR minus
    Button(128, 90, 31, 24, kPlusCursor, NextPage),       // SELECTOR plus
    Button(229, 32, 31, 24, kMinusCursor, PreviousItem),  // PLAY minus
    Button(230, 77, 31, 24, kPlusCursor, NextItem),       // PLAY plus
    frame::MouseListEntry(kMouseEndOfParent),
    frame::MouseListEntry(kMouseEndOfList),
};

constinit GaugeHeader ChecklistGauge = {
    .version = kGaugeVersion,
    .name = "QORV_CHKLST",
    .elements = Elements,
    .query = Routines::Query,
    .install = Routines::Install,
    .initialize = Routines::Initialize,
    .update = Routines::Update,
    .generate = Routines::Generate,
    .draw = Routines::Draw,
    .kill = Routines::Kill,
    .reserved = 0,
    .nominal_width = 100,
    .host = {},
};

// ---------------------------------------------------------------------------------------
// Clips and pages

// The module's "WAV" resources, in the order they are loaded.
#define CHECKLIST_CLIPS(X)                                                                 \
  X(CLICK) X(B4START) X(B4START1) X(CLRSTART) X(DOORS) X(PACKOFF) X(SRTPRESS) X(ANTILITE)   \
  X(AFTERSTR) X(ELECTGEN) X(PITOTHT) X(ANTI_ICE) X(ACPRESSR) X(ISOLVLV) X(APUREQD)          \
  X(STRTLVRS) X(B4TKOFF) X(RECALL_CHK) X(FLTCNTRLS) X(FLAPS_SET) X(STABTRIM) X(CABDOOR)     \
  X(TKOFFBRF) X(CLRTKOFF) X(ENG_START_SW) X(TRNSPNDR) X(AFTER_TKOFF) X(AC_PRESSR_SET)       \
  X(ENG_STRT_OFF) X(GEAR_UP_OFF) X(FLAPS_UP_LTOFF) X(DSNTAPP_CL) X(ALTM_X_CHKD)             \
  X(N1_SPD_BUGS) X(LNDG_CL) X(SPD_BRAKES) X(GEAR_3GRN) X(SHUTDOWN) X(SHUT_DOWN_SNG)

#define CHECKLIST_ENUMERATOR(name) name,
#define CHECKLIST_RESOURCE_NAME(name) #name,
enum ClipName : int32_t { CHECKLIST_CLIPS(CHECKLIST_ENUMERATOR) kClipCount };
constexpr const char* kClipResourceNames[kClipCount] = {CHECKLIST_CLIPS(CHECKLIST_RESOURCE_NAME)};
#undef CHECKLIST_ENUMERATOR
#undef CHECKLIST_RESOURCE_NAME
#undef CHECKLIST_CLIPS
static_assert(kClipCount == 39);

// One page: its title, blank-filled to exactly kTitleLength characters, and the clips its
// items speak; item k (counting from 1) speaks items[k - 1].
struct Page {
  const char* title;
  const ClipName* items;
  int32_t item_count;
};

template <size_t kItems>
constexpr Page PageOf(const char (&title)[kTitleLength + 1], const ClipName (&items)[kItems]) {
  return Page{.title = title, .items = items, .item_count = static_cast<int32_t>(kItems)};
}
constexpr Page PageOf(const char (&title)[kTitleLength + 1]) {
  return Page{.title = title, .items = nullptr, .item_count = 0};
}

constexpr ClipName kBeforeStart[] = {B4START, B4START1};
constexpr ClipName kClearedForStart[] = {CLRSTART, DOORS, PACKOFF, SRTPRESS, ANTILITE};
constexpr ClipName kAfterStart[] = {AFTERSTR, ELECTGEN, PITOTHT,  ANTI_ICE,
                                    ACPRESSR, ISOLVLV,  APUREQD, STRTLVRS};
constexpr ClipName kBeforeTakeOff[] = {B4TKOFF,  RECALL_CHK, FLTCNTRLS, FLAPS_SET,
                                       STABTRIM, CABDOOR,    TKOFFBRF};
constexpr ClipName kClearedForTakeOff[] = {CLRTKOFF, ENG_START_SW, TRNSPNDR};
constexpr ClipName kAfterTakeOff[] = {AFTER_TKOFF, AC_PRESSR_SET, ENG_STRT_OFF, GEAR_UP_OFF,
                                      FLAPS_UP_LTOFF};
constexpr ClipName kDescentApproach[] = {DSNTAPP_CL, ANTI_ICE, AC_PRESSR_SET, ALTM_X_CHKD,
                                         N1_SPD_BUGS};
constexpr ClipName kLanding[] = {LNDG_CL,    ENG_START_SW, RECALL_CHK,
                                 SPD_BRAKES, GEAR_3GRN,    FLAPS_SET};
constexpr ClipName kShutdown[] = {SHUTDOWN, SHUT_DOWN_SNG};

// Pages 1 to 10, in page order.
constexpr Page kPages[] = {
    PageOf("Before Start        ", kBeforeStart),
    PageOf("Cleared for Start   ", kClearedForStart),
    PageOf("After Start         ", kAfterStart),
    PageOf("Before Take Off     ", kBeforeTakeOff),
    PageOf("Cleared for Take Off", kClearedForTakeOff),
    PageOf("After Take Off      ", kAfterTakeOff),
    PageOf("Descent-Approach    ", kDescentApproach),
    PageOf("Landing             ", kLanding),
    PageOf("Shutdown            ", kShutdown),
    PageOf("Secure              "),
};
constexpr int32_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);
static_assert(kPageCount == 10);

// A tick stops counting here; any value above 1 is silent.
constexpr int32_t kPlayCountLimit = 11;

// ---------------------------------------------------------------------------------------
// Module-level state

constinit int32_t CurrentPage = 1;
constinit int32_t CurrentItem = 0;
constinit int32_t PlayCount = 0;

constinit WindowHandle Window = nullptr;
// The module's own path. GetModuleFileNameA gets one byte less than the buffer holds, so
// the last byte stays the terminating NUL even for a truncated path.
constinit char ModulePath[256] = {};
constinit SoundClip Clips[kClipCount] = {};

// ---------------------------------------------------------------------------------------
// Logic

// The clip of (page, item), or null for item 0, negative items, items past the end of the
// page and any page outside 1..10.
const ClipName* CalloutFor(int32_t page, int32_t item) {
  if (page < 1 || page > kPageCount) return nullptr;
  const Page& row = kPages[page - 1];
  if (item < 1 || item > row.item_count) return nullptr;
  return &row.items[item - 1];
}

// Item steps have no bound. Stepping past either end of the 32-bit range wraps to the other
// end (two's complement) instead of overflowing; both ends are silent items.
int32_t StepItem(int32_t item, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(item) + static_cast<uint32_t>(step));
}

void Click() { PlayClip(Clips[CLICK], 0); }

double GAUGE_CALL ChecklistTick(double value) {
  if (const ClipName* clip = CalloutFor(CurrentPage, CurrentItem)) {
    ++PlayCount;
    if (PlayCount > 0 && PlayCount < 2) PlayClip(Clips[*clip], 0);
  }
  if (PlayCount > kPlayCountLimit - 1) PlayCount = kPlayCountLimit;

  // A host that has not given the element its buffer gets no text this tick.
  if (char* text = TitleElement.text) {
    const char* title = kPages[CurrentPage - 1].title;
    for (int32_t i = 0; i < kTitleLength; ++i) text[i] = title[i];
    text[kTitleLength] = '\0';
  }
  return value;
}

int32_t GAUGE_CALL PreviousPage(int32_t, int32_t) {
  CurrentPage = CurrentPage - 1 < 1 ? kPageCount : CurrentPage - 1;
  CurrentItem = 0;
  Click();
  return 0;
}

int32_t GAUGE_CALL NextPage(int32_t, int32_t) {
  CurrentPage = CurrentPage + 1 > kPageCount ? 1 : CurrentPage + 1;
  CurrentItem = 0;
  Click();
  return 0;
}

int32_t GAUGE_CALL PreviousItem(int32_t, int32_t) {
  CurrentItem = StepItem(CurrentItem, -1);
  PlayCount = 0;
  Click();
  return 0;
}

int32_t GAUGE_CALL NextItem(int32_t, int32_t) {
  CurrentItem = StepItem(CurrentItem, +1);
  PlayCount = 0;
  Click();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Routines: initialize loads the clips after the standard body, kill releases them before
// it; the rest is standard.

struct Checklist : frame::NoExtraWork {
  static GaugeHeader& Header() { return ChecklistGauge; }
  static constexpr MouseRect* kMouseRects = ChecklistMouse;

  static void AfterInitialize() {
    Window = GetActiveWindow();
    GetModuleFileNameA(ModuleInstance, ModulePath, sizeof(ModulePath) - 1);
    for (int32_t clip = 0; clip < kClipCount; ++clip) {
      Clips[clip] = LoadClip(Window, ModulePath, kClipResourceNames[clip]);
    }
  }

  // Each clip is released once. Its variable is then none, so nothing can play or release
  // a released buffer before the next initialize loads a fresh set.
  static void BeforeKill() {
    for (int32_t clip = 0; clip < kClipCount; ++clip) {
      ReleaseClip(Clips[clip]);
      Clips[clip] = nullptr;
    }
  }
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&ChecklistGauge);
