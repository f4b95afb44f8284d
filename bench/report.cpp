/*
 * Runs gauge modules through their life in a host and prints what each turned out to be, with the
 * number that went wrong as the result. ReportFolder lists the folder through ModuleFiles and runs
 * ReportModule once per file in a child process. The child writes its report to standard output,
 * between marker lines that name the stage begun and the way it ended; in the parent, ReadOutcome
 * takes the two apart. A module counts as loaded when its process ended well and its done mark
 * arrived. WriteGaugeReport and ClickEveryArea work on a host the caller already has, and the
 * clicks go first because the report prints the key events the handlers sent.
 */
#include "bench/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>

#include "bench/areas.h"
#include "bench/counted.h"
#include "bench/isolate.h"
#include "bench/validate.h"
#include "bench/variables.h"

namespace bench {
namespace {

// The names are padded to six characters so that the positions after them line up. A kind outside
// the four gets a question mark here, and WriteElement adds its raw number at the end of the line.
const char* KindName(int32_t kind) {
  switch (kind) {
    case kStaticImage: return "image ";
    case kNeedle: return "needle";
    case kString: return "string";
    case kIcon: return "icon  ";
    default: return "?     ";
  }
}

// Six significant digits, trailing zeros dropped: 16.666667 prints as 16.6667, 50.0 as 50 and
// 1234567 as 1.23457e+06. Very large values switch to an exponent, so the text stays far below the
// 48 bytes.
std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Keeps a gauge's text on one line of the report: quotes and backslashes get a backslash, control
// characters become \x and their hex digits. The text must end in a zero byte.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there, compare
    // below 0x20 and be escaped, though it is part of ordinary text.
    if (static_cast<unsigned char>(*c) < 0x20) {
      out += "\\x" + Hex(static_cast<unsigned char>(*c)).substr(2);
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

// Only the first image is measured, so an icon or needle with several images shows the size of
// that one. An empty list and an empty first image both read as missing.
std::string Size(const std::vector<Image>& images) {
  if (images.empty() || images[0].empty()) return "missing";
  return std::to_string(images[0].width) + "x" + std::to_string(images[0].height);
}

void WriteElement(size_t index, const ElementState& element, std::ostream& out) {
  out << "    " << index << "  " << KindName(element.kind()) << "  at (" << element.x << ","
      << element.y << ")";
  switch (element.kind()) {
    case kStaticImage:
      out << "  bitmap " << element.resource_id << " " << Size(element.images);
      break;
    case kNeedle: {
      out << "  bitmap " << element.resource_id << " " << Size(element.images) << "  pivot ("
          << element.offset_x << "," << element.offset_y << ")  token "
          << Hex(element.source().token) << "  value " << Number(element.value) << "  "
          << Counted(element.calibration.size(), "calibration point");
      // The range runs from the first point to the last in stored order, so points at 0, 50 and
      // 100 print as 0..100. The check is needed because front() and back() are undefined on an
      // empty vector.
      if (!element.calibration.empty()) {
        out << " " << Number(element.calibration.front().value) << ".."
            << Number(element.calibration.back().value);
      }
      break;
    }
    case kString: {
      out << "  box " << element.style.width << "x" << element.style.height << "  tokens";
      // A string can draw on several variables, so each of its sources is listed; the other kinds
      // print just the one that source() gives.
      for (int s = 0; s < element.source_count(); ++s) out << " " << Hex(element.source(s).token);
      out << "  text " << Quoted(element.text()) << " (max " << element.style.max_chars << ")";
      break;
    }
    case kIcon: {
      out << "  bitmap " << element.resource_id << "  token " << Hex(element.source().token)
          << "  value " << Number(element.value) << "  state " << element.state << " of "
          << element.state_count;
      break;
    }
    default:
      out << "  unknown kind " << element.kind();
  }
  out << "  flags " << Hex(element.image_flags());
  if (element.hidden()) out << " (hidden)";
  out << "\n";
}

// Writes the state of the mouse list as a whole, then one line per active area. A gauge with a
// list but no active areas still gets its heading, followed by a line that says so.
void WriteMouse(const GaugeInstance& gauge, std::ostream& out) {
  const std::vector<MouseArea>& list = gauge.mouse_areas();
  if (list.empty()) {
    out << "  mouse: none\n";
    return;
  }
  out << "  mouse: " << (gauge.mouse_registered() ? "registered" : "not registered");
  // When the list opens with a parent entry, its help id belongs to the heading and not to an
  // area's own line.
  if (list[0].kind == kMouseParent && list[0].help_id != 0) out << ", help " << Hex(list[0].help_id);
  out << "\n";
  const std::span<const MouseArea> areas = gauge.active_areas();
  int outside = 0;
  for (const MouseArea& area : areas) {
    out << "    area " << area.child << "  (" << area.x << "," << area.y << ") " << area.width
        << "x" << area.height << "  cursor " << area.cursor;
    if (area.help_id != 0) out << "  help " << Hex(area.help_id);
    if (area.handler != 0) out << "  handler";
    if (area.key_event != 0) out << "  key event " << Hex(area.key_event);
    // Area numbers count from 1 while the description's vector counts from 0, so area 3 reads
    // areas[2]. The test keeps out zero, negative numbers and numbers past the end. The events are
    // those noted for the handler so far, which is why ReportModule clicks each area before it
    // writes the report.
    if (area.child >= 1 && static_cast<size_t>(area.child) <= gauge.description().areas.size()) {
      for (uint32_t event : gauge.description().areas[area.child - 1].handler_key_events) {
        out << "  sends " << Hex(event);
      }
    }
    if (OutsidePicture(gauge, area)) {
      out << "  outside the picture";
      ++outside;
    }
    out << "\n";
  }
  if (areas.empty()) out << "    no active areas\n";
  // The simulator delivers these clicks too; a panel must leave room for them.
  if (outside > 0) {
    // The verb follows the count outside, the noun the total: "1 of 3 areas lies", "2 of 3 areas
    // lie".
    out << "    " << outside << " of " << Counted(areas.size(), "area")
        << (outside == 1 ? " lies" : " lie") << " outside the "
        << gauge.width() << "x" << gauge.height() << " picture\n";
  }
}

// The variables the gauge read, in units, with their value now and how the gauge reads them.
void WriteInputs(const core::GaugeDescription& description, std::ostream& out) {
  if (description.inputs.empty()) {
    out << "  inputs: none\n";
    return;
  }
  out << "  inputs:\n";
  for (const core::GaugeInput& input : description.inputs) {
    out << "    " << DescribeVariable(input.token) << "  " << DescribeInputUse(input) << "\n";
  }
}

void WriteKeyEvents(const core::GaugeDescription& description, std::ostream& out) {
  const std::vector<uint32_t> events = description.KeyEvents();
  out << "  key events:";
  for (uint32_t event : events) out << " " << Hex(event);
  if (events.empty()) out << " none";
  out << "\n";
}

void WriteResources(const GaugeInstance& gauge, std::ostream& out) {
  std::vector<std::string> bitmaps;
  // Resources that are not bitmaps are grouped by type. The map puts the types in string order,
  // while the names within a type keep the module's own order.
  std::map<std::string, std::vector<std::string>> named;
  for (const Module::ResourceEntry& entry : gauge.module().Resources()) {
    // Entry types are strings, numeric ones included, so the bitmap type number is turned into
    // text before the comparison.
    if (entry.type == std::to_string(kResourceTypeBitmap)) {
      bitmaps.push_back(entry.name);
    } else {
      named[entry.type].push_back(entry.name);
    }
  }
  out << "  resources: " << bitmaps.size() << (bitmaps.size() == 1 ? " bitmap" : " bitmaps");
  if (!bitmaps.empty()) {
    out << " (";
    for (size_t i = 0; i < bitmaps.size(); ++i) out << (i ? " " : "") << bitmaps[i];
    out << ")";
  }
  out << "\n";
  for (const auto& [type, names] : named) {
    out << "    " << names.size() << " " << type << ":";
    for (const auto& name : names) out << " " << name;
    out << "\n";
  }
}

}  // namespace

std::vector<std::filesystem::path> ModuleFiles(const std::filesystem::path& folder) {
  return ModuleFiles(folder, nullptr);
}

std::vector<std::filesystem::path> ModuleFiles(const std::filesystem::path& folder,
                                               std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  // Lets the loop report problems without asking each time whether the caller wants them; with a
  // null list they are dropped.
  auto note = [&](const std::string& problem) {
    if (problems != nullptr) problems->push_back(problem);
  };
  // Every call takes an error code: a symlink loop or a vanished entry is one bad entry,
  // never an exception out of the listing.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    note(folder.string() + ": cannot list: " + error.message());
    return files;
  }
  // A failed increment sets `error` and ends the loop, and the entries found up to then are still
  // returned. The note after the loop tells the caller that the list may be short.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    // The name is tested before the file's status, so an unrelated entry that cannot be read is
    // passed over silently and not counted as a failed module.
    if (!core::IsModuleFileName(entry.path())) continue;
    // Kept apart from `error`, which controls the loop: one unreadable entry must not end the
    // listing.
    std::error_code status_error;
    const bool regular = entry.is_regular_file(status_error);
    if (status_error) {
      note(entry.path().filename().string() + ": not loaded: [module-file] " + status_error.message());
    } else if (!regular) {
      note(entry.path().filename().string() + ": not loaded: [module-file] not a regular file");
    } else {
      files.push_back(entry.path());
    }
  }
  if (error) note(folder.string() + ": listing stopped: " + error.message());
  // Directory order is unspecified, so both lists are sorted to make two reports of the same
  // folder comparable.
  std::sort(files.begin(), files.end());
  if (problems != nullptr) std::sort(problems->begin(), problems->end());
  return files;
}

// Prints the state as it stands, so the values and texts are those the last step left. A gauge
// that was not installed has no elements and gets a line saying so.
void WriteGaugeReport(const PanelHost& host, const GaugeInstance& gauge, std::ostream& out) {

  out << gauge.name() << "  (" << gauge.module().file_name() << ")\n";
  out << "  size " << gauge.width() << "x" << gauge.height() << ", nominal width "
      << gauge.nominal_width();
  // The simulator's rule: a panel line without a width draws the gauge at its nominal width.
  if (gauge.nominal_width() > 0 && gauge.nominal_width() != gauge.width() && gauge.width() > 0) {
    out << " (a panel line without a width draws it " << gauge.nominal_width() << "x"
        << gauge.HeightAt(gauge.nominal_width()) << ")";
  }
  out << "\n";
  out << "  elements:\n";
  for (size_t i = 0; i < gauge.elements().size(); ++i) WriteElement(i, gauge.elements()[i], out);
  if (gauge.elements().empty()) out << "    none (not installed)\n";
  WriteInputs(gauge.description(), out);
  WriteMouse(gauge, out);
  WriteKeyEvents(gauge.description(), out);
  WriteResources(gauge, out);
  int violations = 0;
  // The host keeps one list for all its gauges, so entries are picked by gauge name. The heading
  // is printed at the first match, which leaves the counter at zero when there is none.
  for (const Violation& violation : host.violations()) {
    if (violation.gauge != gauge.name()) continue;
    if (violations++ == 0) out << "  violations:\n";
    out << "    [" << violation.id() << "] " << violation.what << "\n";
  }
  if (violations == 0) out << "  violations: none\n";
  // This count belongs to the whole host and not to this gauge. In ReportModule the two are the
  // same, since that host holds a single gauge.
  if (host.violations_dropped() > 0) {
    out << "    ... and " << host.violations_dropped() << " more, not kept\n";
  }
}

void WriteViolations(const PanelHost& host, std::ostream& out) {
  for (const Violation& violation : host.violations()) {
    out << "contract: " << violation.gauge << ": " << violation.what << "\n";
  }
  if (host.violations_dropped() > 0) {
    out << "contract: ... and " << Counted(host.violations_dropped(), "more violation", "more violations")
        << ", not kept\n";
  }
}

namespace {

// What a module's child process tells the parent besides the report itself: marker lines,
// so that the report's own text can be anything.
constexpr std::string_view kMark = "\x1e" "report\t";

// Flushed at once, because text still in the stream's buffer is lost when the process is killed or
// dies in native code, and the parent would then name too early a stage.
void Mark(const std::string& what) {
  std::cout << kMark << what << "\n" << std::flush;
}

}  // namespace

void ClickEveryArea(PanelHost& host, GaugeInstance& gauge) {
  // A copy, because the clicks inside the loop make the description learn what the handlers send,
  // and the loop must not walk a vector that may change under it.
  const std::vector<core::DescribedArea> areas = gauge.description().areas;
  for (const core::DescribedArea& area : areas) {
    // Asked again before each click, so a handler that makes the gauge fail ends the clicking for
    // the areas after it.
    if (!area.handler || gauge.failed()) continue;
    // The sum is taken in 64 bits because a position near the end of the int range plus half a
    // size would overflow. An area at x 10 with width 5 is clicked at 12; a middle that does not
    // fit an int is skipped.
    const int64_t x = int64_t{area.x} + area.width / 2, y = int64_t{area.y} + area.height / 2;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
    host.Click(gauge, static_cast<int>(x), static_cast<int>(y));
  }
  host.ClearKeyEvents();
}

namespace {

// One module in this process: load, install, initialize, the updates, the report, kill. The
// stage marks say how far it got, should the process die on the way.
int ReportModule(const std::filesystem::path& file, int updates) {
  PanelHost host;
  Mark("stage\tload");
  Module::LoadResult loaded = Module::Load(file);
  if (loaded.module == nullptr) {
    // The loader's message names the file already.
    std::string error = loaded.error;
    const std::string label = file.filename().string() + ": ";
    if (error.starts_with(label)) error.erase(0, label.size());
    Mark("not-loaded\t[" + std::string(core::CheckId(loaded.check)) + "] " + error);
    // The refusal travels in the mark and not in the exit status: the process itself did its work,
    // and ReadOutcome finds the reason.
    return 0;
  }
  GaugeInstance& gauge = *host.Add(std::move(loaded.module));
  // The instructions each routine takes, where the back end counts them (32-bit modules).
  std::map<core::Routine, std::vector<uint64_t>> costs;
  host.ObserveRoutineCosts([&costs](const GaugeInstance&, core::Routine routine, uint64_t count) {
    costs[routine].push_back(count);
  });
  Mark("stage\tinstall");
  host.Install(gauge);
  Mark("stage\tinitialize");
  host.Initialize(gauge);
  Mark("stage\tupdate");
  for (int i = 0; i <= updates; ++i) host.Step();
  // A click in every area, so that the report can say what each handler sends.
  Mark("stage\tclick");
  ClickEveryArea(host, gauge);
  Mark("stage\treport");
  // The report is built in memory and written in one go, so a crash while it is being put together
  // leaves no half report in the output.
  std::ostringstream text;
  WriteGaugeReport(host, gauge, text);
  if (!costs.empty()) text << CostLine(RoutineCosts(std::move(costs)));
  // Read before KillAll, so that the verdict agrees with the violations the report has just
  // listed.
  const bool broke = !host.violations().empty();
  // Flushed before the kill stage, so the parent still has the report if the module dies in its
  // kill routine.
  std::cout << text.str() << std::flush;
  Mark("stage\tkill");
  host.KillAll();
  Mark(broke ? "done\tbroke" : "done\tkept");
  return 0;
}

struct ModuleOutcome {
  std::string report;      // the gauge's report, when it got that far
  std::string not_loaded;  // why the host refused it
  std::string stage;       // the last stage begun
  bool done = false, broke = false;
};

// A marked line "stage TAB load" sets stage to "load"; later stage marks overwrite it, which
// leaves the last one begun. Lines without the mark are joined again as the report. A mark with no
// second tab has an empty value, and unknown keys are ignored.
ModuleOutcome ReadOutcome(const std::string& output) {
  ModuleOutcome outcome;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(kMark)) {
      outcome.report += line + "\n";
      continue;
    }
    const std::string_view rest = std::string_view(line).substr(kMark.size());
    const size_t tab = rest.find('\t');
    const std::string_view key = rest.substr(0, tab);
    const std::string value(tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1));
    if (key == "stage") outcome.stage = value;
    if (key == "not-loaded") outcome.not_loaded = value;
    if (key == "done") {
      outcome.done = true;
      outcome.broke = value == "broke";
    }
  }
  return outcome;
}

// The last line a dying child wrote to standard error, if any.
std::string LastWords(const std::string& err) {
  std::string text = err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t start = text.rfind('\n');
  text = start == std::string::npos ? text : text.substr(start + 1);
  // Keeps the summary line readable: a last line of 250 bytes is cut to its first 200 and three
  // dots.
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

}  // namespace

int ReportFolder(const std::filesystem::path& folder, int updates, std::ostream& out) {
  return ReportFolder(folder, ReportOptions{.updates = updates}, out);
}

int ReportFolder(const std::filesystem::path& folder, const ReportOptions& options,
                 std::ostream& out) {
  std::vector<std::string> unlisted;
  const auto files = ModuleFiles(folder, &unlisted);
  out << "panelbench report: " << Counted(files.size(), "module") << " in " << folder.string() << "\n\n";
  // Each module in its own process with its own host: a crash or hang of its code, native
  // code included, is that module's failure, and its breaches are counted against it alone.
  std::vector<std::string> not_loaded, stopped;
  int loaded = 0, broke = 0;
  for (const auto& file : files) {
    const IsolatedRun run =
        RunIsolated([&] { return ReportModule(file, options.updates); }, {.limit = options.limit});
    const ModuleOutcome outcome = ReadOutcome(run.out);
    const std::string name = file.filename().string();
    // Looked at before the way the process ended, so a refused module lands in this list alone.
    if (!outcome.not_loaded.empty()) {
      not_loaded.push_back(name + ": not loaded: " + outcome.not_loaded);
      continue;
    }
    // Printed whether or not the process ended well: a module that crashes in its kill stage shows
    // its report here and its name among the stopped ones below.
    if (!outcome.report.empty()) {
      out << outcome.report << "\n";
    }
    // Both are needed. Module code could end the process with a good status before the last stage,
    // and then the done mark is absent.
    if (run.ok() && outcome.done) {
      ++loaded;
      // The flag adds 0 or 1. A module that broke the contract also counts as loaded, so the two
      // numbers in the summary overlap.
      broke += outcome.broke;
      continue;
    }
    const bool hung = run.end == IsolatedRun::End::kTimedOut;
    std::string line = name + ": " + (hung ? "hung" : "crashed");
    if (!outcome.stage.empty()) line += " in " + outcome.stage;
    if (hung) {
      // The limit, not the time measured, so that the line reads the same on a busy machine.
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", options.limit.count() / 1000.0);
      line += std::string(": the process was still running at the ") + seconds +
              " s limit and was killed";
    } else {
      line += std::string(": the process ") +
              (run.end == IsolatedRun::End::kSignalled ? "was " : "") + run.Describe();
    }
    if (const std::string words = LastWords(run.err); !words.empty()) line += "; last words: " + words;
    stopped.push_back(line);
  }
  // Failures are held back until every report is out, so they stand together just above the
  // summary.
  for (const std::string& problem : unlisted) out << problem << "\n";
  for (const std::string& line : not_loaded) out << line << "\n";
  for (const std::string& line : stopped) out << line << "\n";
  out << Counted(static_cast<uint64_t>(loaded), "gauge") << " loaded, " << not_loaded.size() + unlisted.size() << " failed to load, "
      << broke << " broke the contract, " << stopped.size() << " crashed or hung\n";
  // A folder with nothing to report on is a mistake worth a status: the wrong folder.
  if (files.empty() && unlisted.empty()) {
    out << folder.string() << ": no module files (.so or .gau, in any case)\n";
    return 1;
  }
  // Loaded modules that kept the contract add nothing. With one refused, one unlisted, two that
  // broke the contract and one that hung, the result is 5.
  return static_cast<int>(not_loaded.size() + unlisted.size() + static_cast<size_t>(broke) +
                          stopped.size());
}

}  // namespace bench
