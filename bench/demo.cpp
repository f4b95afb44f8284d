#include "bench/demo.h"

#include <cstdio>

namespace bench {
namespace {

constexpr uint32_t kAltitudeToken = 0x49;
constexpr uint32_t kGroundToken = 2;
constexpr double kFeetPerMetre = 3.280843;
constexpr double kFeetPerGroundUnit = 0.012815792;
constexpr double kCalloutOffsetFeet = 5.0;

double Lookup(const std::map<uint32_t, double>& variables, uint32_t token) {
  const auto found = variables.find(token);
  return found == variables.end() ? 0.0 : found->second;
}

}  // namespace

double CalloutHeightFeet(const std::map<uint32_t, double>& variables) {
  return Lookup(variables, kAltitudeToken) * kFeetPerMetre -
         Lookup(variables, kGroundToken) * kFeetPerGroundUnit - kCalloutOffsetFeet;
}

std::string DemoSummary(const PanelRun& run) {
  std::string callouts, items;
  int clicks = 0;
  char line[160];
  for (const HeardClip& heard : run.heard()) {
    if (heard.clip.clip.rfind("CALL_", 0) == 0) {
      std::snprintf(line, sizeof line, "  %-10s at t = %6.1f s, %6.1f ft above the ground\n",
                    heard.clip.clip.c_str(), heard.time, CalloutHeightFeet(heard.variables));
      callouts += line;
    } else if (heard.clip.clip == "CLICK") {
      ++clicks;
    } else {
      std::snprintf(line, sizeof line, "  %-15s at t = %6.1f s  (%s)\n", heard.clip.clip.c_str(),
                    heard.time, heard.phase.c_str());
      items += line;
    }
  }
  std::string summary = "Height callouts heard:\n" + (callouts.empty() ? "  none\n" : callouts);
  summary += "Checklist items spoken:\n" + (items.empty() ? "  none\n" : items);
  summary += "Button clicks heard: " + std::to_string(clicks) + "\n";
  return summary;
}

int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
  SourceError error;
  const auto layout = LoadPanelFile((options.source_dir / "panels/default.panel").string(), &error);
  if (!layout) {
    err << error.Text() << "\n";
    return 1;
  }
  const auto scenario = LoadScenarioFile((options.source_dir / "scenarios/demo.scn").string(), &error);
  if (!scenario) {
    err << error.Text() << "\n";
    return 1;
  }
  PanelHost host;
  Panel panel(host, *layout, options.modules);
  for (const PanelSlot& slot : panel.slots()) {
    if (!slot.gauge) err << "note: " << slot.placement.module << " is shown empty: " << slot.error << "\n";
  }
  RunOptions run_options;
  run_options.out = options.out;
  PanelRun run(panel, *scenario, run_options);
  std::string failure;
  if (!run.RunAll(&failure)) {
    err << failure << "\n";
    return 1;
  }
  for (const Violation& violation : host.violations()) {
    err << "contract: " << violation.gauge << ": " << violation.what << "\n";
  }
  out << "Demo flight: " << run.updates() << " updates at " << run.rate() << "/s, "
      << run.time() << " simulated seconds (seed " << scenario->seed
      << "; runs are reproducible)\n";
  out << DemoSummary(run);
  out << "Wrote " << options.out.string() << "/: contact_sheet.png, " << run.frames().size()
      << " frames, trace.jsonl";
  for (const std::string& file : run.written()) {
    if (file.ends_with("audio.wav")) out << ", audio.wav";
  }
  out << "\n";
  return 0;
}

}  // namespace bench
