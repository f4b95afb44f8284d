/*
 * Turns a path into a PanelFile, whichever of the two forms the file has. LoadAnyPanel reads the
 * text and picks the parser; a panel text becomes the layout directly, while a configuration has a
 * window chosen and handed to OpenConfigWindow. That builds the layout through WindowLayout, then
 * settles the background and the sizes the configuration left open. A size of 0 means "not given"
 * throughout, and SizeText later compares the window's own numbers with the layout's to say where
 * a size came from. Failures come back as an empty optional with a SourceError beside it.
 */
#include "bench/panel_file.h"

#include <filesystem>

#include "bench/counted.h"
#include "bench/panel_background.h"

namespace bench {
namespace {

// The background a window's file= names, found as the simulator's file system finds it: in
// any case, `\` between folders. Empty, with the reason, when it is not there.
std::optional<std::filesystem::path> FindBackground(const std::filesystem::path& folder,
                                                     const std::string& name, std::string* why) {
  if (auto found = FindCaseless(folder, name)) return found;
  // The nearest name in the folder the file would be in.
  std::filesystem::path within = folder;
  std::string last = name;
  // For `Tex\Main.bmp` the cut is at 3: `Main.bmp` is compared with the names in `Tex`. If `Tex`
  // itself is not found, `within` stays at the top folder and the hint comes from there.
  if (const size_t cut = name.find_last_of("\\/"); cut != std::string::npos) {
    last = name.substr(cut + 1);
    if (auto parent = FindCaseless(folder, name.substr(0, cut))) within = *parent;
  }
  *why = Shown(name) + ": no such background file in " + within.string();
  if (const std::string nearest = NearestName(within, last); !nearest.empty()) {
    *why += "; the nearest name there is " + nearest;
  }
  return std::nullopt;
}

}  // namespace

PanelLayout WindowLayout(const PanelConfig& config, const ConfigWindow& window) {
  PanelLayout layout;
  layout.file = config.file;
  layout.width = window.width;
  // A height without a width counts as not given: 0 x 600 becomes 0 x 0, so that a background can
  // later supply both sides.
  layout.height = window.width > 0 ? window.height : 0;
  for (const ConfigGauge& gauge : window.gauges) {
    layout.gauges.push_back({.module = gauge.module(), .x = gauge.x, .y = gauge.y,
                             .line = gauge.line, .width = gauge.width, .height = gauge.height,
                             .scales = true, .gauge_name = gauge.file.empty() ? "" : gauge.name,
                             .label = gauge.Label(), .parameter = gauge.parameter});
  }
  return layout;
}

std::string PanelFile::SizeText() const {
  const ConfigWindow* window = Window();
  const std::string size = std::to_string(layout.width) + " x " + std::to_string(layout.height);
  if (!window) return layout.width > 0 ? size : "sized to fit its gauges";
  // From here on the layout holds the size reached and the window the size given. With a width of
  // 1280 given and 1010 worked out, the text is "1280 x 1010, height from the background"; with no
  // background the layout's height is still 0 and it is "width 1280, height not given".
  if (window->width > 0 && window->height > 0) return size;
  if (layout.width > 0 && layout.height > 0) {
    return size + (window->width > 0 ? ", height from the background" : ", from the background");
  }
  if (window->width > 0) return "width " + std::to_string(window->width) + ", height not given";
  return "size not given";
}

// `index` is not checked here, so the caller must pass one below config.windows.size(). The result
// carries its own copy of the configuration and finds its window by index, so it does not depend
// on the caller's `config` staying alive.
std::optional<PanelFile> OpenConfigWindow(const PanelConfig& config, size_t index,
                                          bool background_may_fail, SourceError* error) {
  const ConfigWindow& window = config.windows[index];
  PanelFile file{.layout = WindowLayout(config, window), .config = config,
                 .window = static_cast<int>(index)};
  if (window.background.empty()) return file;
  const auto fail = [&](const std::string& why) -> std::optional<PanelFile> {
    if (error) *error = {config.file, window.line, 0, window.Label() + " file=: " + why};
    return std::nullopt;
  };
  // Read now, so that a missing or unreadable background stops before any module loads.
  const std::filesystem::path folder = std::filesystem::path(config.file).parent_path();
  std::string why;
  std::optional<Image> image;
  // A bare file name has an empty parent path, hence ".". `why` is filled by the lookup or by the
  // loading, and either failure ends in the same branch below.
  if (const auto path = FindBackground(folder.empty() ? "." : folder, window.background, &why)) {
    image = LoadBackground(path->string(), &why);
  }
  if (!image) {
    if (!background_may_fail) return fail(why);
    file.background_problem = why;
    return file;
  }
  // The window takes the background's size where the configuration gives none, its height
  // in proportion to a width given alone; that height is bounded as a given one is.
  if (file.layout.width == 0) file.layout.width = image->width;
  if (file.layout.height == 0) {
    // Tests window.width, because layout.width has just been filled in and no longer tells whether
    // a width was given. A width of 1024 with a 1600 x 1200 image gives 1200 * 1024 / 1600 = 768.
    // The product is taken in 64 bits so that it cannot overflow an int before the limit is
    // checked.
    const int64_t height = window.width > 0
                               ? int64_t{image->height} * window.width / image->width
                               : image->height;
    if (height > kLargestPanelSide) {
      return fail("the height from the background, " + std::to_string(image->height) + " x " +
                  std::to_string(window.width) + " / " + std::to_string(image->width) + " = " +
                  std::to_string(height) + " pixels, is more than the largest window side, " +
                  std::to_string(kLargestPanelSide) + " (give size_mm a height)");
    }
    // The division rounds down, so a very flat image could come to 0, which would read as "not
    // given"; 1 is the least height.
    file.layout.height = static_cast<int>(std::max<int64_t>(height, 1));
  }
  // Moves the image away, so it has to come after the last use of its width and height.
  file.layout.background = std::make_shared<const Image>(std::move(*image));
  return file;
}

std::vector<std::string> NotDrawnSections(const PanelConfig& config) {
  std::vector<std::string> lines;
  for (const ConfigSection& section : config.other_sections) {
    std::string line = config.file + ":" + std::to_string(section.line) + ": [" +
                       Shown(section.name) + "]";
    if (section.virtual_cockpit) line += ", a virtual cockpit";
    line += ", " + Counted(static_cast<uint64_t>(section.gauge_lines), "gauge line") +
            ": not drawn by the bench";
    lines.push_back(line);
  }
  if (config.windows.empty()) {
    // Starts false when there are no other sections, so an empty configuration is not said to have
    // virtual-cockpit ones.
    bool only_virtual = !config.other_sections.empty();
    for (const ConfigSection& section : config.other_sections) only_virtual &= section.virtual_cockpit;
    // Must stay the last line added: LoadAnyPanel takes the back of this list as its error
    // message.
    lines.push_back(config.file + ": no 2D window ([WindowNN]): " +
                    (only_virtual ? std::string("it has only virtual-cockpit sections, and ")
                                  : std::string()) +
                    "there is nothing 2D to draw");
  }
  return lines;
}

std::optional<PanelFile> LoadAnyPanel(const std::string& path, const PanelFileOptions& options,
                                      std::vector<SourceError>* errors,
                                      std::vector<std::string>* notes) {
  const auto fail = [&](SourceError error) -> std::optional<PanelFile> {
    if (errors) errors->push_back(std::move(error));
    return std::nullopt;
  };
  SourceError error;
  const auto text = ReadTextFile(path, &error);
  if (!text) return fail(error);
  if (!LooksLikePanelConfig(path, *text)) {
    // A window choice is refused for a panel text rather than silently ignored.
    if (!options.window.empty()) {
      return fail({path, 0, 0, "--window chooses a window of a panel configuration; this is a "
                               "panel text"});
    }
    auto layout = ParsePanel(*text, path, &error);
    if (!layout) return fail(error);
    return PanelFile{.layout = std::move(*layout)};
  }
  auto config = ParsePanelConfig(*text, path, errors);
  // The parser was given `errors` itself, so nothing is added here.
  if (!config) return std::nullopt;
  if (config->windows.empty()) {
    const std::vector<std::string> sections = NotDrawnSections(*config);
    const std::string& last = sections.back();
    // Cuts off the leading path and ": ", since the SourceError carries the path itself. This
    // relies on config.file being the same text as `path`.
    return fail({path, 0, 0, last.substr(path.size() + 2)});
  }
  size_t index = 0;
  if (!options.window.empty()) {
    const WindowChoice choice = config->Choose(options.window);
    if (!choice.window) return fail({path, 0, 0, choice.error});
    if (!choice.warning.empty() && notes) notes->push_back("--window " + choice.warning);
    // The choice points into config->windows, so its distance from the first element is the index;
    // the vector must not change in between.
    index = static_cast<size_t>(choice.window - config->windows.data());
  }
  auto file = OpenConfigWindow(*config, index, options.background_may_fail, &error);
  if (!file) return fail(error);
  if (notes && config->windows.size() > 1) {
    notes->push_back(path + ": showing " + config->windows[index].Label() + " of " +
                     std::to_string(config->windows.size()) + " windows: " +
                     config->WindowList() + " (--window chooses)");
  }
  return file;
}

std::optional<PanelFile> LoadAnyPanel(const std::string& path, const std::string& window,
                                      SourceError* error, std::vector<std::string>* notes) {
  std::vector<SourceError> errors;
  auto file = LoadAnyPanel(path, PanelFileOptions{.window = window}, &errors, notes);
  // `error` is left untouched on success.
  if (!file && error && !errors.empty()) *error = errors.front();
  return file;
}

}  // namespace bench
