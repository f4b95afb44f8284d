/*
 * Drives a loaded gauge module harder than the first run does, in three stages: a sweep that gives
 * each input its edge values, a seeded random round of values, clicks and restarts, and repeated
 * loading and unloading. Each stage works through a Session, which owns a host with one module on
 * it. A step is announced with Begin, carried out on the host, and followed by Collect, which
 * moves the new violations into StageFindings under the step's name. End then kills and unloads.
 * Instruction counts reach CostSamples through an observer on the host.
 */
#include "bench/validate_rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "bench/variables.h"
#include "bench/validate.h"
#include "core/win32_module.h"

namespace bench {
namespace {

using core::Check;
using core::Routine;

// SplitMix64: the same numbers from the same seed on every machine and library, unlike the
// standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state advances by a fixed odd step and may wrap, which is well defined for unsigned
    // numbers; the lines below only mix a copy of it. Any seed works, 0 included.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result lies in 0 to bound - 1. A bound of 0 gives 0 without drawing a number, so it does
  // not advance the sequence.
  uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
  // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
  // always below 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

 private:
  uint64_t state_;
};

// One module on a host of its own, installed and initialized; what the host reports from
// then on is the stage's.
class Session {
 public:
  // The setting is kept by reference and must outlive the session. When the load fails, the gauge
  // stays null, so callers check loaded() before they use gauge().
  explicit Session(const StageSetting& setting) : setting_(setting) {
    host_ = std::make_unique<PanelHost>();
    core::Module::LoadResult loaded = host_->LoadModule(setting.file);
    if (!loaded.module) {
      error_ = loaded.error;
      return;
    }
    gauge_ = host_->Add(std::move(loaded.module));
    // A module of another kind has no emulated machine, and the cast gives null. The budget is set
    // before Install, so it already holds for the first calls.
    if (auto* module = dynamic_cast<core::Win32Module*>(&gauge_->module());
        module != nullptr && setting.block_budget != 0) {
      module->machine().set_block_budget(setting.block_budget);
    }
    if (setting.costs != nullptr) {
      // The observer holds the pointer itself, so the samples must live as long as the host. It is
      // attached before Install and Initialize, otherwise their cost would be missed.
      CostSamples* costs = setting.costs;
      host_->ObserveRoutineCosts([costs](const GaugeInstance&, Routine routine, uint64_t count) {
        costs->Add(routine, count);
      });
    }
    host_->Install(*gauge_);
    host_->Initialize(*gauge_);
    // What the start reports is the first run's to judge (lifecycle checks), not this stage's.
    seen_ = host_->violations().size();
  }

  bool loaded() const { return gauge_ != nullptr; }
  const std::string& error() const { return error_; }
  PanelHost& host() { return *host_; }
  GaugeInstance& gauge() { return *gauge_; }
  bool running() const { return gauge_ != nullptr && !gauge_->failed(); }

  // Says which step runs next, for the costs and for a crash report.
  void Begin(const std::string& where) {
    // Has to come before the step runs: CostSamples::Add stores this text with a new worst update,
    // and after a crash the last progress text tells where it happened.
    if (setting_.costs != nullptr) setting_.costs->where = where;
    if (setting_.progress) setting_.progress(where);
  }
  // What the host reported since the last call, as found at `where`.
  void Collect(const std::string& where, StageFindings& findings) {
    // seen_ is a cursor into the host's growing list, so each violation is handed over once, under
    // the step that raised it.
    for (; seen_ < host_->violations().size(); ++seen_) {
      const core::Violation& violation = host_->violations()[seen_];
      findings.Add(where, violation.check, violation.what);
    }
  }
  // Kills the gauge and unloads the module, as the simulator would at the end.
  void End(const std::string& where, StageFindings& findings) {
    if (gauge_ == nullptr) return;
    Begin(where);
    // A gauge that has failed is not called again, but its module is still unloaded below. The
    // kill is collected first, so its findings come before those of the unload.
    if (running() && (gauge_->stage() == Stage::kInstalled || gauge_->stage() == Stage::kInitialized)) {
      host_->Kill(*gauge_);
    }
    Collect(where, findings);
    if (auto* module = dynamic_cast<core::Win32Module*>(&gauge_->module())) {
      const core::win32::CallResult detach = module->machine().Unload();
      if (detach.fault) findings.Add(where, detach.fault->check, detach.fault->Message());
      for (const core::Breach& breach : detach.breaches) findings.Add(where, breach.check, breach.Message());
    }
  }

 private:
  const StageSetting& setting_;
  std::unique_ptr<PanelHost> host_;
  GaugeInstance* gauge_ = nullptr;
  std::string error_;
  size_t seen_ = 0;
};

// One update, generate and draw, as the simulator gives each frame.
void Frame(Session& session) { session.host().Step(); }

std::string Describe(uint32_t token, const std::string& value) {
  return DescribeVariable(token) + " = " + value;
}

// A value for the random round: one of the sweep's, one inside the variable's range, or any
// magnitude of either sign.
double RandomValue(uint32_t token, const std::vector<SweepValue>& sweep, Random& random) {
  // The three sources are equally likely. The sweep list must not be empty, as Below(0) would
  // still give index 0; SweepValues returns at least 12 entries.
  switch (random.Below(3)) {
    case 0:
      return sweep[random.Below(sweep.size())].raw;
    case 1: {
      const KnownVariable* known = FindVariable(token);
      // The known ends are in the variable's display units and are converted to raw values; an
      // unknown variable gets -1000 to 1000.
      const double low = known != nullptr ? FromUnits(token, known->low) : -1000;
      const double high = known != nullptr ? FromUnits(token, known->high) : 1000;
      return low + (high - low) * random.Unit();
    }
    default: {
      // The exponent, not the value, is spread evenly, from -12 to just under 18, so tiny numbers
      // come as often as huge ones. A Unit() of 0.5 gives 10 to the power 3, or 1000.
      const double magnitude = std::pow(10.0, -12 + 30 * random.Unit());
      return random.Below(2) == 0 ? magnitude : -magnitude;
    }
  }
}

}  // namespace

void StageFindings::Add(const std::string& where, Check check, const std::string& what) {
  // The place is left out of the key, so one breach met at 40 steps becomes a single line with the
  // first place and "(40 times)".
  const std::string key = "[" + std::string(core::CheckId(check)) + "] " + what;
  Seen& seen = seen_[key];
  if (seen.times++ == 0) {
    if (order_.empty()) first_ = check;
    seen.where = where;
    order_.push_back(key);
  }
}

std::vector<std::string> StageFindings::Lines() const {
  std::vector<std::string> lines;
  for (const std::string& key : order_) {
    const Seen& seen = seen_.at(key);
    std::string line = seen.where + ": " + key;
    if (seen.times > 1) line += " (" + std::to_string(seen.times) + " times)";
    lines.push_back(std::move(line));
  }
  return lines;
}

// The worst update is tracked even while measuring is off; only the samples behind the median
// depend on it. Of equal counts the first keeps its place.
void CostSamples::Add(Routine routine, uint64_t instructions) {
  measured = true;
  if (routine == Routine::kUpdate && instructions > worst_update) {
    worst_update = instructions;
    worst_update_where = where;
  }
  if (measuring) figures[routine].push_back(instructions);
}

std::vector<SweepValue> SweepValues(uint32_t token) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Minus zero is listed apart because it equals 0 in comparisons yet keeps its sign, for instance
  // in a division. With the two ends of a known variable the list has 14 values, without them 12.
  std::vector<SweepValue> values = {{0, "0"}, {-0.0, "-0"}, {1, "1"}, {-1, "-1"}};
  if (const KnownVariable* known = FindVariable(token)) {
    for (const double end : {known->low, known->high}) {
      values.push_back({FromUnits(token, end), FormatValue(token, FromUnits(token, end)) + " (" +
                                                   FormatRaw(FromUnits(token, end)) + ")"});
    }
  }
  const SweepValue rest[] = {
      {1e9, "1e9"},   {-1e9, "-1e9"}, {1e300, "1e300"}, {-1e300, "-1e300"},
      {std::numeric_limits<double>::denorm_min(), "the smallest denormal"},
      {kInf, "inf"},  {-kInf, "-inf"}, {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  values.insert(values.end(), std::begin(rest), std::end(rest));
  return values;
}

int RandomSteps(int level) { return level >= kLevelLong ? 4000 : level >= kLevelSweeps ? 300 : 0; }
int LoadCycleCount(int level) { return level >= kLevelLong ? 12 : 0; }

void SweepInputs(const StageSetting& setting, const std::vector<uint32_t>& inputs,
                 StageFindings& findings) {
  std::unique_ptr<Session> session;
  for (const uint32_t token : inputs) {
    for (const SweepValue& value : SweepValues(token)) {
      // A fault stops the gauge; the sweep goes on with the module loaded afresh.
      if (session == nullptr || !session->running()) {
        // On the first pass there is no session to end. Later this runs after a fault, and End
        // still records what the unload reports.
        if (session != nullptr) session->End("after the fault", findings);
        // One host at a time: the old one goes before the new one loads the module.
        session.reset();
        session = std::make_unique<Session>(setting);
        if (!session->loaded()) return;
      }
      const std::string where = Describe(token, value.shown);
      session->Begin(where);
      session->host().SetVariable(token, value.raw);
      // Two frames: a variable looked up after the elements reaches their callbacks a frame
      // later.
      Frame(*session);
      Frame(*session);
      session->Collect(where, findings);
    }
    // The last value of a sweep is NaN; putting the input back to 0 keeps it from spoiling the
    // sweep of the next one. A stopped gauge needs no reset, since a new host replaces it.
    if (session != nullptr && session->running()) session->host().SetVariable(token, 0);
  }
  if (session != nullptr) session->End("kill and unload after the sweep", findings);
}

void RandomRound(const StageSetting& setting, const std::vector<uint32_t>& inputs, uint64_t seed,
                 int steps, StageFindings& findings) {
  Session session(setting);
  if (!session.loaded()) return;
  Random random(seed);
  std::map<uint32_t, std::vector<SweepValue>> sweeps;
  for (const uint32_t token : inputs) sweeps[token] = SweepValues(token);
  const std::string round = "seed " + std::to_string(seed) + ", step ";
  int clicks = 0;
  for (int step = 1; step <= steps && session.running(); ++step) {
    // One draw picks the action and further draws fill it in, so adding or reordering a draw
    // changes every later step for the same seed.
    const uint64_t action = random.Below(100);
    std::string where;
    const std::span<const MouseArea> active = session.gauge().active_areas();
    const std::vector<MouseArea> areas(active.begin(), active.end());
    // 55 % a value, 30 % a click, 2 % a kill and re-install, the rest a plain update; a
    // gauge without inputs or areas gets an update instead.
    const bool set_value = action < 55, click = action >= 55 && action < 85,
               cycle = action >= 85 && action < 87;
    if (set_value && !inputs.empty()) {
      const uint32_t token = inputs[random.Below(inputs.size())];
      const double value = RandomValue(token, sweeps[token], random);
      where = round + std::to_string(step) + ": " + Describe(token, FormatRaw(value));
      session.Begin(where);
      session.host().SetVariable(token, value);
      Frame(session);
    } else if (click && !areas.empty()) {
      // Every area three times over first, then any.
      const size_t count = areas.size();
      // With two areas, clicks 1 to 6 go to areas 0, 1, 0, 1, 0, 1 and from the seventh on the
      // choice is random. The remainder uses the current count, so the index stays valid when the
      // number of areas changes between steps.
      const MouseArea& area = static_cast<size_t>(clicks) < 3 * count
                                  ? areas[static_cast<size_t>(clicks) % count]
                                  : areas[random.Below(count)];
      ++clicks;
      // An area at x 10 with width 4 gives 10 to 13. A width of zero or less counts as 1 and gives
      // the left edge. The sum is made in 64 bits, since a module may name a position near the end
      // of int, and is clamped afterwards.
      const int64_t x = int64_t{area.x} + static_cast<int64_t>(random.Below(static_cast<uint64_t>(std::max(area.width, 1))));
      const int64_t y = int64_t{area.y} + static_cast<int64_t>(random.Below(static_cast<uint64_t>(std::max(area.height, 1))));
      const int px = static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
      const int py = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
      where = round + std::to_string(step) + ": click " + std::to_string(clicks) + ", in area " +
              std::to_string(area.child) + " at (" + std::to_string(px) + "," + std::to_string(py) + ")";
      session.Begin(where);
      session.host().Click(session.gauge(), px, py);
      Frame(session);
    } else if (cycle) {
      where = round + std::to_string(step) + ": kill, install and initialize again";
      session.Begin(where);
      session.host().Kill(session.gauge());
      session.host().Install(session.gauge());
      session.host().Initialize(session.gauge());
      Frame(session);
    } else {
      where = round + std::to_string(step) + ": an update";
      session.Begin(where);
      Frame(session);
    }
    // The loop tests running() only before the next step, so the findings of the step that stopped
    // the gauge are still collected here.
    session.Collect(where, findings);
  }
  session.End(round + "end: kill and unload", findings);
}

void LoadCycles(const StageSetting& setting, int cycles, StageFindings& findings) {
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const std::string where = "load " + std::to_string(cycle) + " of " + std::to_string(cycles);
    // Declared inside the loop, so each cycle has a new host and a new load, and the old one is
    // gone before the next begins.
    Session session(setting);
    if (!session.loaded()) {
      findings.Add(where, Check::kModuleFile, "the host could not load it again: " + session.error());
      return;
    }
    session.Begin(where);
    for (int i = 0; i < 3; ++i) Frame(session);
    const std::span<const MouseArea> active = session.gauge().active_areas();
    // Walks a copy, because each click runs module code that may change the active areas during
    // the loop. The click lands in the middle: x 10 with width 5 gives 12.
    for (const MouseArea& area : std::vector<MouseArea>(active.begin(), active.end())) {
      if (!session.running()) break;
      session.host().Click(session.gauge(), static_cast<int>(std::clamp<int64_t>(int64_t{area.x} + area.width / 2, INT32_MIN, INT32_MAX)),
                           static_cast<int>(std::clamp<int64_t>(int64_t{area.y} + area.height / 2, INT32_MIN, INT32_MAX)));
    }
    if (session.running()) Frame(session);
    session.Collect(where, findings);
    session.End(where + ": kill and unload", findings);
    // The first cycle with findings ends the stage, so its "load 3 of 12" shows how many loads it
    // took. Findings already present on entry would also stop it after one cycle.
    if (!findings.empty()) return;
  }
}

}  // namespace bench
