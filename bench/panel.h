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
// Each gauge is drawn at its own pixel size (an aircraft's panel configuration instead lays
// its gauges out as the simulator does, a line without a width at the gauge's nominal
// width). A gauge that fails to load keeps its place as an empty box that names the reason;
// the rest of the panel runs.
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
  // A panel configuration's placement, laid out as the simulator lays it out: the gauge is
  // drawn at the given width, or at its nominal width when none is given, its picture and
  // mouse areas scaled; the module is named as the simulator names it (`SUB\FILE`, any
  // case) below the module folder. Otherwise (the bench's own panel text) the gauge keeps
  // its pixel size and the size is only that of the box standing for a gauge that failed.
  bool scales = false;
  std::string gauge_name;  // the gauge the line asks of its module (FILE!NAME); empty: any
  std::string label;       // "FILE!NAME" as written, for boxes and messages; empty: module
  std::string parameter;   // the line's parameter field, kept to be shown

  // What a message calls the placement: the label, or the module as written.
  std::string Shown() const;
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

// A file or folder below `folder` named as the simulator names it: `\` or `/` between the
// parts, each found in any case (the exact spelling first). Empty when there is none.
std::optional<std::filesystem::path> FindCaseless(const std::filesystem::path& folder,
                                                  std::string_view relative);
// The name of `folder`'s entry nearest to `wanted`, case aside, or empty when none is near.
std::string NearestName(const std::filesystem::path& folder, std::string_view wanted);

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
// One line for each module that is not there: the panel file, every line that places it, the
// gauge, and the nearest name the module folder does provide (or the names it has).
std::vector<std::string> MissingGauges(const PanelLayout& layout,
                                       const std::filesystem::path& module_folder);

// Size of the box that stands for a gauge of the bench's panel text that did not load.
inline constexpr int kMissingGaugeWidth = 200;
inline constexpr int kMissingGaugeHeight = 100;
// Size of the tag that stands for a configuration's gauge that did not load and whose line
// gives no size: it marks the place, and claims no size.
inline constexpr int kUnknownSizeWidth = 160;
inline constexpr int kUnknownSizeHeight = 36;

struct PanelSlot {
  PanelPlacement placement;
  std::filesystem::path module_path;
  GaugeInstance* gauge = nullptr;  // null when the module did not load
  std::string error;               // why it did not load
  // Another placement holds the module already (its line), so this one stays empty.
  int placed_before = 0;
  // Whether the size the slot is drawn at is known: the gauge's own, or the line's.
  bool size_known() const {
    if (gauge && gauge->width() > 0) return true;
    return !placement.scales || (placement.width > 0 && placement.height > 0);
  }
  // The size the gauge is drawn at; for a box of unknown size, that of its tag.
  int width() const {
    if (gauge && gauge->width() > 0) return gauge->drawn_width();
    if (placement.width > 0) return placement.width;
    return placement.scales ? kUnknownSizeWidth : kMissingGaugeWidth;
  }
  int height() const {
    if (gauge && gauge->height() > 0) return gauge->drawn_height();
    if (placement.scales) return size_known() ? placement.height : kUnknownSizeHeight;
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
  const PanelLayout& layout() const { return layout_; }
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
