// How this machine runs a Windows target's programs: Wine's own loader where the kernel runs
// it, else (32-bit programs on a kernel that refuses i386 binaries) Wine's 32-bit loader under
// qemu-i386 user-mode emulation. The choice is made by starting a real, tiny program of the
// target (probe.exe) under a time limit, never by asking a loader for its version: a loader
// handed by the kernel to an emulator answers `--version` and then spins on any program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace crosscheck {

struct Runner {
  enum Kind { kNone, kWine, kWineUnderQemu } kind = kNone;
  std::string environment;  // shell words VAR=value the runner needs, or ""
  std::string command;      // shell words that precede the program's path
  std::string description;  // "Wine's 32-bit loader under qemu-i386", ...
  std::string why;          // why it was chosen, or why nothing runs here
  std::string package;      // kNone: what to install, when something is missing
  int time_limit_seconds = 0;  // processor time (see RunLimited)
};

// What a program printed and how it ended, run under a time limit.
struct Outcome {
  int status = 0;           // the program's exit status; 128+N for signal N
  bool timed_out = false;   // stopped at the time limit
  std::string out, err;
};

// Runs `command` (a shell command line, output not redirected) with `environment` (shell
// words, VAR=value) under a limit of `seconds` of processor time and three times that of
// wall time; its output is written to `out` and `err` and read back.
Outcome RunLimited(const std::string& environment, const std::string& command, int seconds,
                   const std::filesystem::path& out, const std::filesystem::path& err);

// "N s of processor time or 3N s of wall time".
std::string LimitText(int seconds);

// The last `count` non-empty lines of `text`, each indented, for a report.
std::string Tail(const std::string& text, size_t count);

std::string Quote(const std::string& text);

// Under qemu-i386, Wine's process exit can fault after winhost has returned from main: a
// thread of Wine's own outlives the process's connection to the Wine server, prints
// "wine client error:...: write: Bad file descriptor", and qemu reports signal 11, or the
// server kills the process whose exit stalled (signal 9). The threads seen doing so are
// those of Wine's audio path, the same ones that fault as they start under qemu (see
// kNoSoundUnderQemu in crosscheck.cpp); runs without sound, which is every run under qemu
// now, have not shown it. Nothing of the module or of winhost runs by then. Such an end is
// accepted only under qemu, when the trace is whole and equal to the host's, and winhost
// wrote its last line ("winhost: finished", on stderr, after the last trace line) after
// unloading the module and closing its sound devices.
bool TeardownFaultAfterFinish(Runner::Kind runner, const Outcome& outcome, bool complete_and_equal);

struct ProbeSetup {
  std::string target;          // "win32" or "win64"
  std::string loader;          // Wine's loader for the target (may be missing)
  std::string loader_package;  // Debian package that brings it
  std::filesystem::path probe; // the target's probe.exe
  std::string environment;     // prefix, HOME and overrides, as shell words
  std::filesystem::path scratch;
  int wine_seconds = 120;  // Wine's own start-up takes a few seconds of processor time
  int qemu_seconds = 300;  // under qemu-i386 it takes 40-70 s
};

// Chooses the runner for `setup.target`, saying on `log` what it tried.
Runner ChooseRunner(const ProbeSetup& setup, std::string* log);

// The choice is kept in one small file per target, written by the prefix fixture and read by
// every test, so the probe runs once per test run.
bool SaveRunner(const std::filesystem::path& file, const Runner& runner);
bool LoadRunner(const std::filesystem::path& file, Runner* runner);

}  // namespace crosscheck
