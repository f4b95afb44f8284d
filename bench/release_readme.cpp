#include "bench/release_readme.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "bench/areas.h"
#include "bench/panel.h"
#include "bench/render.h"
#include "bench/report.h"
#include "bench/source_text.h"
#include "bench/variables.h"

namespace bench {
namespace {

constexpr int kUpdatesBeforeDescribing = 3;

std::optional<std::string> ReadWhole(const std::filesystem::path& path, std::string* error) {
  SourceError problem;
  auto text = ReadTextFile(path.string(), &problem);
  if (!text && error) *error = problem.Text();
  return text;
}

// The words of the parenthesised arguments after `call` in a CMake file, comments left out.
std::vector<std::string> CallArguments(const std::string& text, const std::string& call) {
  std::string code;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t hash = line.find('#');
    code += (hash == std::string::npos ? line : line.substr(0, hash)) + "\n";
  }
  const size_t start = code.find(call + "(");
  if (start == std::string::npos) return {};
  const size_t end = code.find(')', start);
  std::istringstream words(code.substr(start + call.size() + 1, end - start - call.size() - 1));
  std::vector<std::string> arguments;
  for (std::string word; words >> word;) arguments.push_back(word);
  return arguments;
}

std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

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
  if (known->scale != 1) {
    text += " (raw value = " + (unit.empty() ? std::string("value") : unit) + " x " +
            Number(1 / known->scale) + ")";
  }
  return text + ", typically " + Number(known->low) + " to " + Number(known->high) +
         (unit.empty() ? "" : " " + unit);
}

std::string AreaText(const core::DescribedArea& area) {
  std::string text = "(" + std::to_string(area.x) + "," + std::to_string(area.y) + ") " +
                     std::to_string(area.width) + " x " + std::to_string(area.height) +
                     ", cursor " + std::to_string(area.cursor);
  if (const char* name = CursorName(area.cursor)) text += " (" + std::string(name) + ")";
  if (area.key_event != 0) text += ", sends key event " + Hex(area.key_event);
  if (area.handler) {
    text += ", runs the gauge's handler";
    for (size_t i = 0; i < area.handler_key_events.size(); ++i) {
      text += (i == 0 ? ", which sends key event " : " and ") + Hex(area.handler_key_events[i]);
    }
  }
  if (area.outside_picture) text += "; outside the picture";
  return text;
}

// The gauge's own section: what it is, what it reads, where it takes clicks, what it sends.
std::string GaugeSection(const ListedGauge& listed, const core::GaugeDescription& described) {
  std::string text = listed.name + "\n" + std::string(listed.name.size(), '~') + "\n";
  std::istringstream about(listed.about);
  std::string what;
  std::getline(about, what);
  if (!what.empty()) text += what + "\n";
  text += "Size " + std::to_string(described.width) + " x " + std::to_string(described.height) +
          " pixels, nominal width " + std::to_string(described.nominal_width) + ".\n";
  text += "Reads:";
  if (described.inputs.empty()) text += " nothing";
  text += "\n";
  for (const core::GaugeInput& input : described.inputs) {
    text += "  " + Padded(Hex(input.token), 7) + InputText(input.token) + "\n";
  }
  text += "Mouse areas (in the gauge's own pixels):";
  if (described.areas.empty()) text += " none";
  text += "\n";
  int outside = 0;
  for (const core::DescribedArea& area : described.areas) {
    text += "  " + std::to_string(area.child) + "  " + AreaText(area) + "\n";
    outside += area.outside_picture;
  }
  if (outside > 0) {
    text += "  " + std::to_string(outside) + " of " + std::to_string(described.areas.size()) +
            " areas lie outside the " + std::to_string(described.width) + " x " +
            std::to_string(described.height) + " picture: leave room for them on the panel.\n";
  }
  text += "Key events:";
  const std::vector<uint32_t> events = described.KeyEvents();
  for (size_t i = 0; i < events.size(); ++i) text += (i == 0 ? " " : ", ") + Hex(events[i]);
  if (events.empty()) text += " none";
  text += "\n";
  const size_t sounds = described.ResourceNames("WAV").size();
  if (sounds > 0) text += "Sounds: " + std::to_string(sounds) + " voice clips.\n";
  std::string notes;
  for (std::string line; std::getline(about, line);) notes += line + "\n";
  while (!notes.empty() && notes.front() == '\n') notes.erase(0, 1);
  if (!notes.empty()) text += "\n" + notes;
  return text;
}

std::string GaugeTable(const std::vector<ListedGauge>& gauges,
                       const std::vector<core::GaugeDescription>& described) {
  std::string text = "Name (file is NAME.gau)  Size (pixels)  Nominal width  What it is\n";
  for (size_t i = 0; i < gauges.size(); ++i) {
    const std::string size =
        std::to_string(described[i].width) + " x " + std::to_string(described[i].height);
    std::string what = gauges[i].about.substr(0, gauges[i].about.find('\n'));
    text += Padded(gauges[i].name, 25) + Padded(size, 15) +
            Padded(std::to_string(described[i].nominal_width), 15) + what + "\n";
  }
  return text;
}

// Panel configuration lines for the gauges as the default panel places them, at their pixel
// size: a gauge whose nominal width is not its pixel width is given its pixel width.
std::string PanelLines(const std::filesystem::path& source_dir,
                       const std::vector<core::GaugeDescription>& gauges, std::string* error) {
  SourceError problem;
  const auto layout = LoadPanelFile((source_dir / "panels/default.panel").string(), &problem);
  if (!layout) {
    if (error) *error = problem.Text();
    return {};
  }
  std::string text;
  int line = 0;
  for (const PanelPlacement& placement : layout->gauges) {
    const auto gauge = std::find_if(gauges.begin(), gauges.end(), [&](const core::GaugeDescription& each) {
      return each.name == placement.module;
    });
    if (gauge == gauges.end()) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", line++);
    text += "    gauge" + std::string(number) + "=" + placement.module + "!" + placement.module +
            ", " + std::to_string(placement.x) + ", " + std::to_string(placement.y);
    if (gauge->nominal_width != gauge->width) text += ", " + std::to_string(gauge->width);
    text += "\n";
  }
  return text;
}

std::string Replace(std::string text, const std::string& marker, const std::string& with) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
  return text;
}

}  // namespace

std::optional<std::vector<ListedGauge>> ListGauges(const std::filesystem::path& source_dir,
                                                   std::string* error) {
  const auto list = ReadWhole(source_dir / "gauges/CMakeLists.txt", error);
  if (!list) return std::nullopt;
  const std::vector<std::string> folders = CallArguments(*list, "set");
  if (folders.empty() || folders[0] != "GAUGE_FOLDERS") {
    if (error) *error = (source_dir / "gauges/CMakeLists.txt").string() + ": no set(GAUGE_FOLDERS ...)";
    return std::nullopt;
  }
  std::vector<ListedGauge> gauges;
  for (size_t i = 1; i < folders.size(); ++i) {
    ListedGauge gauge;
    gauge.folder = folders[i];
    const std::filesystem::path folder = source_dir / "gauges" / gauge.folder;
    const auto build = ReadWhole(folder / "CMakeLists.txt", error);
    if (!build) return std::nullopt;
    const std::vector<std::string> call = CallArguments(*build, "add_gauge_module");
    if (call.empty()) {
      if (error) *error = (folder / "CMakeLists.txt").string() + ": no add_gauge_module call";
      return std::nullopt;
    }
    gauge.name = call[0];
    std::error_code ignored;
    if (std::filesystem::exists(folder / "about.txt", ignored)) {
      const auto about = ReadWhole(folder / "about.txt", error);
      if (!about) return std::nullopt;
      gauge.about = *about;
    }
    gauges.push_back(std::move(gauge));
  }
  return gauges;
}

std::optional<std::string> ReleaseReadme(const ReadmeOptions& options, std::string* error) {
  const auto gauges = ListGauges(options.source_dir, error);
  if (!gauges) return std::nullopt;
  const auto frame = ReadWhole(options.source_dir / "tools/release/README.in", error);
  if (!frame) return std::nullopt;
  std::vector<core::GaugeDescription> described;
  std::string sections;
  for (const ListedGauge& listed : *gauges) {
    std::filesystem::path file = options.modules / (listed.name + ".gau");
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) file = options.modules / (listed.name + ".so");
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
      const std::string picture = (options.pictures / (listed.name + ".png")).string();
      if (!RenderGauge(*gauge).WritePng(picture, &problem)) {
        if (error) *error = problem;
        return std::nullopt;
      }
    }
    ClickEveryArea(host, *gauge);
    if (gauge->failed() || !host.violations().empty()) {
      if (error) *error = listed.name + ": the gauge broke the contract: " + host.violations()[0].what;
      return std::nullopt;
    }
    described.push_back(gauge->description());
    sections += "\n" + GaugeSection(listed, described.back());
    host.KillAll();
  }
  std::string text = Replace(*frame, "@GAUGE_TABLE@\n", GaugeTable(*gauges, described));
  std::string problem;
  const std::string lines = PanelLines(options.source_dir, described, &problem);
  if (!problem.empty()) {
    if (error) *error = problem;
    return std::nullopt;
  }
  text = Replace(text, "@PANEL_LINES@\n", lines);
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
  for (size_t i = 0; i < std::min(kPerRow, gauges.size()); ++i) text += " |";
  text += "\n|";
  for (size_t i = 0; i < std::min(kPerRow, gauges.size()); ++i) text += "---|";
  for (size_t i = 0; i < gauges.size(); ++i) {
    if (i % kPerRow == 0) text += "\n|";
    text += " ![" + gauges[i].name + "](" + picture_dir + "/" + gauges[i].name + ".png) |";
  }
  return text + "\n";
}

}  // namespace bench
