/*
 * Compares a loaded panel with its layout and returns the problems as text lines. CheckPanel puts
 * missing modules first, then wrong gauge names and repeated placements, and last the geometry,
 * slot by slot: outside the window, overlaps, mouse areas out of reach. Overlaps are found
 * beforehand by a sweep over slots sorted by x, then put back into placement order for the report.
 * The mouse areas come from the loaded gauges, so the panel must be installed first.
 */
#include "bench/panel_check.h"

#include <algorithm>

#include "bench/areas.h"
#include "bench/gauge_box.h"

namespace bench {
namespace {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  // Both comparisons are strict because the far edges are exclusive: boxes spanning 0 to 100 and
  // 100 to 200 touch but do not overlap.
  bool Overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  // The whole box must fit. In an 800 pixel window a box from 700 to 800 is inside, and one from
  // 701 to 801 is not.
  bool Inside(int width, int height) const {
    return left >= 0 && top >= 0 && right <= width && bottom <= height;
  }
  std::string Text() const {
    return "(" + std::to_string(left) + "," + std::to_string(top) + ") " +
           std::to_string(right - left) + "x" + std::to_string(bottom - top);
  }
};

std::string Where(const PanelLayout& layout, const PanelSlot& slot) {
  return layout.file + ":" + std::to_string(slot.placement.line) + ": " + slot.placement.Shown();
}

Box GaugeBox(const PanelSlot& slot) {
  return {slot.placement.x, slot.placement.y, slot.placement.x + slot.width(),
          slot.placement.y + slot.height()};
}

// A slot whose box takes part in the overlap and outside checks: a gauge, or the box of one
// that did not load whose size the line gives. An empty second placement of a module is
// reported as that, not as an overlap.
bool Checked(const PanelSlot& slot) {
  if (slot.placed_before > 0) return false;
  // A configuration's gauge that failed to load and has no size on its line is drawn as a tag of
  // made-up size, so its box would prove nothing about overlaps.
  return slot.gauge != nullptr || slot.size_known();
}

}  // namespace

std::vector<std::string> WrongGaugeNames(const Panel& panel, const PanelLayout& layout) {
  std::vector<std::string> problems;
  for (const PanelSlot& slot : panel.slots()) {
    const std::string& wanted = slot.placement.gauge_name;
    // Slots without a gauge and lines that name none have nothing to compare. The comparison is
    // exact, so a difference in case counts as a wrong name.
    if (!slot.gauge || wanted.empty() || slot.gauge->name() == wanted) continue;
    std::string line = Where(layout, slot) + ": the module holds the gauge " + slot.gauge->name() +
                       ", not " + wanted + ", so the simulator shows nothing here";
    // The tolerance grows with the name: 6 letters allow 3 edits, 15 letters allow 5. Beyond that
    // the names are too far apart to suggest.
    if (common::EditDistance(wanted, slot.gauge->name()) <= std::max<size_t>(3, wanted.size() / 3)) {
      line += "; did you mean " + slot.placement.module + "!" + slot.gauge->name() + "?";
    }
    problems.push_back(line);
  }
  return problems;
}

std::vector<std::string> CheckPanel(const Panel& panel, const PanelLayout& layout,
                                    const std::filesystem::path& module_folder) {
  std::vector<std::string> problems = MissingGauges(layout, module_folder);
  for (std::string& wrong : WrongGaugeNames(panel, layout)) problems.push_back(std::move(wrong));
  const std::vector<PanelSlot>& slots = panel.slots();
  // Both sides must be given. Without them there is no window to stand outside of, so those checks
  // are skipped while overlaps are still reported.
  const bool sized = layout.width > 0 && layout.height > 0;
  const std::string window =
      std::to_string(layout.width) + "x" + std::to_string(layout.height) + " window";
  for (const PanelSlot& slot : slots) {
    if (slot.placed_before > 0) {
      problems.push_back(Where(layout, slot) + " is placed again (first on line " +
                         std::to_string(slot.placed_before) +
                         "); the host holds one gauge of a module, since its state is the "
                         "module's, so this one is drawn empty");
    }
  }
  // Overlaps by a sweep from left to right: each box is compared only with those whose
  // horizontal span it reaches, so that many gauges side by side take little time.
  std::vector<size_t> order;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (Checked(slots[i])) order.push_back(i);
  }
  // Sorts indexes rather than slots, so the slots keep their placement order for the report.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return slots[a].placement.x < slots[b].placement.x;
  });
  std::vector<std::pair<size_t, size_t>> overlapping;  // in placement order
  for (size_t k = 0; k < order.size(); ++k) {
    const Box box = GaugeBox(slots[order[k]]);
    for (size_t l = k + 1; l < order.size(); ++l) {
      const Box other = GaugeBox(slots[order[l]]);
      // Later boxes start no further left, so none of them can reach this one either. With left
      // edges 0, 150 and 200, a box from 0 to 200 is compared with the second and stops at the
      // third.
      if (other.left >= box.right) break;
      if (box.Overlaps(other)) {
        // The smaller index goes first, so a pair is reported once, at the line placed earlier.
        overlapping.emplace_back(std::min(order[k], order[l]), std::max(order[k], order[l]));
      }
    }
  }
  std::sort(overlapping.begin(), overlapping.end());
  size_t next_overlap = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const PanelSlot& slot = slots[i];
    if (!Checked(slot)) continue;
    const Box box = GaugeBox(slot);
    if (sized && !box.Inside(layout.width, layout.height)) {
      problems.push_back(Where(layout, slot) + " at " + box.Text() + " lies outside the " + window);
    }
    // One cursor serves the whole loop: the pairs are sorted by first index, and those indexes
    // come from slots that passed Checked, so the `continue` above cannot skip past a pending
    // pair.
    for (; next_overlap < overlapping.size() && overlapping[next_overlap].first == i; ++next_overlap) {
      const PanelSlot& later = slots[overlapping[next_overlap].second];
      problems.push_back(Where(layout, slot) + " at " + box.Text() + " overlaps " +
                         later.placement.Shown() + " at " + GaugeBox(later).Text() + " (line " +
                         std::to_string(later.placement.line) + ")");
    }
    if (!sized || !slot.gauge) continue;
    for (const MouseArea& area : slot.gauge->active_areas()) {
      // The area is tested where it lies once scaled, as a gauge may be drawn at another size than
      // its own.
      const PanelBox scaled = AreaBox(*slot.gauge, area);
      const Box on_panel{scaled.x, scaled.y, scaled.x + scaled.width, scaled.y + scaled.height};
      if (!on_panel.Inside(layout.width, layout.height)) {
        problems.push_back(Where(layout, slot) + ": mouse area " + std::to_string(area.child) +
                           " at " + on_panel.Text() + " falls outside the " + window +
                           ", so a click cannot reach it");
      }
    }
  }
  return problems;
}

}  // namespace bench
