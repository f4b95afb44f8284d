#include "tools/panelbench/command.h"

#include <iostream>

#include "bench/gauge_list.h"
#include "bench/scenario.h"
#include "bench/source_text.h"
#include "bench/trace.h"

namespace panelbench {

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

bool PanelModulesThere(const bench::PanelLayout& layout, const PanelChoice& choice) {
  if (const std::string problem = bench::ModuleFolderProblem(choice.modules); !problem.empty()) {
    std::cerr << "--modules " << problem << "\n";
    return false;
  }
  if (choice.show_missing) return true;
  const std::vector<std::string> missing = bench::MissingGauges(layout, choice.modules);
  for (const std::string& line : missing) std::cerr << line << "\n";
  if (!missing.empty()) std::cerr << "(--show-missing draws them as empty boxes)\n";
  return missing.empty();
}

std::optional<bench::PanelFile> PanelChoice::Layout() const {
  bench::SourceError error;
  std::vector<std::string> notes;
  auto layout = bench::LoadAnyPanel(panel_file, window, &error, &notes);
  if (!layout) {
    std::cerr << error.Text() << "\n";
    return std::nullopt;
  }
  std::error_code ignored;
  if (std::filesystem::equivalent(panel_file, bench::DefaultPanelFile(), ignored)) {
    bench::CompleteDefaultPanel(layout->layout, modules, &notes);
  }
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  return layout;
}

std::unique_ptr<bench::Panel> OpenPanel(bench::PanelHost& host, const PanelChoice& choice) {
  const auto file = choice.Layout();
  if (!file) return nullptr;
  const bench::PanelLayout* layout = &file->layout;
  if (!PanelModulesThere(*layout, choice)) return nullptr;
  auto panel = std::make_unique<bench::Panel>(host, *layout, choice.modules);
  for (const bench::PanelSlot& slot : panel->slots()) {
    if (!slot.gauge) std::cerr << "note: " << slot.placement.module << " is shown empty: " << slot.error << "\n";
  }
  return panel;
}

CLI::Validator NumberFrom(double low, double high, bool whole) {
  const std::string range = std::string(whole ? "a whole number" : "a number") + " from " +
                            bench::JsonNumber(low) + " to " + bench::JsonNumber(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::optional<double> value = bench::ParseNumber(text);
        if (whole) {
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

double Number(const std::string& text) { return bench::ParseNumber(text).value_or(0); }

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

}  // namespace panelbench
