// What a gauge is, as the host learns it from the gauge itself while it loads, installs,
// initializes and runs it: sizes, elements, the variables it reads, its mouse areas, the key
// events it sends and its resources.
//
// The host fills it in as it serves the gauge and never clears it: a variable first read
// long after start is added when it is first read, and stays whatever logs are cleared.
// Reports, the window, the command line and the release readme all read it, so that nothing
// else keeps a list of a gauge's inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/routine.h"

namespace core {

class GaugeInstance;

// One variable the gauge reads, and how.
struct GaugeInput {
  uint32_t token = 0;
  bool element_source = false;  // an element's own variable, refreshed by the host
  bool bound = false;           // passed to InitializeVariable
  bool looked_up = false;       // passed to LookupVariable
  // Looked up in the update routine only after its UpdateElements: the elements' callbacks
  // of an update see the value of the update before.
  bool read_after_elements = false;
  std::string first_read;       // the routine that first named it ("install", "update", ...)
  uint64_t first_update = 0;    // the host's update count then
};

struct DescribedElement {
  int32_t kind = 0;
  int32_t resource_id = 0;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;     // the bitmap's size, or a string's box
  std::vector<uint32_t> tokens;      // its own variables that name one (token 0 binds nothing)
  size_t calibration_points = 0;     // needles
  double low = 0, high = 0;          // needles: the first and last calibration values
  uint32_t states = 0;               // icons
  int32_t max_chars = 0;             // strings
};

// One child area of the gauge's mouse list.
struct DescribedArea {
  int child = 0;  // 1-based, in list order
  int32_t x = 0, y = 0, width = 0, height = 0;  // gauge pixels
  int32_t cursor = -1;
  uint32_t help_id = 0;
  uint32_t key_event = 0;  // sent by the host for a click, or 0
  bool handler = false;    // gauge code runs for a click
  bool outside_picture = false;
  std::vector<uint32_t> handler_key_events;  // what its handler sent when it was clicked
};

struct DescribedResource {
  std::string type;  // "2" for bitmaps, else the type's name ("WAV")
  std::string name;
  size_t size = 0;
};

// A gauge's height when it is drawn `width` pixels wide with its height in proportion to its
// own `own_width` x `own_height`: rounded to the nearest pixel, at least one; its own height
// when it has no size.
inline int ProportionalHeight(int own_width, int own_height, int width) {
  if (own_height <= 0 || own_width <= 0) return own_height;
  const int64_t proportional =
      (int64_t{2} * own_height * width + own_width) / (int64_t{2} * own_width);
  return static_cast<int>(proportional < 1 ? 1 : proportional);
}

struct GaugeDescription {
  std::string name;
  std::string file;
  int32_t width = 0, height = 0;  // the background's pixels; 0 before install
  int32_t nominal_width = 0;      // the header's design width, which panels scale from
  std::vector<DescribedElement> elements;
  std::vector<GaugeInput> inputs;  // ascending by token
  uint32_t help_id = 0;            // the mouse list's parent entry
  std::vector<DescribedArea> areas;
  // Key events sent by the gauge's own code (handlers, callbacks), as they were first sent.
  // Handlers' events are known once their areas have been clicked.
  std::vector<uint32_t> handler_key_events;
  std::vector<DescribedResource> resources;

  const GaugeInput* Input(uint32_t token) const;
  std::vector<uint32_t> InputTokens() const;
  // Every key event the gauge may send: its areas' and its code's, ascending.
  std::vector<uint32_t> KeyEvents() const;
  std::vector<std::string> ResourceNames(const std::string& type) const;
};

// The host's notes, each from the place where it serves the gauge.
void DescribeLoaded(GaugeInstance& gauge);
void DescribeElements(GaugeInstance& gauge);
void DescribeMouseList(GaugeInstance& gauge);
void NoteInput(GaugeInstance& gauge, uint32_t token, bool lookup, Routine routine,
               bool after_elements, uint64_t update);
void NoteKeyEvent(GaugeInstance& gauge, uint32_t event);

}  // namespace core
