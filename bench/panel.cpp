#include "bench/panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "bench/areas.h"
#include "bench/gauge_box.h"
#include "bench/panel_config.h"
#include "bench/report.h"

namespace bench {
namespace {

constexpr int kCanvasMargin = 10;
constexpr int kLargestCanvas = 8192;
constexpr int kFolderRowWidth = 1000;

// A gauge name stands for NAME.so, or for NAME.gau in a folder of 32-bit modules.
std::filesystem::path ModuleByName(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path native = folder / (name + ".so");
  const std::filesystem::path win32 = folder / (name + ".gau");
  std::error_code ignored;
  if (!std::filesystem::exists(native, ignored) && std::filesystem::exists(win32, ignored)) {
    return win32;
  }
  return native;
}

// The parts of a name as the simulator writes it, `\` or `/` between them.
std::vector<std::string> NameParts(std::string_view relative) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The module a configuration's line names: FILE.gau or FILE.so below the module folder, in
// any case; when there is none, the path it would have, for messages.
std::filesystem::path ConfigModule(const std::filesystem::path& folder, const std::string& module) {
  if (core::IsModuleFileName(module)) {
    if (auto found = FindCaseless(folder, module)) return *found;
  }
  for (const char* extension : {".so", ".gau"}) {
    if (auto found = FindCaseless(folder, module + extension)) return *found;
  }
  std::filesystem::path path = folder;
  for (const std::string& part : NameParts(module)) path /= part;
  return path.string() + (core::IsModuleFileName(module) ? "" : ".so");
}

// The file a path names, whatever its spelling: device and inode.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

// The width a configuration's line draws a gauge at: its own, or the gauge's nominal width
// when it gives none; 0 (the gauge's own size) when the header's is out of bounds.
int SimulatorWidth(const PanelPlacement& placement, const GaugeInstance& gauge) {
  if (placement.width > 0) return placement.width;
  const int32_t nominal = gauge.nominal_width();
  return nominal >= 1 && nominal <= kLargestPanelSide ? nominal : 0;
}

}  // namespace

std::string PanelPlacement::Shown() const {
  return label.empty() ? module : label;
}

std::optional<std::filesystem::path> FindCaseless(const std::filesystem::path& folder,
                                                  std::string_view relative) {
  std::filesystem::path at = folder;
  const std::vector<std::string> parts = NameParts(relative);
  if (parts.empty()) return std::nullopt;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return std::nullopt;  // below the folder only
    std::error_code error;
    if (std::filesystem::exists(at / part, error)) {
      at /= part;
      continue;
    }
    const std::string wanted = LowerCase(part);
    std::optional<std::filesystem::path> match;
    for (std::filesystem::directory_iterator it(at, error), end; !error && it != end;
         it.increment(error)) {
      if (LowerCase(it->path().filename().string()) == wanted) {
        match = it->path();
        break;
      }
    }
    if (!match) return std::nullopt;
    at = *match;
  }
  return at;
}

std::string NearestName(const std::filesystem::path& folder, std::string_view wanted) {
  const std::string lowered = LowerCase(wanted);
  std::string nearest;
  size_t best = std::max<size_t>(3, wanted.size() / 3);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const size_t distance = common::EditDistance(lowered, LowerCase(name));
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::filesystem::path ModulePath(const PanelLayout& layout, const PanelPlacement& placement,
                                 const std::filesystem::path& module_folder) {
  if (placement.scales) return ConfigModule(module_folder, placement.module);
  if (std::filesystem::path(placement.module).is_absolute()) return placement.module;
  const bool is_path = placement.module.find('/') != std::string::npos ||
                       core::IsModuleFileName(placement.module);
  return is_path ? std::filesystem::path(layout.file).parent_path() / placement.module
                 : ModuleByName(module_folder, placement.module);
}

std::optional<PanelLayout> ParsePanel(std::string_view text, const std::string& file_name,
                                      SourceError* error) {
  text = WithoutByteOrderMark(text);
  PanelLayout layout;
  layout.file = file_name;
  const auto fail = [&](int line, int column, std::string message) {
    if (error) *error = {file_name, line, column, std::move(message)};
    return std::nullopt;
  };
  const auto lines = Lines(text);
  bool canvas_seen = false;
  std::map<std::string, int> placed;  // module as written, and its line
  for (size_t index = 0; index < lines.size(); ++index) {
    const int line = static_cast<int>(index) + 1;
    std::string split_error;
    int split_column = 0;
    const auto words = SplitWords(lines[index], 0, &split_error, &split_column);
    if (!split_error.empty()) return fail(line, split_column, split_error);
    if (words.empty()) continue;
    const std::string& keyword = words[0].text;
    const auto coordinate = [&](size_t at, long long low, long long high, const char* what,
                                int* out) -> bool {
      if (at >= words.size()) {
        fail(line, static_cast<int>(lines[index].size()) + 1,
             std::string("missing ") + what + " after '" + Shown(keyword) + "'");
        return false;
      }
      const auto value = ParseInteger(words[at].text, low, high);
      if (!value) {
        fail(line, words[at].column,
             std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + Shown(words[at].text) + "'");
        return false;
      }
      *out = static_cast<int>(*value);
      return true;
    };
    size_t expected = 0;
    if (keyword == "canvas") {
      if (canvas_seen) return fail(line, words[0].column, "the canvas size is given twice");
      canvas_seen = true;
      if (!coordinate(1, 1, kLargestCanvas, "canvas width", &layout.width) ||
          !coordinate(2, 1, kLargestCanvas, "canvas height", &layout.height)) {
        return std::nullopt;
      }
      expected = 3;
    } else if (keyword == "gauge") {
      PanelPlacement placement;
      placement.line = line;
      if (words.size() < 2) {
        return fail(line, static_cast<int>(lines[index].size()) + 1,
                    "missing module name after 'gauge'");
      }
      placement.module = words[1].text;
      if (placement.module.empty()) return fail(line, words[1].column, "empty module name");
      if (!coordinate(2, 0, kLargestCanvas, "x", &placement.x) ||
          !coordinate(3, 0, kLargestCanvas, "y", &placement.y)) {
        return std::nullopt;
      }
      expected = 4;
      if (words.size() > 4) {
        if (!coordinate(4, 1, kLargestCanvas, "width", &placement.width) ||
            !coordinate(5, 1, kLargestCanvas, "height", &placement.height)) {
          return std::nullopt;
        }
        expected = 6;
      }
      // A module's state is module-level: a second copy would share it, so one place only.
      if (const auto [earlier, added] = placed.try_emplace(placement.module, line); !added) {
        return fail(line, words[1].column,
                    "'" + Shown(placement.module) + "' is already placed on line " +
                        std::to_string(earlier->second) + "; a gauge stands on a panel once");
      }
      layout.gauges.push_back(std::move(placement));
    } else {
      return fail(line, words[0].column,
                  "unknown word '" + Shown(keyword) + "'; a panel line starts with 'gauge' or 'canvas'");
    }
    if (words.size() > expected) {
      return fail(line, words[expected].column, "unexpected '" + Shown(words[expected].text) + "'");
    }
  }
  if (layout.gauges.empty()) return fail(0, 0, "the panel places no gauge");
  return layout;
}

std::optional<PanelLayout> LoadPanelFile(const std::string& path, SourceError* error) {
  const auto text = ReadTextFile(path, error);
  if (!text) return std::nullopt;
  return ParsePanel(*text, path, error);
}

PanelLayout FolderPanel(const std::filesystem::path& folder) {
  PanelLayout layout;
  layout.file = (folder / "(folder)").string();
  int x = 0, y = 0;
  for (const auto& file : ModuleFiles(folder)) {
    // Rows of roughly equal width; a gauge's size is known only once loaded, so place by
    // a generous fixed pitch.
    layout.gauges.push_back({.module = file.string(), .x = x, .y = y, .line = 0, .width = 0, .height = 0});
    x += 300;
    if (x >= kFolderRowWidth) {
      x = 0;
      y += 300;
    }
  }
  return layout;
}

Panel::Panel(PanelHost& host, const PanelLayout& layout, const std::filesystem::path& module_folder,
             const std::set<std::string>* keep)
    : host_(&host), layout_(layout) {
  // Each module file once, by identity: a second placement of it, under any spelling, would
  // share its module-level state, so the host holds one gauge of it and the second stays
  // empty. A table, so that placing many gauges takes time in proportion to their number.
  std::map<std::pair<dev_t, ino_t>, int> placed;  // a module's identity, and its first line
  for (const PanelPlacement& placement : layout.gauges) {
    PanelSlot slot;
    slot.placement = placement;
    slot.module_path = ModulePath(layout, placement, module_folder);
    if (keep != nullptr) {
      const std::string stem = slot.module_path.stem().string();
      if (!keep->contains(stem)) continue;
    }
    const auto identity = FileIdentity(slot.module_path);
    if (!identity) {
      slot.error = placement.scales
                       ? "no module " + placement.module + " (.gau or .so) in the module folder"
                       : "no module " + slot.module_path.string() + " (not built yet?)";
    } else if (const auto [first, added] = placed.try_emplace(*identity, placement.line); !added) {
      slot.placed_before = first->second;
      slot.error = placement.Shown() + " is already placed on line " +
                   std::to_string(first->second) + " of " +
                   std::filesystem::path(layout.file).filename().string() + " (line " +
                   std::to_string(placement.line) +
                   " places it again); the host holds one gauge of a module, whose state is "
                   "the module's";
    } else {
      slot.gauge = host.Load(slot.module_path, &slot.error, placement.x, placement.y);
      if (slot.gauge && placement.scales) {
        host.SetDrawnSize(*slot.gauge, SimulatorWidth(placement, *slot.gauge), placement.height);
      }
    }
    slots_.push_back(std::move(slot));
  }
}

int Panel::width() const {
  if (layout_.width > 0) return layout_.width;
  int right = 0;
  for (const PanelSlot& slot : slots_) {
    right = std::max(right, slot.placement.x + slot.width());
    // Mouse areas may lie beyond the picture; the canvas holds them too.
    if (!slot.gauge) continue;
    for (const MouseArea& area : slot.gauge->active_areas()) {
      const PanelBox box = AreaBox(*slot.gauge, area);
      right = std::max(right, box.x + box.width);
    }
  }
  return std::min(right + kCanvasMargin, kLargestCanvas);
}

int Panel::height() const {
  if (layout_.height > 0) return layout_.height;
  int bottom = 0;
  for (const PanelSlot& slot : slots_) {
    bottom = std::max(bottom, slot.placement.y + slot.height());
    if (!slot.gauge) continue;
    for (const MouseArea& area : slot.gauge->active_areas()) {
      const PanelBox box = AreaBox(*slot.gauge, area);
      bottom = std::max(bottom, box.y + box.height);
    }
  }
  return std::min(bottom + kCanvasMargin, kLargestCanvas);
}

std::vector<std::string> Panel::GaugeNames() const {
  std::vector<std::string> names;
  for (const PanelSlot& slot : slots_) {
    if (slot.gauge) names.push_back(slot.gauge->name());
  }
  return names;
}

std::string ModuleFolderProblem(const std::filesystem::path& folder) {
  std::error_code code;
  const auto status = std::filesystem::status(folder, code);
  if (!std::filesystem::exists(status)) return folder.string() + ": no such folder";
  if (!std::filesystem::is_directory(status)) return folder.string() + ": not a folder";
  return {};
}

std::string NearestModuleHint(const std::string& wanted, const std::vector<std::string>& provided,
                              const std::filesystem::path& module_folder) {
  // Near misses of the name, case aside: the same name in another case first of all.
  const std::string wanted_lowered = LowerCase(wanted);
  std::string closest;
  size_t best = std::max<size_t>(3, wanted.size() / 3);
  for (const std::string& name : provided) {
    const size_t distance = common::EditDistance(wanted_lowered, LowerCase(name));
    if (distance < best) {
      best = distance;
      closest = name;
    }
  }
  if (!closest.empty()) return "did you mean " + closest + "?";
  if (provided.empty()) return module_folder.string() + " holds no modules (not built yet?)";
  std::string names;
  for (const std::string& name : provided) names += (names.empty() ? "" : ", ") + name;
  return module_folder.string() + " provides " + names;
}

std::vector<std::string> MissingGauges(const PanelLayout& layout,
                                       const std::filesystem::path& module_folder) {
  std::vector<std::string> provided;
  for (const auto& file : ModuleFiles(module_folder)) provided.push_back(file.stem().string());
  // One entry per module, in the order of its first line, with every line that places it.
  std::vector<std::pair<std::filesystem::path, std::vector<const PanelPlacement*>>> missing;
  std::map<std::filesystem::path, size_t> index;
  for (const PanelPlacement& placement : layout.gauges) {
    const std::filesystem::path path = ModulePath(layout, placement, module_folder);
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) continue;
    const auto [at, added] = index.try_emplace(path, missing.size());
    if (added) missing.push_back({path, {}});
    missing[at->second].second.push_back(&placement);
  }
  std::vector<std::string> lines;
  for (const auto& [path, placements] : missing) {
    const PanelPlacement& first = *placements.front();
    // A byte that does not print (a NUL, a line break) would make the name look like the
    // one suggested; it shows as \xNN, and is named as the difference.
    const std::string shown = common::OneLineSafe(first.Shown());
    std::string line = layout.file + ":" + std::to_string(first.line) + ": no module provides " + shown;
    if (placements.size() > 1) {
      line += ", placed on " + std::to_string(placements.size()) + " lines (";
      for (size_t i = 0; i < placements.size(); ++i) {
        if (i == 8) {
          line += ", ...";
          break;
        }
        line += (i == 0 ? "" : ", ") + std::to_string(placements[i]->line);
      }
      line += ")";
    }
    line += first.scales ? " (no " + common::OneLineSafe(first.module) + ".gau or .so in the module folder)"
                         : " (no such file " + common::OneLineSafe(path.string()) + ")";
    if (shown != first.Shown()) line += "; the name holds bytes that do not print, shown as \\xNN";
    // Another maker's gauge is drawn as a box, and no list of ours helps, only a near miss.
    const std::string hint = NearestModuleHint(path.stem().string(), provided, module_folder);
    if (!first.scales || hint.starts_with("did you mean")) line += "; " + hint;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace bench
