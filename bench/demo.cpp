#include "bench/demo.h"

#include <cstdio>

#include "bench/report.h"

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

void DemoSummary::Heard(const HeardClip& heard) {
  // Listed up to a point: a long run could otherwise fill the memory with its summary.
  constexpr uint64_t kMostListed = 500;
  // Names and phases are the gauges' and the scenario's, of any length: only the numbers
  // go through a fixed buffer.
  const auto padded = [](const std::string& name, size_t width) {
    return "  " + name + std::string(name.size() < width ? width - name.size() : 0, ' ');
  };
  char numbers[96];
  if (heard.clip.clip.rfind("CALL_", 0) == 0) {
    if (callout_count_++ >= kMostListed) return;
    std::snprintf(numbers, sizeof numbers, " at t = %6.1f s, %6.1f ft above the ground\n", heard.time,
                  CalloutHeightFeet(heard.variables));
    callouts_ += padded(heard.clip.clip, 10) + numbers;
  } else if (heard.clip.clip == "CLICK") {
    ++clicks_;
  } else {
    if (item_count_++ >= kMostListed) return;
    std::snprintf(numbers, sizeof numbers, " at t = %6.1f s", heard.time);
    items_ += padded(heard.clip.clip, 15) + numbers;
    if (!heard.phase.empty()) items_ += "  (" + heard.phase + ")";
    items_ += "\n";
  }
}

std::string DemoSummary::Text() const {
  const auto more = [](uint64_t count) {
    return count > 500 ? "  ... and " + std::to_string(count - 500) + " more\n" : std::string();
  };
  std::string summary = "Height callouts heard:\n" + (callouts_.empty() ? "  none\n" : callouts_) +
                        more(callout_count_);
  summary += "Checklist items spoken:\n" + (items_.empty() ? "  none\n" : items_) + more(item_count_);
  summary += "Button clicks heard: " + std::to_string(clicks_) + "\n";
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
  run_options.frame_every = options.frame_every;
  DemoSummary summary;
  run_options.on_heard = [&](const HeardClip& heard) { summary.Heard(heard); };
  PanelRun run(panel, *scenario, run_options);
  std::string failure;
  if (!run.RunAll(&failure)) {
    err << failure << "\n";
    return 1;
  }
  for (const std::string& warning : run.warnings()) err << "warning: " << warning << "\n";
  WriteViolations(host, err);
  out << "Demo flight: " << run.updates() << " updates at " << run.rate() << "/s, "
      << run.time() << " simulated seconds (seed " << scenario->seed
      << "; runs are reproducible)\n";
  out << summary.Text();
  if (const LimiterReport* mix = run.mix_report()) {
    out << mix->Text(static_cast<uint32_t>(run_options.audio_rate)) << "\n";
  }
  int sheets = 0;
  bool audio = false;
  for (const std::string& file : run.written()) {
    sheets += std::filesystem::path(file).filename().string().starts_with("contact_sheet");
    audio = audio || file.ends_with("audio.wav");
  }
  out << "Wrote " << options.out.string() << "/: contact_sheet.png";
  if (sheets > 1) out << " (and " << sheets - 1 << " more sheets)";
  out << ", " << run.frame_count() << " frames, trace.jsonl" << (audio ? ", audio.wav" : "") << "\n";
  return 0;
}

}  // namespace bench
