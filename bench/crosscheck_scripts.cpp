#include "bench/crosscheck_scripts.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "bench/gauge_box.h"
#include "bench/variables.h"
#include "tools/winhost/trace.h"

namespace bench {

namespace {

// Equal bits: a NaN that stays NaN is no change, and -0 after 0 is one.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A script's name, not yet `taken`: the module file's name without its extension, as a
// replay finds it beside the module; for a second build of the same gauge (NAME.so and
// NAME.gau on one panel) the whole file name, then a number. On one line, as the output
// folder lists its files one a line.
std::string ScriptName(const std::filesystem::path& module, std::set<std::string>& taken) {
  std::string name = common::OneLineSafe(module.stem().string());
  if (taken.contains(name)) name = common::OneLineSafe(module.filename().string());
  const std::string base = name;
  for (int n = 2; taken.contains(name); ++n) name = base + "_" + std::to_string(n);
  taken.insert(name);
  return name;
}

}  // namespace

CrossCheckScripts::~CrossCheckScripts() {
  for (Script& script : scripts_) {
    if (script.file != nullptr) std::fclose(script.file);
  }
}

bool CrossCheckScripts::Open(const std::filesystem::path& folder, const Panel& panel,
                             const std::string& scenario, std::string* error) {
  if (!output_.Open(folder, error)) return false;
  std::set<std::string> taken;
  for (const PanelSlot& slot : panel.slots()) {
    if (slot.gauge == nullptr) continue;
    const std::string name = ScriptName(slot.module_path, taken);
    const std::filesystem::path path = output_.Stage(name + ".script");
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      *error = path.string() + ": cannot be written";
      output_.Abandon();
      return false;
    }
    // Names from files go in on one line: a line break in one would end the comment early
    // and leave the rest of the name as a line the script's readers refuse.
    std::fprintf(file, "# %s as it ran in %s, at (%d,%d) on the panel\n",
                 common::OneLineSafe(slot.module_path.filename().string()).c_str(),
                 common::OneLineSafe(scenario).c_str(), slot.gauge->panel_x(), slot.gauge->panel_y());
    scripts_.push_back({.gauge = slot.gauge, .file = file, .seen = {}, .pending_updates = 0});
  }
  return true;
}

void CrossCheckScripts::FlushUpdates(Script& script) {
  // The script language takes at most this many updates a line.
  constexpr int kMostUpdatesALine = 100000;
  while (script.pending_updates > 0) {
    const int count = std::min(script.pending_updates, kMostUpdatesALine);
    std::fprintf(script.file, "update %d\n", count);
    script.pending_updates -= count;
  }
}

void CrossCheckScripts::SetChanged(Script& script, const std::map<uint32_t, double>& variables) {
  for (const auto& [token, value] : variables) {
    const auto seen = script.seen.find(token);
    if (seen != script.seen.end() && SameBits(seen->second, value)) continue;
    FlushUpdates(script);
    const crosscheck::Step step{.kind = crosscheck::Step::kSet, .token = token, .value = value};
    std::fprintf(script.file, "%s\n", crosscheck::SetLine(step).c_str());
    script.seen[token] = value;
  }
}

void CrossCheckScripts::Click(const GaugeInstance& gauge, int panel_x, int panel_y,
                              const std::map<uint32_t, double>& variables) {
  for (Script& script : scripts_) {
    if (script.gauge != &gauge) continue;
    SetChanged(script, variables);
    FlushUpdates(script);
    const GaugePoint at = GaugePixel(gauge, panel_x, panel_y);
    std::fprintf(script.file, "click %lld %lld\n", static_cast<long long>(at.x),
                 static_cast<long long>(at.y));
  }
}

void CrossCheckScripts::Update(const std::map<uint32_t, double>& variables) {
  for (Script& script : scripts_) {
    SetChanged(script, variables);
    ++script.pending_updates;
  }
}

bool CrossCheckScripts::Finish(std::vector<std::string>* written, std::string* error) {
  bool good = true;
  for (Script& script : scripts_) {
    FlushUpdates(script);
    if (std::ferror(script.file) != 0) good = false;
    if (std::fclose(script.file) != 0) good = false;
    script.file = nullptr;
  }
  if (!good) {
    *error = output_.folder().string() + ": a cross-check script could not be written";
    output_.Abandon();
    return false;
  }
  return output_.Commit(written, error);
}

std::string DescribedScript(const std::string& name, const core::GaugeDescription& description) {
  std::string script = "# " + name + ", from its description: each variable it reads through its typical\n"
                       "# range, then a click in each of its mouse areas.\nupdate 1\n";
  for (const core::GaugeInput& input : description.inputs) {
    const KnownVariable* known = FindVariable(input.token);
    const double low = known != nullptr ? known->low : 0, high = known != nullptr ? known->high : 100;
    for (const double value : {0.0, low, (low + high) / 2, high}) {
      script += "set " + Hex(input.token) + " " + crosscheck::Number(FromUnits(input.token, value)) +
                "\nupdate 1\n";
    }
  }
  for (const core::DescribedArea& area : description.areas) {
    script += "click " + std::to_string(area.x + area.width / 2) + " " +
              std::to_string(area.y + area.height / 2) + "\nupdate 1\n";
  }
  return script;
}

}  // namespace bench
