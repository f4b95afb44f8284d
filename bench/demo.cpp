/*
 * Runs the demo scenario on the default panel and reports the result. RunDemo checks its inputs
 * and folders first, then completes the layout, loads the gauges and runs the scenario; during the
 * run a callback hands each heard clip to DemoSummary, which files it under its gauge. The
 * summary's text is printed only after the run has succeeded. Results go to out; notes, warnings
 * and failures go to err.
 */
#include "bench/demo.h"

#include <algorithm>
#include <cstdio>

#include "bench/counted.h"
#include "bench/gauge_list.h"
#include "bench/output_folder.h"
#include "bench/report.h"
#include "bench/variables.h"

namespace bench {
namespace {

// Listed up to a point per gauge: a long run could otherwise fill the memory with its summary.
constexpr uint64_t kMostListed = 500;

// ", 98.0 ft above the ground elevation" for each input measured over another the gauge
// reads too, in their units.
std::string HeightsText(const std::vector<std::pair<uint32_t, double>>& inputs) {
  std::string heights;
  for (const auto& [token, raw] : inputs) {
    const KnownVariable* known = FindVariable(token);
    // Only a variable the table knows, and marks as measured over another, can yield a height.
    if (known == nullptr || known->over == 0) continue;
    for (const auto& [base, base_raw] : inputs) {
      if (base != known->over) continue;
      char number[48];
      // Each value is converted by its own token before the subtraction, as the two raw values
      // need not share a unit: 1098 ft over a base of 1000 ft gives 98.0.
      std::snprintf(number, sizeof number, "%6.1f", ToUnits(token, raw) - ToUnits(base, base_raw));
      heights += std::string(", ") + number + " " + known->unit + " above the " +
                 FindVariable(base)->label;
    }
  }
  return heights;
}

}  // namespace

void DemoSummary::Heard(const HeardClip& heard) {
  const std::string gauge = heard.clip.gauge.empty() ? "(unknown gauge)" : heard.clip.gauge;
  auto section = std::find_if(sections_.begin(), sections_.end(),
                              [&](const Section& s) { return s.gauge == gauge; });
  // The insertion may move the sections, so the iterator is taken anew from its result.
  if (section == sections_.end()) section = sections_.insert(sections_.end(), Section{gauge});
  // Counted before the returns below, so the total in the heading includes clips that get no line
  // of their own.
  ++section->count;
  // Clips a gauge starts in one update share a line.
  if (!section->lines.empty() && section->lines.back().time == heard.time) {
    // The line keeps the heights and phase of its first clip; later clips of the same time add
    // only their names.
    section->lines.back().clips += " + " + heard.clip.clip;
    return;
  }
  // Checked after the sharing above, so a clip with the time of the last kept line still joins it
  // when the section is full.
  if (section->lines.size() >= kMostListed) {
    ++section->unlisted;
    return;
  }
  section->lines.push_back({heard.clip.clip, heard.time, HeightsText(heard.inputs), heard.phase});
}

std::string DemoSummary::Text() const {
  if (sections_.empty()) return "Clips heard: none\n";
  std::string summary;
  for (const Section& section : sections_) {
    summary += "Clips heard from " + section.gauge + " (" + std::to_string(section.count) + "):\n";
    for (const Line& line : section.lines) {
      // Names and phases are the gauges' and the scenario's, of any length: only the
      // numbers go through a fixed buffer.
      char time[48];
      std::snprintf(time, sizeof time, " at t = %6.1f s", line.time);
      // Pads the names to 15 characters so that the times line up: "CLICK" gets 10 spaces, "CLICK
      // + B4START" none. The size test matters because the subtraction is unsigned and would wrap
      // for longer names.
      summary += "  " + line.clips + std::string(line.clips.size() < 15 ? 15 - line.clips.size() : 0, ' ') +
                 time + line.heights;
      if (!line.phase.empty()) summary += "  (" + line.phase + ")";
      summary += "\n";
    }
    if (section.unlisted > 0) {
      summary += "  ... and " + std::to_string(section.unlisted) + " more\n";
    }
  }
  return summary;
}

int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
  SourceError error;
  // What cannot be read exits 2, as in every command that reads a panel; problems found, 1.
  constexpr int kUnreadable = 2;
  auto layout = LoadPanelFile((options.source_dir / "panels/default.panel").string(), &error);
  if (!layout) {
    err << error.Text() << "\n";
    return kUnreadable;
  }
  const auto scenario = LoadScenarioFile((options.source_dir / "scenarios/demo.scn").string(), &error);
  if (!scenario) {
    err << error.Text() << "\n";
    return kUnreadable;
  }
  // A malformed argument exits with 2, as in every command.
  if (const std::string problem = ModuleFolderProblem(options.modules); !problem.empty()) {
    err << "--modules " << problem << "\n";
    return kUnreadable;
  }
  if (const std::string problem = OutputFolderProblem(options.out); !problem.empty()) {
    err << "--out " << problem << "\n";
    return kUnreadable;
  }
  std::vector<std::string> notes;
  // Must come before the panel is built from the layout. A listed gauge that cannot be placed
  // becomes a note here and does not stop the demo.
  CompleteDefaultPanel(*layout, options.modules, &notes);
  for (const std::string& note : notes) err << "note: " << note << "\n";
  if (!options.show_missing) {
    const std::vector<std::string> missing = MissingGauges(*layout, options.modules);
    for (const std::string& line : missing) err << line << "\n";
    if (!missing.empty()) return 2;
  }
  // Declared before the panel and the run that are built on it, so it is destroyed after both.
  PanelHost host;
  Panel panel(host, *layout, options.modules);
  for (const PanelSlot& slot : panel.slots()) {
    if (!slot.gauge) err << "note: " << slot.placement.module << " is shown empty: " << slot.error << "\n";
  }
  RunOptions run_options;
  run_options.out = options.out;
  run_options.frame_every = options.frame_every;
  DemoSummary summary;
  // The callback holds a reference to the summary, which therefore has to outlive the run.
  run_options.on_heard = [&](const HeardClip& heard) { summary.Heard(heard); };
  PanelRun run(panel, *scenario, run_options);
  std::string failure;
  if (!run.RunAll(&failure)) {
    err << failure << "\n";
    return 1;
  }
  for (const std::string& warning : run.warnings()) err << "warning: " << warning << "\n";
  WriteViolations(host, err);
  out << "Demo flight: " << Counted(run.updates(), "update") << " at " << run.rate() << "/s, "
      << run.time() << " simulated seconds (seed " << scenario->seed
      << "; runs are reproducible)\n";
  out << summary.Text();
  // A null report means there is no mix to describe, and the line is left out.
  if (const LimiterReport* mix = run.mix_report()) {
    out << mix->Text(static_cast<uint32_t>(run_options.audio_rate)) << "\n";
  }
  int sheets = 0;
  bool audio = false;
  for (const std::string& file : run.written()) {
    // Adds 1 for each file whose name starts this way, so contact_sheet.png and
    // contact_sheet_2.png make 2, printed below as "1 more sheet".
    sheets += std::filesystem::path(file).filename().string().starts_with("contact_sheet");
    audio = audio || file.ends_with("audio.wav");
  }
  out << "Wrote " << options.out.string() << "/: contact_sheet.png";
  if (sheets > 1) out << " (and " << Counted(static_cast<uint64_t>(sheets - 1), "more sheet", "more sheets") << ")";
  out << ", " << Counted(run.frame_count(), "frame") << ", trace.jsonl" << (audio ? ", audio.wav" : "") << "\n";
  return 0;
}

}  // namespace bench
