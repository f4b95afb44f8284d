// panelbench render -o panel.png: one picture of a panel, or of one gauge.
#include <iostream>

#include "bench/counted.h"
#include "bench/output_folder.h"
#include "bench/report.h"
#include "bench/source_text.h"
#include "bench/variables.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

struct RenderFlags {
  PanelChoice choice;
  std::string output = "panel.png";
  std::string gauge;
  std::vector<std::string> sets;
  int updates = 1;
};

int Render(const RenderFlags& flags) {
  // Before anything loads: a picture that cannot be written would waste the work.
  if (const std::string problem = bench::OutputFileProblem(flags.output); !problem.empty()) {
    std::cerr << "-o " << problem << "\n";
    return 2;
  }
  bench::PanelHost host;
  std::unique_ptr<bench::Panel> panel;
  if (!flags.gauge.empty()) {
    if (const std::string problem = bench::ModuleFolderProblem(flags.choice.modules);
        !problem.empty()) {
      std::cerr << "--modules " << problem << "\n";
      return 2;
    }
    bench::PanelLayout layout;
    layout.file = flags.choice.modules + "/(render)";
    layout.gauges.push_back({.module = flags.gauge, .x = 0, .y = 0, .line = 0, .width = 0, .height = 0});
    const std::filesystem::path module = bench::ModulePath(layout, layout.gauges[0], flags.choice.modules);
    if (std::error_code ignored; !std::filesystem::exists(module, ignored)) {
      std::vector<std::string> provided;
      for (const auto& file : bench::ModuleFiles(flags.choice.modules)) provided.push_back(file.stem().string());
      std::cerr << "--gauge " << bench::Shown(flags.gauge) << ": no module in " << flags.choice.modules
                << " provides it; " << bench::NearestModuleHint(module.stem().string(), provided, flags.choice.modules)
                << "\n";
      return 2;
    }
    panel = std::make_unique<bench::Panel>(host, layout, flags.choice.modules);
    if (!panel->slots()[0].gauge) {
      std::cerr << flags.gauge << ": " << panel->slots()[0].error << "\n";
      return 1;
    }
  } else {
    int status = kUnreadable;
    panel = OpenPanel(host, flags.choice, &status);
    if (!panel) return status;
  }
  // Settings are in the variables' units (raw:NUMBER for raw). A malformed one stops the
  // command; one no loaded gauge reads, or beyond the variable's range, is set with a
  // warning, as a scenario's would be.
  std::vector<bench::VariableSetting> settings;
  for (const std::string& setting : flags.sets) {
    std::string error;
    const auto parsed = bench::ParseVariableSetting(setting, &error);
    if (!parsed) {
      std::cerr << "--set " << bench::Shown(setting) << ": " << error << "\n";
      return 2;
    }
    settings.push_back(*parsed);
  }
  host.StartAll();
  // The gauges' descriptions hold every variable they read once installed and initialized.
  const std::vector<uint32_t> inputs = bench::PanelInputs(host);
  for (size_t i = 0; i < settings.size(); ++i) {
    for (const std::string& warning : {bench::UnreadWarning(settings[i].token, inputs),
                                       bench::RangeWarning(settings[i].token, settings[i].raw)}) {
      if (!warning.empty()) std::cerr << "warning: --set " << bench::Shown(flags.sets[i]) << ": " << warning << "\n";
    }
    host.SetVariable(settings[i].token, settings[i].raw);
  }
  for (int i = 0; i < flags.updates; ++i) host.Step();
  std::string error;
  if (!bench::RenderPanel(*panel, flags.choice.Render()).WritePng(flags.output, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  bench::WriteViolations(host, std::cerr);
  host.KillAll();
  std::cout << "wrote " << flags.output << LoadFailures(*panel) << "\n";
  // A box the panel did not ask for is a problem of the panel, however well it was drawn.
  if (const int empty = EmptyForAReason(*panel, flags.choice); empty > 0) {
    std::cerr << bench::Counted(static_cast<uint64_t>(empty), "gauge") << " drawn empty (the notes above say why)\n";
    return kProblemsFound;
  }
  return 0;
}

}  // namespace

Command AddRender(CLI::App& app) {
  auto flags = std::make_shared<RenderFlags>();
  CLI::App* render = app.add_subcommand("render", "draw a panel or one gauge to a PNG");
  flags->choice.AddTo(render);
  flags->choice.AddStrictTo(render);
  render->add_option("-o,--output", flags->output, "PNG file to write")->capture_default_str();
  render->add_option("--gauge", flags->gauge, "draw only this gauge of the module folder");
  render->add_option("--set", flags->sets,
                     "NAME=VALUE or TOKEN=VALUE in the variable's unit before the updates, e.g. "
                     "turbine=650 (°C) or altitude=1000 (ft); raw:VALUE for the raw value, "
                     "e.g. 0x9B=raw:650*16384");
  render->add_option("--updates", flags->updates, "updates before drawing")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  return {render, [flags] { return Render(*flags); }};
}

}  // namespace panelbench
