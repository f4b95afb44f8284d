// What a gauge does, learnt by running it. Each probe loads the module alone into a fresh
// host, plays a short scenario on it and reads the trace, so module-level state starts
// afresh every time and one probe's clicks never colour another's. What the gauge shows,
// plays and sends is all a probe looks at: the same things a pilot would notice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "bench/scenario.h"

namespace bench {

// The trace lines of a run of the module alone at panel pixel (0, 0), without the first
// line, which describes the run. Empty with `error` when the module will not load or run.
std::optional<std::vector<std::string>> RunAlone(const std::filesystem::path& module,
                                                 const Scenario& scenario, std::string* error);

// Whether changing an input changes anything the gauge shows, plays or sends. A gauge may
// bind a variable and never use its value; this tells the two apart by running the gauge
// with every input held at the low, middle and high end of its typical range and the one
// input held still, then swept up and down across that range.
struct InputUse {
  uint32_t token = 0;
  bool used = false;
};
std::optional<std::vector<InputUse>> MeasureInputs(const std::filesystem::path& module,
                                                   const GaugeDescription& described,
                                                   std::string* error);

// What one click in the middle of an area does, against a run without it: the key events
// sent, the clips started, the texts that read otherwise afterwards, and whether a needle
// or an icon moved.
struct ClickEffect {
  int child = 0;
  std::vector<uint32_t> keys;
  std::vector<std::string> clips;
  std::vector<std::pair<std::string, std::string>> texts;  // before, after
  bool moved = false;
  bool nothing() const { return keys.empty() && clips.empty() && texts.empty() && !moved; }
};
// Every area that takes a click (a key event or a handler), in list order.
std::optional<std::vector<ClickEffect>> MeasureClicks(const std::filesystem::path& module,
                                                      const GaugeDescription& described,
                                                      std::string* error);

// A gauge that pages through texts: each page's text and the clips spoken as its items are
// stepped through, learnt by clicking the item area until it speaks no more and then the
// page area, until the first page's text comes round again. The clip every click plays is
// left out of the items.
struct WalkedPage {
  std::string title;
  std::vector<std::string> items;  // clip resource names, in item order
};
struct PageWalk {
  std::vector<WalkedPage> pages;
  std::vector<std::string> click_clips;  // played by every click
};
std::optional<PageWalk> WalkPages(const std::filesystem::path& module,
                                  const GaugeDescription& described, int page_area, int item_area,
                                  std::string* error);

// The title a WAV resource of the module carries in its RIFF INFO list ("INAM"), or empty.
std::string ClipTitle(const Module& module, const std::string& clip);

}  // namespace bench
