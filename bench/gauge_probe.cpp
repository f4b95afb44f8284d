/*
 * Runs a gauge module through scripted scenarios and works out its behaviour from the traces. The
 * measuring functions build events, wrap them with Probe and hand them to RunAlone, which gives
 * back one trace line per update. MeasureInputs and MeasureClicks compare a run that has the
 * stimulus with one that lacks it, so they rely on a gauge repeating itself when the scenario is
 * the same. WalkPages makes a single long run and compares updates within it. A failed run ends
 * the whole measurement with nullopt. ClipTitle runs nothing and only parses a resource's bytes.
 */
#include "bench/gauge_probe.h"

#include <algorithm>
#include <map>
#include <set>

#include "bench/panel.h"
#include "bench/run.h"
#include "bench/trace.h"
#include "bench/variables.h"
#include "common/le_bytes.h"

namespace bench {
namespace {

// Updates per second of scenario time; AtUpdate converts update numbers with it.
constexpr double kRate = 18;
// Long enough for a gauge that keeps silent for its first seconds to have woken.
constexpr double kSettle = 3;
// At 18 updates a second a sweep takes 180 updates, so a 0..1000 range moves by about 5.6 each
// time.
constexpr double kSweep = 10;
// A probe click lands this long after start, and the run goes on for as long again.
constexpr double kClickAt = 1;
// The most pages, and items per page, a walk steps through.
constexpr int kMostPages = 16;
constexpr int kMostItems = 16;

// One update's trace, as the probes read it.
struct TracedUpdate {
  // WalkPages finds updates by this number. It stays 0 when the line does not parse.
  uint64_t update = 0;
  std::vector<uint32_t> keys;
  std::vector<std::string> started;
  std::vector<std::string> texts;
  std::vector<std::string> shown;  // needles and icons, as the trace writes them
};

// A value that does not start with a quote, such as a number, comes back as it is.
std::string Unquoted(const std::string& json) {
  if (json.size() < 2 || json.front() != '"') return json;
  std::string text;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    // Drops the backslash and keeps the character after it, so \" gives a plain quote. The bound
    // keeps the closing quote from being taken for an escaped one.
    if (json[i] == '\\' && i + 2 < json.size()) ++i;
    text += json[i];
  }
  return text;
}

TracedUpdate ReadUpdate(const std::string& line) {
  TracedUpdate read;
  const auto fields = FlattenJson(line);
  if (!fields) return read;
  for (const auto& [path, value] : *fields) {
    if (path == "update") read.update = std::stoull(value);
    // Key codes stand in the trace as hexadecimal strings, hence the unquoting and base 16.
    if (path.starts_with("keys[")) read.keys.push_back(std::stoul(Unquoted(value), nullptr, 16));
    if (path.starts_with("clips_started[")) read.started.push_back(Unquoted(value));
    if (!path.starts_with("gauges.")) continue;
    if (path.find(".strings[") != std::string::npos) {
      read.texts.push_back(Unquoted(value));
    } else {
      // The path stays with the value, so that equal values of two different elements do not pass
      // for each other.
      read.shown.push_back(path + "=" + value);
    }
  }
  return read;
}

ScenarioEvent Set(double time, uint32_t token, double raw) {
  return {.time = time, .kind = EventKind::kSet, .token = token, .value = raw};
}

// Aims at the middle of the area: x 10 and width 5 give 12. The area's own coordinates serve as
// panel coordinates because RunAlone puts the gauge at (0, 0) and asks for no other size.
ScenarioEvent Click(double time, const core::DescribedArea& area) {
  return {.time = time,
          .kind = EventKind::kClick,
          .x = area.x + area.width / 2,
          .y = area.y + area.height / 2};
}

Scenario Probe(double end, std::vector<ScenarioEvent> events) {
  Scenario scenario;
  scenario.file = "probe";
  scenario.rate = kRate;
  scenario.end = end;
  // Stable, because events of equal time must keep the order given: MeasureInputs sets an input
  // and starts its ramp at the same moment, the set first.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.time < b.time; });
  scenario.events = std::move(events);
  return scenario;
}

// The time of update `update`, half an update early so that rounding cannot push it later.
double AtUpdate(uint64_t update) { return (static_cast<double>(update) - 0.5) / kRate; }

// The typical range of a variable in raw values; a variable the bench does not know is
// swept over 0..1000 as it stands.
std::pair<double, double> RawRange(uint32_t token) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return {0, 1000};
  // The table holds the range in the variable's unit, while scenario events carry raw values.
  return {FromUnits(token, known->low), FromUnits(token, known->high)};
}

// Null when no area has that number. The pointer leads into `described`, which must outlive its
// use.
const core::DescribedArea* AreaNumbered(const GaugeDescription& described, int child) {
  for (const core::DescribedArea& area : described.areas) {
    if (area.child == child) return &area;
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<std::string>> RunAlone(const std::filesystem::path& module,
                                                 const Scenario& scenario, std::string* error) {
  // Declared before the panel, so it is destroyed after the panel that was built on it.
  PanelHost host;
  PanelLayout layout;
  layout.file = module.string();
  layout.gauges.push_back(
      {.module = std::filesystem::absolute(module).string(), .x = 0, .y = 0, .line = 1});
  Panel panel(host, layout, module.parent_path());
  // Loading can fail in two ways: no slot at all, or a slot without a gauge that carries its own
  // error text.
  if (panel.slots().empty() || panel.slots()[0].gauge == nullptr) {
    if (error)
      *error = panel.slots().empty() ? module.string() + ": not loaded" : panel.slots()[0].error;
    return std::nullopt;
  }
  std::vector<std::string> lines;
  RunOptions options;
  options.contact_sheet = false;
  options.audio = false;
  // Captures `lines` by reference, so `lines` has to be declared before the run and outlive it.
  options.on_trace_line = [&lines](const std::string& line) { lines.push_back(line); };
  PanelRun run(panel, scenario, std::move(options));
  std::string why;
  if (!run.RunAll(&why)) {
    if (error) *error = module.string() + ": " + why;
    return std::nullopt;
  }
  // A run can reach its end and still be worthless: a failed gauge or a single contract violation
  // discards the trace, so no caller compares one from a broken gauge. Only the first violation is
  // quoted.
  if (panel.slots()[0].gauge->failed() || !host.violations().empty()) {
    if (error) {
      *error = module.string() + ": the gauge broke the contract while probed" +
               (host.violations().empty() ? std::string() : ": " + host.violations()[0].what);
    }
    return std::nullopt;
  }
  // From here index 0 is the first update. The check matters because erasing from an empty vector
  // is undefined.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// An input counts as used at the first sweep that alters the trace. An unused one goes through all
// six, three base points by two directions, so ten unused inputs cost 3 + 60 runs.
std::optional<std::vector<InputUse>> MeasureInputs(const std::filesystem::path& module,
                                                   const GaugeDescription& described,
                                                   std::string* error) {
  const std::vector<uint32_t> tokens = described.InputTokens();
  // Every input at one point of its range: 0 low, 1 middle, 2 high.
  const auto base = [&](int point) {
    std::vector<ScenarioEvent> events;
    for (uint32_t token : tokens) {
      const auto [low, high] = RawRange(token);
      // For a range of 0..1000 the three points are 0, 500 and 1000.
      events.push_back(Set(0, token, low + (high - low) * point / 2));
    }
    return events;
  };
  // 3 + 10 + 1 = 14 seconds; the last one lets a late reaction to the sweep reach the trace.
  const double end = kSettle + kSweep + 1;
  std::map<int, std::vector<std::string>> still;  // by base point
  std::vector<InputUse> uses;
  for (uint32_t token : tokens) {
    InputUse use{.token = token};
    const auto [low, high] = RawRange(token);
    // An input may matter only while others have certain values, so the sweep is tried against
    // three settings of them.
    for (int point = 0; point < 3 && !use.used; ++point) {
      // The still run does not depend on the input under test, so it is made once per base point
      // and shared by all tokens.
      if (!still.contains(point)) {
        auto lines = RunAlone(module, Probe(end, base(point)), error);
        if (!lines) return std::nullopt;
        still[point] = std::move(*lines);
      }
      // Both directions, as a gauge may answer a rising value and not a falling one. The set at
      // kSettle replaces the base value this input got at time 0.
      for (const auto& [from, to] : {std::pair{low, high}, std::pair{high, low}}) {
        std::vector<ScenarioEvent> events = base(point);
        events.push_back(Set(kSettle, token, from));
        events.push_back({.time = kSettle,
                          .kind = EventKind::kRamp,
                          .token = token,
                          .value = from,
                          .to = to,
                          .duration = kSweep});
        auto swept = RunAlone(module, Probe(end, std::move(events)), error);
        if (!swept) return std::nullopt;
        // The two scenarios differ only in this token's events, so one differing line is enough.
        // The break leaves the two directions, and the loop over points ends by its own condition.
        if (*swept != still[point]) {
          use.used = true;
          break;
        }
      }
    }
    uses.push_back(use);
  }
  return uses;
}

std::optional<std::vector<ClickEffect>> MeasureClicks(const std::filesystem::path& module,
                                                      const GaugeDescription& described,
                                                      std::string* error) {
  const double end = 2 * kClickAt;
  // One run without clicks serves as the reference for every area.
  const auto quiet = RunAlone(module, Probe(end, {}), error);
  if (!quiet) return std::nullopt;
  std::vector<ClickEffect> effects;
  for (const core::DescribedArea& area : described.areas) {
    // Skipped areas leave no entry, so effects are matched to areas by `child`, not by position.
    if (!area.handler && area.key_event == 0) continue;
    const auto clicked = RunAlone(module, Probe(end, {Click(kClickAt, area)}), error);
    if (!clicked) return std::nullopt;
    ClickEffect effect{.child = area.child};
    for (size_t i = 0; i < clicked->size() && i < quiet->size(); ++i) {
      // Both runs have the same rate and end, so the same index is the same update.
      const TracedUpdate with = ReadUpdate((*clicked)[i]), without = ReadUpdate((*quiet)[i]);
      for (uint32_t key : with.keys) effect.keys.push_back(key);
      for (const std::string& clip : with.started) {
        // A clip that the quiet run starts in this update too is the gauge's own doing, not the
        // click's.
        if (std::find(without.started.begin(), without.started.end(), clip) ==
            without.started.end()) {
          effect.clips.push_back(clip);
        }
      }
      // Stays true once set, so a needle that springs back before the end still counts.
      effect.moved = effect.moved || with.shown != without.shown;
      // Texts are compared on the last update only, which reports lasting changes and not passing
      // ones. They are paired by position, so differing counts report none.
      if (i + 1 == clicked->size() && with.texts.size() == without.texts.size()) {
        for (size_t t = 0; t < with.texts.size(); ++t) {
          if (with.texts[t] != without.texts[t])
            effect.texts.push_back({without.texts[t], with.texts[t]});
        }
      }
    }
    effects.push_back(std::move(effect));
  }
  return effects;
}

std::optional<PageWalk> WalkPages(const std::filesystem::path& module,
                                  const GaugeDescription& described, int page_area, int item_area,
                                  std::string* error) {
  const core::DescribedArea* page = AreaNumbered(described, page_area);
  const core::DescribedArea* item = AreaNumbered(described, item_area);
  if (page == nullptr || item == nullptr) {
    if (error) *error = "no mouse area " + std::to_string(page == nullptr ? page_area : item_area);
    return std::nullopt;
  }
  // Every item of a page, then the next page; two updates between clicks.
  struct Press {
    // The update the click lands in. Presses and events are filled side by side, and the reading
    // loop below looks up the trace by this number.
    uint64_t update;
    bool next_page;
  };
  std::vector<Press> presses;
  std::vector<ScenarioEvent> events;
  // Leaves earlier updates free of clicks, so that update 3 shows the first page untouched.
  uint64_t update = 4;
  for (int p = 0; p < kMostPages; ++p) {
    // The bound is inclusive: 16 item clicks, then one page click, at updates 4 to 34 and 36 for
    // the first page. The script is fixed before the run, so item clicks go on after the last item
    // and the reading loop has to ignore them.
    for (int i = 0; i <= kMostItems; ++i, update += 2) {
      const bool next_page = i == kMostItems;
      presses.push_back({update, next_page});
      events.push_back(Click(AtUpdate(update), next_page ? *page : *item));
    }
  }
  const auto lines =
      RunAlone(module, Probe(static_cast<double>(update) / kRate, std::move(events)), error);
  if (!lines) return std::nullopt;
  std::map<uint64_t, TracedUpdate> traced;
  for (const std::string& line : *lines) {
    TracedUpdate read = ReadUpdate(line);
    traced[read.update] = std::move(read);
  }
  // Joins the texts of an update with single spaces. An update absent from the trace gives an
  // empty title.
  const auto title = [&](uint64_t at) {
    std::string text;
    for (const std::string& piece : traced[at].texts) text += (text.empty() ? "" : " ") + piece;
    return text;
  };
  // The clips every press starts.
  PageWalk walk;
  std::set<std::string> common(traced[presses[0].update].started.begin(),
                               traced[presses[0].update].started.end());
  for (const Press& press : presses) {
    std::set<std::string> started(traced[press.update].started.begin(),
                                  traced[press.update].started.end());
    // Keeps the intersection over all presses, page clicks included: {tick, a}, {tick, b} and
    // {tick} leave {tick}.
    std::erase_if(common, [&](const std::string& clip) { return !started.contains(clip); });
  }
  walk.click_clips.assign(common.begin(), common.end());
  // Read from the update before the first press, as an item click may already change the text.
  WalkedPage current{.title = title(presses[0].update - 1)};
  bool items_done = false;
  for (const Press& press : presses) {
    if (press.next_page) {
      walk.pages.push_back(std::move(current));
      current = WalkedPage{.title = title(press.update)};
      items_done = false;
      // The text is the only sign of a page, so two neighbouring pages that read alike are refused
      // as well.
      if (current.title == walk.pages.back().title) {
        if (error) {
          *error = "a click of mouse area " + std::to_string(page_area) + " leaves the text at \"" +
                   current.title + "\": it does not page";
        }
        return std::nullopt;
      }
      // The page just reached is the first one again, so it is not added. A gauge of exactly 16
      // pages still passes, as its 16th page click ends here.
      if (current.title == walk.pages.front().title) return walk;
      continue;
    }
    if (items_done) continue;
    std::vector<std::string> spoken;
    for (const std::string& clip : traced[press.update].started) {
      if (!common.contains(clip)) spoken.push_back(clip);
    }
    // The first silent press closes the page's items, so items that start over afterwards are not
    // listed twice.
    if (spoken.empty()) {
      items_done = true;
    } else {
      // One press gives one item, named by the first clip it starts beyond the common ones.
      current.items.push_back(spoken.front());
    }
  }
  if (error) {
    *error = "the pages did not come round to \"" + walk.pages.front().title + "\" within " +
             std::to_string(kMostPages) + " clicks of mouse area " + std::to_string(page_area);
  }
  return std::nullopt;
}

std::string ClipTitle(const Module& module, const std::string& clip) {
  const std::span<const uint8_t> wave = module.NamedResource("WAV", clip.c_str());
  // Twelve bytes are the RIFF header: tag, size and form type. The form type is not checked.
  if (!common::Fits(wave, 0, 12) ||
      std::string_view(reinterpret_cast<const char*>(wave.data()), 4) != "RIFF") {
    return {};
  }
  // A view into the resource without a bounds check; callers first make sure that four bytes are
  // there.
  const auto tag = [&](uint64_t at) {
    return std::string_view(reinterpret_cast<const char*>(wave.data() + at), 4);
  };
  // Chunks of the RIFF file, then the sub-chunks of its LIST INFO.
  for (uint64_t at = 12; common::Fits(wave, at, 8);) {
    const uint32_t size = common::Le32(wave, at + 4);
    if (tag(at) == "LIST" && common::Fits(wave, at + 8, 4) && tag(at + 8) == "INFO") {
      // A chunk's size counts from behind its 8-byte header. The end is cut to the resource, in
      // case the size claims more than there is.
      const uint64_t end = std::min<uint64_t>(at + 8 + size, wave.size());
      for (uint64_t field = at + 12; field + 8 <= end;) {
        const uint32_t length = common::Le32(wave, field + 4);
        if (tag(field) == "INAM" && field + 8 + length <= end) {
          std::string title(reinterpret_cast<const char*>(wave.data() + field + 8), length);
          // The text ends at its first zero byte; without one, the whole field is the title.
          return title.substr(0, title.find('\0'));
        }
        field += 8 + length + (length & 1);
      }
    }
    // An odd chunk is followed by a pad byte its size leaves out: size 5 moves on by 8 + 5 + 1 =
    // 14.
    at += 8 + uint64_t{size} + (size & 1);
  }
  return {};
}

}  // namespace bench
