// QORV_NAVINF: two three-digit readouts of host variables, and four buttons that send
// host key events.
//
// Inputs:  variable 0x2D (LeftReadout's own source), variable 0x6B (RightReadout's own
//          source); clicks on seven areas below the strip.
// Outputs: each readout's text, "%03d" of its value truncated toward zero; key events
//          0x1007E, 0x1007F (left pair) and 0x10158, 0x10157 (right pair), one per click.
//          Three areas (children 1, 2 and 7) take the click and do nothing.
//
// Values whose text would not fit the readout's three characters are held at the nearest
// end, 999 or -99; a value that is not a number shows "---".
#include "frame/routines.h"
#include "platform/windows.h"

namespace {

template <StringElement& Readout>
double GAUGE_CALL ReadoutCallback(ModuleVar* source);
double GAUGE_CALL PassThroughCallback(double value);
int32_t GAUGE_CALL IgnoreClick(int32_t, int32_t);
template <uint32_t KeyEvent>
int32_t GAUGE_CALL SendKeyEvent(int32_t, int32_t);
struct NavInfo;
using Routines = frame::StandardRoutines<NavInfo>;

// ---------------------------------------------------------------------------------------
// Records

constexpr uint32_t kLeftToken = 0x2D;
constexpr uint32_t kRightToken = 0x6B;
constexpr uint32_t kLeftUpKeyEvent = 0x1007E;
constexpr uint32_t kLeftDownKeyEvent = 0x1007F;
constexpr uint32_t kRightUpKeyEvent = 0x10158;
constexpr uint32_t kRightDownKeyEvent = 0x10157;

constexpr int32_t kReadoutChars = 3;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kCentredSingleLine = 0x25;

// Cursor codes of the areas: plus button, minus button, single action.
constexpr int32_t kCursorUp = 1;
constexpr int32_t kCursorDown = 2;
constexpr int32_t kCursorAction = 5;
constexpr uint32_t kClickFlags = 0x20000000;
constexpr uint32_t kKeyClickFlags = 0x20200000;

extern GaugeHeader NavInfoGauge;
extern StringElement LeftReadout;
extern StringElement RightReadout;

constinit FailureRecord ReadoutFailures[] = {
    {.system = 1, .action = 0, .reserved = 0},
    {.system = 11, .action = 0, .reserved = 0},
    {.system = 16, .action = 0, .reserved = 0},
    {},
};

// One readout at (x, 32), 96 x 32, bold white Courier New on black, first source only.
constexpr StringElement MakeReadout(int32_t x, uint32_t token, ModuleVarCallback callback,
                                    uint32_t highlight) {
  return StringElement{
      .header = {.kind = kString, .resource_id = -1, .x = x, .y = 32, .host_a = {},
                 .offset_x = 0, .offset_y = 0, .gauge = &NavInfoGauge, .host_b = {},
                 .next = nullptr, .failures = ReadoutFailures, .image_flags = 0x0,
                 .flags2 = 0, .reserved = 0},
      .sources = {{.token = token, .host_a = {}, .value = 0, .host_b = {}},
                  {.token = 0, .host_a = {}, .value = 0, .host_b = {}},
                  {.token = 0, .host_a = {}, .value = 0, .host_b = {}}},
      .host_a = {},
      .source_callbacks = {callback, nullptr, nullptr},
      .value_callback = PassThroughCallback,
      .text = nullptr,
      .host_b = {},
      .width = 96,
      .height = 32,
      .host_c = {},
      .text_colour = kWhite,
      .background_colour = kBlack,
      .highlight_colour = highlight,
      .host_d = {},
      .font_face = "Courier New",
      .font_weight = 700,
      .charset = 1,
      .format_flags = kCentredSingleLine,
      .max_chars = kReadoutChars,
      .host_e = {},
  };
}

constinit StringElement LeftReadout =
    MakeReadout(28, kLeftToken, ReadoutCallback<LeftReadout>, kYellow);
constinit StringElement RightReadout =
    MakeReadout(262, kRightToken, ReadoutCallback<RightReadout>, kRed);

constinit ElementHeader* StripNext[] = {&LeftReadout.header, &RightReadout.header, nullptr};

constinit StaticImageElement Strip = {
    .header = {.kind = kStaticImage, .resource_id = 0x1000, .x = 0, .y = 0, .host_a = {},
               .offset_x = 0, .offset_y = 0, .gauge = &NavInfoGauge, .host_b = {},
               .next = StripNext, .failures = nullptr, .image_flags = 0x1, .flags2 = 0,
               .reserved = 0},
    .image = nullptr,
    .host = {},
};

constinit ElementHeader* Elements[] = {&Strip.header, nullptr};

constexpr MouseRect Area(int32_t x, int32_t y, int32_t width, int32_t height, int32_t cursor,
                         uint32_t flags, MouseHandler handler) {
  return MouseRect{.kind = kMouseChild, .x = x, .y = y, .width = width, .height = height,
                   .cursor = cursor, .help_id = 0, .event_flags = flags, .key_event = 0,
                   .handler = handler, .data = 0};
}

// The areas lie below the 405 x 82 strip, in the gauge's own pixels.
constinit MouseRect NavInfoMouse[] = {
    frame::MouseListEntry(kMouseParent),
    Area(110, 360, 60, 40, kCursorAction, kClickFlags, IgnoreClick),
    Area(260, 360, 60, 40, kCursorAction, kClickFlags, IgnoreClick),
    Area(40, 340, 30, 40, kCursorUp, kKeyClickFlags, SendKeyEvent<kLeftUpKeyEvent>),
    Area(70, 340, 30, 40, kCursorDown, kKeyClickFlags, SendKeyEvent<kLeftDownKeyEvent>),
    Area(360, 340, 30, 40, kCursorUp, kKeyClickFlags, SendKeyEvent<kRightUpKeyEvent>),
    Area(390, 340, 30, 40, kCursorDown, kKeyClickFlags, SendKeyEvent<kRightDownKeyEvent>),
    Area(370, 110, 60, 40, kCursorAction, kClickFlags, IgnoreClick),
    frame::MouseListEntry(kMouseEndOfParent),
    frame::MouseListEntry(kMouseEndOfList),
};

constinit GaugeHeader NavInfoGauge = {
    .version = kGaugeVersion,
    .name = "QORV_NAVINF",
    .elements = Elements,
    .query = Routines::Query,
    .install = Routines::Install,
    .initialize = Routines::Initialize,
    .update = Routines::Update,
    .generate = Routines::Generate,
    .draw = Routines::Draw,
    .kill = Routines::Kill,
    .reserved = 0,
    .nominal_width = 160,
    .host = {},
};

// ---------------------------------------------------------------------------------------
// Logic

// The widest and narrowest whole numbers whose "%03d" text fits three characters.
constexpr double kHighestShown = 999.0;
constexpr double kLowestShown = -99.0;

// Writes the readout text of `value` into `text`, which holds kReadoutChars + 1 bytes.
// Within -99..999 the text is "%03d" of the value truncated toward zero. Beyond either end
// the value is held at that end first, so the conversion to an integer is always defined
// and the text always fits; a value that is not a number shows "---".
void WriteReadoutText(char* text, double value) {
  if (text == nullptr) return;
  char formatted[16];  // any 32-bit integer in "%03d", with its NUL
  if (value != value) {
    formatted[0] = formatted[1] = formatted[2] = '-';
    formatted[3] = '\0';
  } else {
    const double held = value > kHighestShown  ? kHighestShown
                        : value < kLowestShown ? kLowestShown
                                               : value;
    wsprintfA(formatted, "%03d", static_cast<int32_t>(held));  // truncates toward zero
  }
  int32_t i = 0;
  for (; i < kReadoutChars && formatted[i] != '\0'; ++i) text[i] = formatted[i];
  text[i] = '\0';
}

// The ModuleVarCallback of one readout's first source; each readout has its own instance,
// which writes that readout's text and no other. Returns the value itself, not the whole
// number shown. [host thread, inside UpdateElements]
template <StringElement& Readout>
double GAUGE_CALL ReadoutCallback(ModuleVar* source) {
  const double value = source->value;
  WriteReadoutText(Readout.text, value);
  return value;
}

// The readouts' ValueCallback. [host thread, inside UpdateElements]
double GAUGE_CALL PassThroughCallback(double value) { return value; }

// Handlers of the three areas that take a click and do nothing. [host thread]
int32_t GAUGE_CALL IgnoreClick(int32_t, int32_t) { return 0; }

// Handlers of the four key buttons: one key event per click, with the value 0. [host thread]
template <uint32_t KeyEvent>
int32_t GAUGE_CALL SendKeyEvent(int32_t, int32_t) {
  frame::Services().TriggerKeyEvent(KeyEvent, 0);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Routines: all standard.

struct NavInfo : frame::NoExtraWork {
  static GaugeHeader& Header() { return NavInfoGauge; }
  static constexpr MouseRect* kMouseRects = NavInfoMouse;
};

}  // namespace

constinit ModuleLinkage Linkage = frame::LinkageFor(&NavInfoGauge);
