/*
 * Builds the plain-text readme for panel builders, and two Markdown tables, from a list of gauges.
 * ReleaseReadme loads each module into a host, runs it, draws its picture if asked, clicks its
 * areas and copies its description. It then checks the hand-written about.txt against that
 * description and measures inputs, clicks and pages in separate loads. GaugeSection turns the
 * results into text, and the finished parts replace markers in a template. The first failure ends
 * the whole run with an empty result, so a partial readme is never returned.
 */
#include "bench/release_readme.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "bench/areas.h"
#include "bench/gauge_probe.h"
#include "bench/render.h"
#include "bench/report.h"
#include "bench/source_text.h"
#include "bench/variables.h"
#include "core/mouse_areas.h"

namespace bench {
namespace {

// Host steps run after StartAll and before the picture is drawn and the description copied, so
// both come from a gauge that has been updated.
constexpr int kUpdatesBeforeDescribing = 3;
// The example aircraft's panel folder, which the release ships under example/.
constexpr const char* kExamplePanel = "panels/sample_aircraft";

// %g gives six significant digits and drops trailing zeros: 1100 prints as "1100", 0.5 as "0.5",
// but 1234567 as "1.23457e+06". The longest such text is well under 48 characters.
std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Text that fills or exceeds the column still gets one space, so neighbouring columns never run
// together: "12" padded to 3 gives "12 ", while "123" gives "123 " and shifts the rest of its row
// by one.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

// "turbine outlet temperature in °C (raw value = °C x 16384), typically 0 to 1100 °C".
std::string InputText(uint32_t token) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return "a variable the bench does not know; raw values";
  std::string text = known->label;
  const std::string unit = known->unit;
  if (!unit.empty()) text += " in " + unit;
  // The scale takes raw values to the unit, so its inverse is what a builder multiplies by: a
  // scale of 1/16384 is printed as "x 16384". A scale of 1 needs no such note because raw value
  // and unit agree.
  if (known->scale != 1) {
    text += " (raw value = " + (unit.empty() ? std::string("value") : unit) + " x " +
            Number(1 / known->scale) + ")";
  }
  return text + ", typically " + Number(known->low) + " to " + Number(known->high) +
         (unit.empty() ? "" : " " + unit);
}

// Words wrapped to the readme's width, the first line after `first`, the others after `rest`.
std::string Wrapped(const std::string& text, const std::string& first, const std::string& rest) {
  constexpr size_t kWidth = 76;
  std::string out, line = first;
  // Tells whether the current line has a word yet. The line's own length cannot tell, since it
  // starts out holding the prefix.
  bool empty = true;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // The 1 is the joining space. The first word of a line is accepted whatever its length, so a
    // word wider than 76 stands on a line of its own instead of looping or being split. Lengths
    // are bytes, so a character such as ° counts as two.
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = rest;
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  // The last line is still pending here. Text without words therefore gives the first prefix and a
  // newline, not an empty string.
  return out + line + "\n";
}

// Trailing spaces are dropped, leading ones kept. Text of spaces alone finds no last character and
// becomes a bare pair of quotes.
std::string Quoted(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return "\"" + (end == std::string::npos ? std::string() : text.substr(0, end + 1)) + "\"";
}

// What about.txt says beyond its first line: words for mouse areas and key events, which
// areas page through the gauge's texts, and free notes.
struct AboutNotes {
  // Keyed by the area's child number as the module describes it, not by its position in the list.
  std::map<int, std::string> areas;
  std::map<uint32_t, std::string> keys;
  // 0 means that about.txt has no "pages:" line, and ReleaseReadme then skips the page walk.
  int page_area = 0, item_area = 0;
  std::string notes;
};

// Needs the finished description, because each area or key that about.txt names is looked up in
// it. Stops at the first name the module lacks.
std::optional<AboutNotes> ReadAbout(const ListedGauge& listed, const GaugeDescription& described,
                                    std::string* error) {
  AboutNotes about;
  std::istringstream lines(listed.about);
  std::string line;
  std::getline(lines, line);  // what the gauge is
  // The first line has already been read, and the loop counts up before it parses, so messages
  // carry the line number an editor shows.
  int number = 1;
  const auto fail = [&](const std::string& why) {
    if (error)
      *error = listed.folder + "/about.txt:" + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  const auto has_area = [&](int child) {
    return std::any_of(described.areas.begin(), described.areas.end(),
                       [&](const core::DescribedArea& area) { return area.child == child; });
  };
  while (std::getline(lines, line)) {
    ++number;
    int child = 0, page = 0, item = 0;
    unsigned key = 0;
    int used = 0;
    // %n does not count towards sscanf's result, so a result of 1 proves only that the number was
    // read. `used` stays 0 unless the colon matched too, and it then marks where the words begin:
    // in "area 3: Next page" it is 8.
    if (std::sscanf(line.c_str(), "area %d: %n", &child, &used) == 1 && used > 0) {
      if (!has_area(child)) {
        return fail("area " + std::to_string(child) + ": the module has no mouse area " +
                    std::to_string(child) + " (it has " + std::to_string(described.areas.size()) +
                    ")");
      }
      about.areas[child] = line.substr(used);
    } else if (std::sscanf(line.c_str(), "key %x: %n", &key, &used) == 1 && used > 0) {
      // %x accepts the number with or without 0x. The key must be among those the description says
      // the module sends, so words for a key event that was removed or renumbered stop the
      // release.
      const std::vector<uint32_t> sent = described.KeyEvents();
      if (std::find(sent.begin(), sent.end(), key) == sent.end()) {
        return fail("key " + Hex(key) + ": the module sends no such key event");
      }
      // A second line for the same key replaces the first, and the same goes for areas.
      about.keys[key] = line.substr(used);
    } else if (std::sscanf(line.c_str(), "pages: area %d, items: area %d", &page, &item) == 2) {
      // No %n is needed here: the second number is read only if all the text before it matched.
      if (!has_area(page) || !has_area(item)) {
        return fail("pages: the module has no mouse area " +
                    std::to_string(has_area(page) ? item : page));
      }
      about.page_area = page;
      about.item_area = item;
    } else {
      // Whatever fits none of the three forms becomes a note, including a directive with a
      // misspelt start, which raises no error. Blank lines are kept to separate paragraphs; only
      // those at the very beginning are removed below.
      about.notes += line + "\n";
    }
  }
  while (!about.notes.empty() && about.notes.front() == '\n') about.notes.erase(0, 1);
  return about;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// How far the gauge's mouse areas reach beyond its picture, drawn `width` x `height`:
// "318 below, 25 to the right", or empty when they lie on it.
std::string Reach(const GaugeDescription& described, int width, int height) {
  if (described.areas.empty()) return {};
  // The bounds start as the picture itself and only grow, so areas inside it leave every side at
  // zero. 64 bits keep position plus size from overflowing an int.
  int64_t left = 0, top = 0, right = described.width, bottom = described.height;
  for (const core::DescribedArea& area : described.areas) {
    left = std::min<int64_t>(left, area.x);
    top = std::min<int64_t>(top, area.y);
    right = std::max<int64_t>(right, int64_t{area.x} + area.width);
    bottom = std::max<int64_t>(bottom, int64_t{area.y} + area.height);
  }
  const auto scaled = [](int64_t edge, int drawn, int own) {
    return core::ScaledEdge(edge, drawn, own);
  };
  // Edges are scaled first and compared with the drawn picture afterwards. For a picture 100 high
  // drawn at 200, an area ending at 150 scales to 300 and so reaches 100 below. The order of these
  // four values must match that of `sides`.
  const int64_t beyond[] = {
      -scaled(top, height, described.height), scaled(bottom, height, described.height) - height,
      -scaled(left, width, described.width), scaled(right, width, described.width) - width};
  const char* sides[] = {" above", " below", " to the left", " to the right"};
  std::string text;
  for (int side = 0; side < 4; ++side) {
    if (beyond[side] > 0)
      text += (text.empty() ? "" : ", ") + std::to_string(beyond[side]) + sides[side];
  }
  return text;
}

// A clip as a builder hears it: its words when the module's clip carries them.
using ClipTitles = std::map<std::string, std::string>;

// A clip missing from the map and one with an empty title are treated alike: the clip's name
// stands alone.
std::string ClipText(const ClipTitles& titles, const std::string& clip) {
  const auto found = titles.find(clip);
  const std::string title = found == titles.end() ? std::string() : found->second;
  return title.empty() ? clip : clip + " (\"" + title + "\")";
}

// Testing for the first item before the last keeps a lone item free of "and": the results run "a",
// "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

// What a click in the area does, as measured, and what the gauge uses it for.
std::string ClickText(const ClipTitles& titles, const core::DescribedArea& area,
                      const ClickEffect& effect, const AboutNotes& about) {
  // Collects one phrase per effect, in a fixed order: key events, sounds, texts, movement. All
  // clips share a single "plays" phrase, while each key and each text change has its own.
  std::vector<std::string> did;
  for (uint32_t key : effect.keys) {
    did.push_back("sends key event " + Hex(key) +
                  (about.keys.contains(key) ? " (" + about.keys.at(key) + ")" : ""));
  }
  std::vector<std::string> clips;
  for (const std::string& clip : effect.clips) clips.push_back(ClipText(titles, clip));
  if (!clips.empty()) did.push_back("plays " + Listed(clips));
  for (const auto& [before, after] : effect.texts) {
    did.push_back("changes its text from " + Quoted(before) + " to " + Quoted(after));
  }
  if (effect.moved) did.push_back("moves a needle or lamp");
  // Both openings have to read on into either ending below, so "which does nothing" and "which
  // sends key event" are both possible after a handler.
  std::string text = area.handler ? "A click runs the gauge's handler, which " : "A click ";
  if (did.empty()) {
    text += "does nothing: no key event, no sound, nothing shown changes.";
  } else {
    text += Listed(did) + ".";
  }
  if (about.areas.contains(area.child)) text += " " + about.areas.at(area.child);
  return text;
}

// The pages the gauge steps through and the items each speaks.
std::string PagesText(const ClipTitles& titles, const PageWalk& walk, const AboutNotes& about) {
  std::string text = "Pages (area " + std::to_string(about.page_area) + " steps forward), " +
                     "with the items each speaks (area " + std::to_string(about.item_area) +
                     " steps forward):\n";
  for (size_t p = 0; p < walk.pages.size(); ++p) {
    const WalkedPage& page = walk.pages[p];
    // Quoted is used here for its trimming of trailing spaces, and its two quotes are then cut
    // off. Its result always has at least those two characters, so the subtraction cannot wrap
    // below zero.
    text += "  " + Padded(std::to_string(p + 1), 3) +
            Quoted(page.title).substr(1, Quoted(page.title).size() - 2);
    text += page.items.empty() ? ": no items\n" : "\n";
    for (size_t i = 0; i < page.items.size(); ++i) {
      // The continuation prefix is ten spaces: seven of indent plus the three of the padded
      // number, so wrapped titles line up under the first word.
      text += Wrapped(ClipText(titles, page.items[i]), "       " + Padded(std::to_string(i + 1), 3),
                      "          ");
    }
  }
  return text;
}

// What running the gauge showed, as opposed to what its description declares. `walk` stays empty
// when about.txt names no page area.
struct Measured {
  std::vector<InputUse> inputs;
  std::vector<ClickEffect> clicks;
  std::optional<PageWalk> walk;
};

// The gauge's own section: what it is, its sizes and the room it needs, what it reads,
// where it takes clicks and what they do, what it sends and says.
std::string GaugeSection(const ListedGauge& listed, const GaugeDescription& described,
                         const ClipTitles& titles, const AboutNotes& about,
                         const Measured& measured) {
  std::string text = listed.name + "\n" + std::string(listed.name.size(), '~') + "\n";
  // If there is no newline, find gives npos and substr takes the whole text, so an about.txt of a
  // single line works.
  const std::string what = listed.about.substr(0, listed.about.find('\n'));
  if (!what.empty()) text += what + "\n";
  const int nominal_height =
      core::ProportionalHeight(described.width, described.height, described.nominal_width);
  text += Wrapped("Size: " + SizeText(described.width, described.height) + " pixels of its own; " +
                      SizeText(described.nominal_width, nominal_height) +
                      " at its nominal width of " + std::to_string(described.nominal_width) +
                      ", as a panel line without a width draws it.",
                  "", "  ");
  // The reach at the gauge's own size decides between the three wordings; the reach at nominal
  // width is worked out only for the last.
  const std::string own_reach = Reach(described, described.width, described.height);
  if (described.areas.empty()) {
    text += "Room around it: none; it takes no clicks.\n";
  } else if (own_reach.empty()) {
    text += "Room around it: none; its mouse areas lie on its picture.\n";
  } else {
    text += Wrapped("Room around it: its mouse areas reach " + own_reach +
                        " of its picture in its own pixels; " +
                        Reach(described, described.nominal_width, nominal_height) +
                        " at its nominal width; in proportion at any other width. Leave that "
                        "room inside the window and paint the keys there, or the areas "
                        "cannot be clicked.",
                    "", "  ");
  }
  std::vector<uint32_t> unused;
  text += "Reads:";
  std::string reads;
  // Splits the measured inputs: those that had an effect are listed under "Reads:", the rest are
  // gathered for the sentence on bound but unused variables.
  for (const InputUse& use : measured.inputs) {
    if (!use.used) {
      unused.push_back(use.token);
      continue;
    }
    reads += "  " + Padded(Hex(use.token), 7) + InputText(use.token) + "\n";
  }
  text += (reads.empty() ? " nothing\n" : "\n" + reads);
  if (!unused.empty()) {
    std::vector<std::string> names;
    for (uint32_t token : unused) {
      const KnownVariable* known = FindVariable(token);
      names.push_back(Hex(token) + (known ? " (" + std::string(known->label) + ")" : ""));
    }
    text += Wrapped("Binds " + Listed(names) + " but does not use " +
                        (unused.size() == 1 ? "it" : "them") +
                        ": sweeping it changes nothing the gauge shows, plays or sends.",
                    "", "  ");
  }
  text += "Mouse areas, (x,y) width x height in the gauge's own pixels:";
  if (described.areas.empty()) text += " none";
  text += "\n";
  for (const core::DescribedArea& area : described.areas) {
    std::string line = "(" + std::to_string(area.x) + "," + std::to_string(area.y) + ") " +
                       SizeText(area.width, area.height) + ", ";
    const char* cursor = CursorName(area.cursor);
    line += cursor ? std::string(cursor) + " cursor" : "cursor " + std::to_string(area.cursor);
    line += area.outside_picture ? ", outside the picture. " : ". ";
    // Matched by child number, so the clicks need not be in the order of the areas. An area
    // without a measured effect gets the fixed sentence below.
    const auto effect = std::find_if(measured.clicks.begin(), measured.clicks.end(),
                                     [&](const ClickEffect& e) { return e.child == area.child; });
    if (effect != measured.clicks.end()) {
      line += ClickText(titles, area, *effect, about);
    } else {
      line += "A click does nothing: the area has neither handler nor key event.";
    }
    text += Wrapped(line, "  " + Padded(std::to_string(area.child), 3), "     ");
  }
  text += "Key events:";
  const std::vector<uint32_t> events = described.KeyEvents();
  for (size_t i = 0; i < events.size(); ++i) text += (i == 0 ? " " : ", ") + Hex(events[i]);
  if (events.empty()) text += " none";
  text += "\n";
  const size_t sounds = described.ResourceNames("WAV").size();
  if (sounds > 0) text += "Sounds: " + std::to_string(sounds) + " voice clips.\n";
  if (measured.walk) text += PagesText(titles, *measured.walk, about);
  // Notes go in as written, without wrapping, so their own line breaks and layout survive.
  if (!about.notes.empty()) text += "\n" + about.notes;
  return text;
}

// Pairs the two lists by index, so `described` must hold one entry per gauge in the same order;
// ReleaseReadme adds one on each pass of its loop. The column widths 25, 11, 15 and 21 equal the
// heading's columns with their gaps, so changing the heading means changing them too.
std::string GaugeTable(const std::vector<ListedGauge>& gauges,
                       const std::vector<GaugeDescription>& described) {
  std::string text =
      "Name (file is NAME.gau)  Own size   Nominal width  Drawn with no width  What it is\n";
  for (size_t i = 0; i < gauges.size(); ++i) {
    const GaugeDescription& gauge = described[i];
    const std::string what = gauges[i].about.substr(0, gauges[i].about.find('\n'));
    text +=
        Padded(gauges[i].name, 25) + Padded(SizeText(gauge.width, gauge.height), 11) +
        Padded(std::to_string(gauge.nominal_width), 15) +
        Padded(SizeText(gauge.nominal_width, core::ProportionalHeight(gauge.width, gauge.height,
                                                                      gauge.nominal_width)),
               21) +
        what + "\n";
  }
  return text;
}

// The example aircraft's panel configuration, as the release ships it, indented.
std::optional<std::string> ExamplePanel(const std::filesystem::path& source_dir,
                                        std::string* error) {
  const auto text = ReadWhole(source_dir / kExamplePanel / "panel.cfg", error);
  if (!text) return std::nullopt;
  std::string indented;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines get no indent, which avoids trailing spaces. A last line without a newline gains
    // one, so the text after the marker starts on its own line.
    indented += line.empty() ? "\n" : "    " + line + "\n";
  }
  return indented;
}

// The files a builder deletes to take the gauges out again.
std::string RemovalFiles(const std::vector<ListedGauge>& gauges) {
  std::string text;
  for (const ListedGauge& gauge : gauges) text += "    gauges/" + gauge.name + ".gau\n";
  return text;
}

// Replaces the first occurrence only, and returns the text unchanged when the marker is absent,
// without an error. Callers include the newline in the marker because the text they insert brings
// its own.
std::string Replace(std::string text, const std::string& marker, const std::string& with) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
  return text;
}

}  // namespace

std::optional<std::vector<ListedGauge>> ListGauges(const std::filesystem::path& source_dir,
                                                   std::string* error,
                                                   const std::filesystem::path& list_file) {
  return ReadGaugeList(list_file, source_dir, error);
}

std::optional<std::string> ReleaseReadme(const ReadmeOptions& options, std::string* error) {
  const auto gauges = ListGauges(options.source_dir, error, options.gauge_list);
  if (!gauges) return std::nullopt;
  const auto frame = ReadWhole(options.source_dir / "tools/release/README.in", error);
  if (!frame) return std::nullopt;
  std::vector<core::GaugeDescription> described;
  std::string sections;
  for (const ListedGauge& listed : *gauges) {
    // The .gau file is preferred and the .so is the fallback. The error_code overload does not
    // throw; a failed check counts as absent. If neither file exists, the load below reports it.
    std::filesystem::path file = options.modules / (listed.name + ".gau");
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) file = options.modules / (listed.name + ".so");
    // Declared outside the host's block because the section is written after the host is gone,
    // while the titles must be read from the module while it is loaded.
    std::map<std::string, std::string> clip_titles;
    {
      PanelHost host;
      std::string problem;
      GaugeInstance* gauge = host.Load(file, &problem);
      if (gauge == nullptr) {
        if (error) *error = listed.name + ": " + problem;
        return std::nullopt;
      }
      host.StartAll();
      for (int i = 0; i < kUpdatesBeforeDescribing; ++i) host.Step();
      if (!options.pictures.empty()) {
        std::filesystem::create_directories(options.pictures, ignored);
        // The picture is drawn before any click, so it shows the gauge as it stands after its
        // first updates and not in a state that clicking left behind.
        const std::string picture = (options.pictures / (listed.name + ".png")).string();
        if (!RenderGauge(*gauge).WritePng(picture, &problem)) {
          if (error) *error = problem;
          return std::nullopt;
        }
      }
      // Clicking every area comes before the contract check, so that violations raised by click
      // handling are caught as well as those from starting and stepping.
      ClickEveryArea(host, *gauge);
      if (gauge->failed() || !host.violations().empty()) {
        if (error)
          *error = listed.name + ": the gauge broke the contract: " + host.violations()[0].what;
        return std::nullopt;
      }
      // The copy outlives the host, which ends with this block. It is the last element for the
      // rest of this pass, which is why the steps below use described.back().
      described.push_back(gauge->description());
      for (const std::string& clip : described.back().ResourceNames("WAV")) {
        clip_titles[clip] = ClipTitle(gauge->module(), clip);
      }
      host.KillAll();
    }
    // The probes load the module afresh, each into a host of its own: this one is gone, so
    // that no state of it carries over.
    const auto about = ReadAbout(listed, described.back(), error);
    if (!about) return std::nullopt;
    Measured measured;
    auto inputs = MeasureInputs(file, described.back(), error);
    auto clicks = MeasureClicks(file, described.back(), error);
    // The probes' messages get the gauge's name in front, since one readme covers many gauges.
    if (!inputs || !clicks) {
      if (error) *error = listed.name + ": " + *error;
      return std::nullopt;
    }
    measured.inputs = std::move(*inputs);
    measured.clicks = std::move(*clicks);
    if (about->page_area != 0) {
      measured.walk = WalkPages(file, described.back(), about->page_area, about->item_area, error);
      if (!measured.walk) {
        if (error) *error = listed.name + ": " + *error;
        return std::nullopt;
      }
    }
    // Each section is preceded by a newline to leave a blank line between gauges; the first one's
    // is cut off when the sections are inserted.
    sections += "\n" + GaugeSection(listed, described.back(), clip_titles, *about, measured);
  }
  // Each replacement searches the text left by the previous one. The sections go in last, so
  // nothing in their hand-written notes is searched for markers.
  std::string text = Replace(*frame, "@GAUGE_TABLE@\n", GaugeTable(*gauges, described));
  const auto example = ExamplePanel(options.source_dir, error);
  if (!example) return std::nullopt;
  text = Replace(text, "@EXAMPLE_PANEL@\n", *example);
  text = Replace(text, "@REMOVAL_FILES@\n", RemovalFiles(*gauges));
  text = Replace(text, "@GAUGES@\n", sections.empty() ? std::string() : sections.substr(1));
  return text;
}

std::string MarkdownGaugeTable(const std::vector<ListedGauge>& gauges) {
  std::string text = "| Gauge | What it is |\n|---|---|\n";
  for (const ListedGauge& gauge : gauges) {
    text += "| `" + gauge.name + "` | " + gauge.about.substr(0, gauge.about.find('\n')) + " |\n";
  }
  return text;
}

std::string MarkdownPictureTable(const std::vector<ListedGauge>& gauges,
                                 const std::string& picture_dir) {
  constexpr size_t kPerRow = 4;
  std::string text = "|";
  // The header has as many empty cells as the first row has pictures: four, or fewer for a shorter
  // list. Markdown tables need a header row and a rule under it even when there is nothing to
  // head.
  for (size_t i = 0; i < std::min(kPerRow, gauges.size()); ++i) text += " |";
  text += "\n|";
  for (size_t i = 0; i < std::min(kPerRow, gauges.size()); ++i) text += "---|";
  for (size_t i = 0; i < gauges.size(); ++i) {
    // Starts a new row at every fourth picture, so six gauges give a row of four and a row of two.
    // The last row is left short rather than filled with empty cells.
    if (i % kPerRow == 0) text += "\n|";
    text += " ![" + gauges[i].name + "](" + picture_dir + "/" + gauges[i].name + ".png) |";
  }
  return text + "\n";
}

}  // namespace bench
