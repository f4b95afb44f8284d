// A panel: gauges placed on one canvas, read from a small text file.
//
//   # a comment
//   canvas 1200 760              optional; otherwise the canvas just holds every gauge
//   gauge QZN_turb_temp 10 10    a module of the module folder, by gauge name: NAME.so,
//                                or NAME.gau when the folder holds 32-bit modules
//   gauge ../other/X.so 300 10   or a module file (.so or .gau), relative to the panel file
//   gauge QZN_spoiler 806 10 50 50   optionally the gauge's size, for the box drawn
//                                    in its place should it fail to load
//
// A gauge that fails to load keeps its place as an empty box that names the reason; the
// rest of the panel runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/host_types.h"
#include "bench/source_text.h"

namespace bench {

struct PanelPlacement {
  std::string module;  // gauge name or module path, as written
  int x = 0, y = 0;    // panel pixels of the gauge's top-left corner
  int line = 0;        // where it was written
  int width = 0, height = 0;  // expected size, 0 when not given
  // The size is the one to draw the gauge at, scaling its picture and mouse areas (a panel
  // configuration's); otherwise only that of the box standing for a gauge that failed.
  bool scales = false;
};

struct PanelLayout {
  std::string file;    // for messages; relative module paths start from its folder
  int width = 0, height = 0;  // 0: fit the gauges
  std::vector<PanelPlacement> gauges;
  // Drawn under the gauges, stretched to the canvas; none: the panel's colour.
  std::shared_ptr<const Image> background;
};

// Parses a panel text; on error returns empty and fills `error` (file, line, column).
std::optional<PanelLayout> ParsePanel(std::string_view text, const std::string& file_name,
                                      SourceError* error);
std::optional<PanelLayout> LoadPanelFile(const std::string& path, SourceError* error);

// A panel made of every module of a folder, side by side in rows.
PanelLayout FolderPanel(const std::filesystem::path& folder);

// "DIR: no such folder" when the module folder is not there, else empty.
std::string ModuleFolderProblem(const std::filesystem::path& folder);

// The module file a placement names: NAME.so or NAME.gau of the module folder, or a path
// relative to the panel file.
std::filesystem::path ModulePath(const PanelLayout& layout, const PanelPlacement& placement,
                                 const std::filesystem::path& module_folder);
// For a gauge name no module of the folder has: "did you mean NAME?" for the nearest of the
// names `provided` (the folder's module names; the same name in another case first), else
// the names there are, or that there are none.
std::string NearestModuleHint(const std::string& wanted, const std::vector<std::string>& provided,
                              const std::filesystem::path& module_folder);
// One line for each placement whose module is not there: the panel file and line, the
// gauge, and the nearest name the module folder does provide (or the names it has).
std::vector<std::string> MissingGauges(const PanelLayout& layout,
                                       const std::filesystem::path& module_folder);

// Size of the box that stands for a gauge that did not load.
inline constexpr int kMissingGaugeWidth = 200;
inline constexpr int kMissingGaugeHeight = 100;

struct PanelSlot {
  PanelPlacement placement;
  std::filesystem::path module_path;
  GaugeInstance* gauge = nullptr;  // null when the module did not load
  std::string error;               // why it did not load
  // The size the gauge is drawn at.
  int width() const {
    if (gauge && gauge->width() > 0) return gauge->drawn_width();
    return placement.width > 0 ? placement.width : kMissingGaugeWidth;
  }
  int height() const {
    if (gauge && gauge->height() > 0) return gauge->drawn_height();
    return placement.height > 0 ? placement.height : kMissingGaugeHeight;
  }
};

// The placements of a layout loaded into a host. The host keeps the gauges; the panel keeps
// where each one stands and what failed.
class Panel {
 public:
  // Loads every placement into `host` (not yet installed). `keep`, when given, loads only
  // the gauges whose names it holds and leaves the others out entirely.
  Panel(PanelHost& host, const PanelLayout& layout, const std::filesystem::path& module_folder,
        const std::set<std::string>* keep = nullptr);

  PanelHost& host() const { return *host_; }
  const std::vector<PanelSlot>& slots() const { return slots_; }
  const Image* background() const { return layout_.background.get(); }
  // Canvas size: the layout's, or the extent of the gauges and their mouse areas plus a
  // margin. Valid after install.
  int width() const;
  int height() const;
  // Gauge names in placement order, loaded ones only.
  std::vector<std::string> GaugeNames() const;

 private:
  PanelHost* host_;
  PanelLayout layout_;
  std::vector<PanelSlot> slots_;
};

}  // namespace bench
