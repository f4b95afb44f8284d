#include "tests/crosscheck/runner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <chrono>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crosscheck {

namespace {

// What probe.exe prints and how it ends (tools/winhost/probe.cpp).
constexpr int kProbeStatus = 42;
constexpr const char* kProbeLine = "winhost probe: running";
// coreutils' timeout ends with this status when the limit stopped the program.
constexpr int kTimeoutStatus = 124;
// The wall-clock limit of a run, per second of its processor-time limit: a shared machine
// may give a run a fraction of a core.
constexpr int kWallPerCpuSecond = 3;

// qemu-i386 keeps the top gigabyte of the guest's address space for Wine's shared user data
// (without -R Wine fails "to map the shared user data"), and Wine must not re-exec its loader
// through the kernel, which would refuse it again.
constexpr const char* kQemuReserve = "-R 0xc0000000";
constexpr const char* kQemuEnvironment = "WINELOADERNOEXEC=1";

bool ReadText(const fs::path& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

std::string FirstLine(const std::string& text) {
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) return line;
  }
  return "nothing";
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

bool IsTeardownStatus(int status);

// Starts the probe under `runner`; "" when it ran as it should, else what went wrong.
std::string Probe(const ProbeSetup& setup, const Runner& runner) {
  const fs::path out = setup.scratch / (setup.target + ".probe.out");
  const fs::path err = setup.scratch / (setup.target + ".probe.err");
  const Outcome outcome = RunLimited(setup.environment + " " + runner.environment,
                                     runner.command + " " +
                                     Quote(setup.probe.string()), runner.time_limit_seconds,
                                     out, err);
  if (outcome.timed_out) {
    return "the probe did not finish within " + LimitText(runner.time_limit_seconds) +
           "; it printed:\n" + Tail(outcome.out + outcome.err, 6);
  }
  const bool ran = outcome.out.find(kProbeLine) != std::string::npos;
  if (ran && outcome.status == kProbeStatus) return "";
  // Under qemu-i386 Wine's process exit may fault or be killed after the program ended (see
  // TeardownFaultAfterFinish); the probe ran all the same.
  if (ran && runner.kind == Runner::kWineUnderQemu && IsTeardownStatus(outcome.status)) return "";
  return "the probe ended with status " + std::to_string(outcome.status) + " and said: " +
         FirstLine(outcome.err.empty() ? outcome.out : outcome.err);
}

// How a process ends when Wine's exit goes wrong under qemu-i386: a fault (qemu reports the
// guest's signal 11 and ends with it) or the server's kill of a process whose exit stalled.
bool IsTeardownStatus(int status) { return status == 128 + SIGSEGV || status == 128 + SIGKILL; }

}  // namespace

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Tail(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "    (nothing)\n";
  std::string tail;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += "    " + lines[i] + "\n";
  }
  return tail;
}

Outcome RunLimited(const std::string& environment, const std::string& command, int seconds,
                   const fs::path& out, const fs::path& err) {
  // A program that spins is stopped by the processor time it takes, whatever share of a
  // busy machine it gets; one that waits forever by the wall clock, at a multiple of that.
  // The group is killed ten seconds after the polite signal, so a wedged emulator cannot
  // outlive the limit.
  const int wall = kWallPerCpuSecond * seconds;
  const std::string line = "ulimit -S -t " + std::to_string(seconds) + "; env " + environment +
                           " timeout --kill-after=10 " + std::to_string(wall) + " " + command +
                           " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  const auto start = std::chrono::steady_clock::now();
  const int raw = std::system(line.c_str());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Outcome outcome;
  outcome.status = raw == -1 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  // A program killed by someone else (Wine's server ends a process whose exit stalls) ends
  // 128+9 as well; only the limit having passed makes it the limit's.
  outcome.timed_out = outcome.status == kTimeoutStatus || outcome.status == 128 + SIGXCPU ||
                      (outcome.status == 128 + SIGKILL && elapsed >= std::chrono::seconds(wall));
  ReadText(out, &outcome.out);
  ReadText(err, &outcome.err);
  return outcome;
}

std::string LimitText(int seconds) {
  return std::to_string(seconds) + " s of processor time or " +
         std::to_string(kWallPerCpuSecond * seconds) + " s of wall time";
}

Runner ChooseRunner(const ProbeSetup& setup, std::string* log) {
  Runner none;
  const bool loader_present = !setup.loader.empty() && !setup.loader.ends_with("NOTFOUND") &&
                              fs::exists(setup.loader);
  if (!loader_present) {
    none.why = "the " + setup.target + " Wine loader is not installed";
    none.package = setup.loader_package;
    return none;
  }
  if (!fs::exists(setup.probe)) {
    none.why = setup.probe.string() + " is missing; build it with `cmake --preset " +
               setup.target + " && cmake --build --preset " + setup.target + "`";
    return none;
  }
  Runner wine;
  wine.kind = Runner::kWine;
  wine.command = Quote(setup.loader);
  wine.description = "Wine (" + setup.loader + ")";
  wine.time_limit_seconds = setup.wine_seconds;
  const std::string wine_failure = Probe(setup, wine);
  if (wine_failure.empty()) {
    wine.why = "the kernel runs the loader and the probe ran under it";
    return wine;
  }
  *log += setup.target + ": " + setup.loader + " cannot start programs here: " + wine_failure + "\n";
  if (setup.target != "win32") {
    none.why = setup.loader + " cannot start " + setup.target + " programs here: " + wine_failure;
    return none;
  }
  const std::string qemu = FindOnPath("qemu-i386");
  if (qemu.empty()) {
    none.why = "this machine cannot run 32-bit programs (" + wine_failure +
               ") and qemu-i386 is not installed";
    none.package = "qemu-user";
    return none;
  }
  Runner emulated;
  emulated.kind = Runner::kWineUnderQemu;
  emulated.environment = kQemuEnvironment;
  emulated.command = Quote(qemu) + " " + kQemuReserve + " " + Quote(setup.loader);
  emulated.description = "Wine's 32-bit loader under " + qemu;
  emulated.time_limit_seconds = setup.qemu_seconds;
  const std::string emulated_failure = Probe(setup, emulated);
  if (emulated_failure.empty()) {
    emulated.why = "the kernel does not run the loader itself (" + wine_failure.substr(0, 200) +
                   "), and the probe ran under qemu-i386";
    return emulated;
  }
  none.why = "neither Wine (" + wine_failure + ") nor Wine under qemu-i386 (" + emulated_failure +
             ") starts a 32-bit program here";
  return none;
}

bool TeardownFaultAfterFinish(Runner::Kind runner, const Outcome& outcome, bool complete_and_equal) {
  if (runner != Runner::kWineUnderQemu || !complete_and_equal || outcome.timed_out) return false;
  if (outcome.err.find("winhost: finished") == std::string::npos) return false;
  const bool client_error = outcome.err.find("wine client error:") != std::string::npos;
  return IsTeardownStatus(outcome.status) || client_error;
}

bool SaveRunner(const fs::path& file, const Runner& runner) {
  const fs::path temporary = file.string() + ".new";
  {
    std::ofstream stream(temporary, std::ios::binary);
    // One field a line; the free-text fields last, with newlines flattened.
    auto flat = [](std::string text) {
      for (char& c : text) c = c == '\n' ? ' ' : c;
      return text;
    };
    stream << static_cast<int>(runner.kind) << "\n" << runner.time_limit_seconds << "\n"
           << runner.environment << "\n" << runner.command << "\n" << flat(runner.description) << "\n" << runner.package
           << "\n" << flat(runner.why) << "\n";
    if (!stream) return false;
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  return !error;
}

bool LoadRunner(const fs::path& file, Runner* runner) {
  std::string text;
  if (!ReadText(file, &text)) return false;
  std::istringstream stream(text);
  std::string kind, limit;
  if (!std::getline(stream, kind) || !std::getline(stream, limit) ||
      !std::getline(stream, runner->environment) || !std::getline(stream, runner->command) || !std::getline(stream, runner->description) ||
      !std::getline(stream, runner->package) || !std::getline(stream, runner->why)) {
    return false;
  }
  runner->kind = kind == "1" ? Runner::kWine : kind == "2" ? Runner::kWineUnderQemu : Runner::kNone;
  runner->time_limit_seconds = std::atoi(limit.c_str());
  return true;
}

}  // namespace crosscheck
