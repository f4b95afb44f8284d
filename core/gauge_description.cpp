/*
 * Builds up what is known of one gauge from notes made as it runs, and answers queries over them.
 * Resources, elements and areas are replaced whole each time they are described, while inputs and
 * sent key events pile up. Inputs come from two sides, element sources and variable calls, but
 * both pass through one sorted lookup by token, so a variable used both ways is one entry with
 * several flags. A key event is also filed under the area marked as clicked, which needs the mouse
 * list to have been described first.
 */
#include "core/gauge_description.h"

#include <algorithm>
#include <set>

#include "core/panel_host.h"

namespace core {

// The pointer leads into the vector itself, so a later note that inserts a new token can leave it
// dangling.
const GaugeInput* GaugeDescription::Input(uint32_t token) const {
  for (const GaugeInput& input : inputs) {
    if (input.token == token) return &input;
  }
  return nullptr;
}

std::vector<uint32_t> GaugeDescription::InputTokens() const {
  std::vector<uint32_t> tokens;
  for (const GaugeInput& input : inputs) tokens.push_back(input.token);
  return tokens;
}

std::vector<uint32_t> GaugeDescription::KeyEvents() const {
  // The set both sorts and merges: code events 9 and 4 with areas sending 4 and 0 give 4, 9. The 0
  // is dropped because it means the area sends nothing.
  std::set<uint32_t> events(handler_key_events.begin(), handler_key_events.end());
  for (const DescribedArea& area : areas) {
    if (area.key_event != 0) events.insert(area.key_event);
  }
  return {events.begin(), events.end()};
}

std::vector<std::string> GaugeDescription::ResourceNames(const std::string& type) const {
  std::vector<std::string> names;
  for (const DescribedResource& resource : resources) {
    if (resource.type == type) names.push_back(resource.name);
  }
  return names;
}

namespace {

// The input for a token, added in token order when new.
GaugeInput& InputOf(GaugeDescription& description, uint32_t token, Routine routine,
                    uint64_t update) {
  auto& inputs = description.inputs;
  // The binary search relies on the ascending order that inserting at this spot keeps up: with
  // tokens 3 and 8 present, 5 goes in before 8.
  auto at = std::lower_bound(inputs.begin(), inputs.end(), token,
                             [](const GaugeInput& input, uint32_t t) { return input.token < t; });
  if (at != inputs.end() && at->token == token) return *at;
  GaugeInput input;
  input.token = token;
  input.first_read = std::string(RoutineName(routine));
  input.first_update = update;
  // The reference holds only until the next insertion, so callers set their flags at once and
  // don't keep it.
  return *inputs.insert(at, std::move(input));
}

}  // namespace

void DescribeLoaded(GaugeInstance& gauge) {
  GaugeDescription& description = gauge.description_;
  description.name = gauge.name();
  description.file = gauge.module().file_name();
  description.nominal_width = gauge.nominal_width();
  description.resources.clear();
  for (const Module::ResourceEntry& entry : gauge.module().Resources()) {
    description.resources.push_back({entry.type, entry.name, entry.size});
  }
}

void DescribeElements(GaugeInstance& gauge) {
  GaugeDescription& description = gauge.description_;
  description.width = gauge.width();
  description.height = gauge.height();
  // The tree as the latest install built it; inputs stay, as they only ever grow.
  description.elements.clear();
  // Without a running routine and an active host there is no update to name, so new inputs are
  // dated 0.
  const uint64_t update = gauge.routine_ != Routine::kNone && PanelHost::Active() != nullptr
                              ? PanelHost::Active()->update_count()
                              : 0;
  for (const ElementState& element : gauge.elements()) {
    DescribedElement& described = description.elements.emplace_back();
    described.kind = element.kind();
    described.resource_id = element.resource_id;
    described.x = element.x;
    described.y = element.y;
    if (!element.images.empty()) {
      described.width = element.images[0].width;
      described.height = element.images[0].height;
    }
    // This follows the image size on purpose: a string that also has images ends up with its text
    // box.
    if (element.kind() == kString) {
      described.width = element.style.width;
      described.height = element.style.height;
      described.max_chars = element.style.max_chars;
    }
    described.states = element.state_count;
    described.calibration_points = element.calibration.size();
    // An empty table has no front or back to read. The two values are the ends in table order, so
    // low may exceed high.
    if (!element.calibration.empty()) {
      described.low = element.calibration.front().value;
      described.high = element.calibration.back().value;
    }
    for (int s = 0; s < element.source_count(); ++s) {
      const uint32_t token = element.source(s).token;
      if (token == 0) continue;  // binds nothing
      described.tokens.push_back(token);
      InputOf(description, token, gauge.routine_, update).element_source = true;
    }
  }
}

void DescribeMouseList(GaugeInstance& gauge) {
  GaugeDescription& description = gauge.description_;
  // A list installed again keeps what its handlers were seen to send.
  std::vector<DescribedArea> before = std::move(description.areas);
  // A moved-from vector has no promised contents, so it is emptied before areas are appended.
  description.areas.clear();
  description.help_id = 0;
  // The help of the parents before the first child.
  for (const MouseArea& rect : gauge.mouse_areas()) {
    // When several parents precede the first child, the last one's help wins.
    if (rect.kind != kMouseParent) break;
    description.help_id = rect.help_id;
  }
  // The child areas as the host numbered them when it read the list.
  for (const MouseArea& rect : gauge.child_areas_) {
    const int child = rect.child;
    DescribedArea& area = description.areas.emplace_back();
    area.child = child;
    area.x = rect.x;
    area.y = rect.y;
    area.width = rect.width;
    area.height = rect.height;
    area.cursor = rect.cursor;
    area.help_id = rect.help_id;
    area.key_event = rect.key_event;
    area.handler = rect.handler != 0;
    area.outside_picture =
        AreaReachesOutside(rect.x, rect.y, rect.width, rect.height, gauge.width(), gauge.height());
    // Child numbers start at 1, so child 3 is matched with before[2], and only if at least three
    // areas existed. An area that gained or lost its handler starts with no events.
    if (before.size() >= static_cast<size_t>(child) && before[child - 1].handler == area.handler) {
      area.handler_key_events = before[child - 1].handler_key_events;
    }
  }
}

void NoteInput(GaugeInstance& gauge, uint32_t token, bool lookup, Routine routine,
               bool after_elements, uint64_t update) {
  if (token == 0) return;  // binds nothing
  GaugeInput& input = InputOf(gauge.description_, token, routine, update);
  if (!lookup) {
    input.bound = true;
    return;
  }
  // Only the first lookup decides, and only if it comes in the update routine. A variable looked
  // up in install and again late in an update keeps the flag false, because looked_up is already
  // set.
  if (!input.looked_up && routine == Routine::kUpdate) {
    input.read_after_elements = after_elements;
  }
  input.looked_up = true;
}

namespace {
// A linear search keeps the events in the order first sent, which a sorted set would lose.
void AddOnce(std::vector<uint32_t>& events, uint32_t event) {
  if (std::find(events.begin(), events.end(), event) == events.end()) events.push_back(event);
}
}  // namespace

void NoteKeyEvent(GaugeInstance& gauge, uint32_t event) {
  GaugeDescription& description = gauge.description_;
  AddOnce(description.handler_key_events, event);
  const int child = gauge.clicked_child_;
  // An event sent outside a click, or for a number beyond the described areas, stays in the
  // gauge's own list only.
  if (child > 0 && static_cast<size_t>(child) <= description.areas.size()) {
    AddOnce(description.areas[child - 1].handler_key_events, event);
  }
}

}  // namespace core
