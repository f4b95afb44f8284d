/*
 * Turns the shared panel options into a loaded panel, or into a printed reason and an exit status.
 * OpenPanel is the main path: it reads the layout, checks that the modules are there, builds the
 * panel, then refuses gauges of the wrong name and, under --strict, modules that did not load.
 * Each stage needs the one before it to have passed. An empty slot counts as a failed load when
 * its module file exists, and as a missing module when it does not; the summary and the count of
 * empty boxes both rest on that test. The validators at the end check option text that is turned
 * into a number after the parse.
 */
#include "tools/panelbench/command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "bench/gauge_list.h"
#include "bench/panel_check.h"
#include "bench/scenario.h"
#include "bench/source_text.h"
#include "bench/trace.h"

namespace panelbench {

// The options are bound to this object's fields, so it must stay at the same address until the
// command line is parsed. The defaults shown in the help are the field values at the time of this
// call.
void PanelChoice::AddTo(CLI::App* command) {
  command->add_option("--panel", panel_file,
                      "panel file placing the gauges: a panel text or an aircraft panel configuration")
      ->capture_default_str();
  command->add_option("--window", window,
                      "the window of a panel configuration to show, by number or ident (default: the first)");
  command->add_option("--modules", modules, "folder of native modules")->capture_default_str();
  command->add_flag("--mouse", mouse_overlay, "overlay mouse rectangles, cursors and key events");
  command->add_flag("--calibration", calibration_overlay, "overlay every needle's calibration points");
  command->add_flag("--values", values_overlay, "overlay each element's value or text");
  command->add_option("--scale", scale, "whole factor of the picture over panel pixels")
      ->capture_default_str()
      ->check(CLI::Range(1, 8));
  command->add_flag("--show-missing", show_missing,
                    "draw a gauge no module provides as an empty box instead of stopping");
}

// Kept apart from AddTo so that a command has the flag only if it asks for it; otherwise `strict`
// keeps its default of false.
void PanelChoice::AddStrictTo(CLI::App* command) {
  command->add_flag("--strict", strict,
                    "a gauge whose module fails to load is an error (exit 1), not an empty box");
}

namespace {

// Slots whose module is there but did not load.
size_t FailedToLoad(const bench::Panel& panel) {
  // The overload with an error code does not throw; a path that cannot be examined counts as not
  // there.
  std::error_code ignored;
  return static_cast<size_t>(std::count_if(panel.slots().begin(), panel.slots().end(), [&](const bench::PanelSlot& slot) {
    return !slot.gauge && std::filesystem::exists(slot.module_path, ignored);
  }));
}

}  // namespace

std::string LoadFailures(const bench::Panel& panel) {
  const size_t failed = FailedToLoad(panel);
  if (failed == 0) return {};
  return "; " + std::to_string(failed) + " of " + std::to_string(panel.slots().size()) +
         (panel.slots().size() == 1 ? " gauge" : " gauges") + " failed to load (drawn as " +
         (failed == 1 ? "an empty box" : "empty boxes") + ")";
}

// The folder is checked first and even with --show-missing, which excuses single gauges but not a
// bad folder. `status` may be null and is left alone on success.
bool PanelModulesThere(const bench::PanelLayout& layout, const PanelChoice& choice, int* status) {
  if (const std::string problem = bench::ModuleFolderProblem(choice.modules); !problem.empty()) {
    std::cerr << "--modules " << problem << "\n";
    if (status) *status = kUnreadable;
    return false;
  }
  if (choice.show_missing) return true;
  const std::vector<std::string> missing = bench::MissingGauges(layout, choice.modules);
  // Lists every missing gauge before failing, so they can all be put right in one go.
  for (const std::string& line : missing) std::cerr << line << "\n";
  if (!missing.empty()) std::cerr << "(--show-missing draws them as empty boxes)\n";
  if (!missing.empty() && status) *status = kProblemsFound;
  return missing.empty();
}

std::optional<bench::PanelFile> PanelChoice::Layout() const {
  std::vector<bench::SourceError> errors;
  std::vector<std::string> notes;
  auto layout = bench::LoadAnyPanel(panel_file, {.window = window}, &errors, &notes);
  for (const bench::SourceError& error : errors) std::cerr << error.Text() << "\n";
  if (!layout) return std::nullopt;
  std::error_code ignored;
  // Compares the files themselves and not the spelling of the paths, so a relative path to the
  // default panel is completed too. If the comparison fails, it gives false and the panel is left
  // as read.
  if (std::filesystem::equivalent(panel_file, bench::DefaultPanelFile(), ignored)) {
    bench::CompleteDefaultPanel(layout->layout, modules, &notes);
  }
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  return layout;
}

// Returns a panel or null, and null comes only after a message has been printed. `status` is
// written only on failure, so a caller must set its own value for success.
std::unique_ptr<bench::Panel> OpenPanel(bench::PanelHost& host, const PanelChoice& choice,
                                        int* status) {
  const auto file = choice.Layout();
  if (!file) {
    if (status) *status = kUnreadable;
    return nullptr;
  }
  const bench::PanelLayout* layout = &file->layout;
  if (!PanelModulesThere(*layout, choice, status)) return nullptr;
  auto panel = std::make_unique<bench::Panel>(host, *layout, choice.modules);
  // The simulator shows nothing for a line whose module holds another gauge; neither does
  // the bench.
  const std::vector<std::string> wrong = bench::WrongGaugeNames(*panel, *layout);
  for (const std::string& line : wrong) std::cerr << line << "\n";
  if (!wrong.empty()) {
    if (status) *status = kProblemsFound;
    return nullptr;
  }
  // Worked out before the loop because it picks the wording of each line: with --strict a failed
  // load is an error, else a note.
  const bool refuse = choice.strict && FailedToLoad(*panel) > 0;
  for (const bench::PanelSlot& slot : panel->slots()) {
    if (slot.gauge) continue;
    std::cerr << (refuse ? "error: " : "note: ") << slot.placement.Shown()
              << (refuse ? " did not load: " : " is shown empty: ") << slot.error << "\n";
  }
  if (refuse) {
    std::cerr << "--strict: " << FailedToLoad(*panel) << " of " << panel->slots().size()
              << " gauges failed to load\n";
    if (status) *status = kProblemsFound;
    return nullptr;
  }
  return panel;
}

int EmptyForAReason(const bench::Panel& panel, const PanelChoice& choice) {
  int empty = 0;
  for (const bench::PanelSlot& slot : panel.slots()) {
    if (slot.gauge) continue;
    std::error_code ignored;
    // A gauge counts as asked for only when --show-missing is on and its file is absent. With one
    // module missing and one present but not loaded, the result is 1 with the flag and 2 without
    // it.
    const bool asked = choice.show_missing && !std::filesystem::exists(slot.module_path, ignored);
    empty += !asked;
  }
  return empty;
}

// `range` serves both as the type shown in the help and as the end of the error message. The
// lambda copies what it uses, since it runs after this function has returned.
CLI::Validator NumberFrom(double low, double high, bool whole) {
  const std::string range = std::string(whole ? "a whole number" : "a number") + " from " +
                            bench::JsonNumber(low) + " to " + bench::JsonNumber(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::optional<double> value = bench::ParseNumber(text);
        if (whole) {
          // For whole numbers the text is parsed again as an integer; a failure empties `value`,
          // so 1.5 ends in the same message as a number out of range.
          const auto integer = bench::ParseInteger(text, static_cast<long long>(low),
                                                   static_cast<long long>(high));
          value = integer ? std::optional<double>(static_cast<double>(*integer)) : std::nullopt;
        }
        if (!value || *value < low || *value > high) {
          return "'" + bench::Shown(text) + "' must be " + range;
        }
        return {};
      },
      range);
}

// Text that does not parse gives 0, so use this on text NumberFrom has accepted, or on a known
// default.
double Number(const std::string& text) { return bench::ParseNumber(text).value_or(0); }

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

}  // namespace panelbench
