// What run and check share: the scenario, the panel, the frame options, and the summary line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/run.h"
#include "bench/scenario.h"
#include "tools/panelbench/command.h"

namespace panelbench {

struct ScenarioFlags {
  PanelChoice choice;
  std::string scenario_file;
  std::string rate, every;
  std::vector<std::string> times;
  CLI::Option* scale_option = nullptr;  // given, --scale wins over the scenario's scale

  void AddTo(CLI::App* command);
};

// A scenario on its panel, ready to run.
struct ScenarioRun {
  bench::PanelHost host;
  std::optional<bench::Scenario> scenario;
  std::unique_ptr<bench::Panel> panel;
};

// Loads the scenario and the panel and adds the rate, frames and overlays to `options`;
// prints what is wrong, sets `status` (kUnreadable or kProblemsFound) and returns false when
// any of it is.
bool PrepareRun(const ScenarioFlags& flags, ScenarioRun* run, bench::RunOptions* options,
                int* status = nullptr);

// After a run: its warnings and violations, and the line saying how long it ran.
void PrintRunEnd(ScenarioRun& run, const bench::PanelRun& panel_run);

}  // namespace panelbench
