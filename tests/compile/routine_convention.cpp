// Compiled for 32-bit Windows by the tests: a callback without the host's calling convention
// must not fit into a record. Built once with the convention (it compiles) and once
// without (it must not).
#include "frame/records.h"

#if defined(WITH_HOST_CONVENTION)
#define CONVENTION GAUGE_CALL
#else
#define CONVENTION
#endif

double CONVENTION NeedleValue(ModuleVar* source) { return source->value; }
int32_t CONVENTION Handler(int32_t, int32_t) { return 0; }

constinit NeedleElement Needle = {.header = {}, .source = {}, .callback = NeedleValue,
                                  .host_a = {}, .reference_x = 0, .reference_y = 0,
                                  .calibration = nullptr, .calibration_count = 0, .host_b = {}};
constinit MouseRect Rect = {.kind = 0, .x = 0, .y = 0, .width = 0, .height = 0, .cursor = -1,
                            .help_id = 0, .event_flags = 0, .key_event = 0,
                            .handler = Handler, .data = 0};
