// How the cross-checks choose what runs a Windows target's programs, shown with stand-in
// loaders and emulators (small shell scripts) that behave as the real ones do on the kinds
// of machine there are: one whose kernel runs i386 programs, one that refuses them, one that
// hands them to an emulator that then spins.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/crosscheck/runner.h"

namespace {

namespace fs = std::filesystem;
using crosscheck::Outcome;
using crosscheck::Runner;

// What probe.exe prints and how it ends.
constexpr const char* kProbeRuns = "echo 'winhost probe: running'; exit 42";

void WriteScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

class RunnerChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("crosscheck_runner_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "probe.exe") << "MZ";
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    // The stand-in emulator, when a case has one, is the only qemu-i386 on the path, which
    // holds besides only the few programs a run uses.
    for (const char* tool : {"env", "timeout", "sleep", "sh"}) {
      for (const char* folder : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(folder) + tool)) {
          fs::create_symlink(std::string(folder) + tool, dir_ / "bin" / tool);
          break;
        }
      }
    }
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  crosscheck::ProbeSetup Setup(const std::string& target, const std::string& loader) {
    return {.target = target, .loader = loader, .loader_package = "wine32:i386",
            .probe = dir_ / "probe.exe", .environment = "WINEDEBUG=-all", .scratch = dir_,
            .wine_seconds = 2, .qemu_seconds = 2};
  }
  fs::path dir_;
  std::string saved_path_;
};

TEST_F(RunnerChoice, TriesWineThenWineUnderQemuAndSaysWhy) {
  // qemu-i386 on a machine like ours: it must be given the reserve and the no-exec setting,
  // or Wine fails as the real one does.
  const std::string qemu_checks =
      "[ \"$1 $2\" = '-R 0xc0000000' ] || { echo 'failed to map the shared user data' >&2; exit 1; }\n"
      "[ \"$WINELOADERNOEXEC\" = 1 ] || { echo 'could not exec the wine loader' >&2; exit 1; }\n";
  struct Case {
    const char* name;
    const char* target;
    const char* loader;  // the stand-in loader's body; null: not installed
    const char* qemu;    // the stand-in emulator's body; null: not installed
    Runner::Kind kind;
    const char* why_has;
    const char* package;
  };
  const Case cases[] = {
      {"the kernel runs the loader", "win32", kProbeRuns, nullptr, Runner::kWine,
       "the kernel runs the loader", ""},
      {"the kernel refuses it, qemu runs it", "win32",
       "echo 'Syntax error: \"(\" unexpected' >&2; exit 2", kProbeRuns, Runner::kWineUnderQemu,
       "Syntax error", ""},
      {"the loader spins under the kernel's emulator", "win32", "sleep 30", kProbeRuns,
       Runner::kWineUnderQemu, "did not finish within 2 s", ""},
      {"the kernel refuses it and there is no qemu", "win32", "exit 2", nullptr, Runner::kNone,
       "qemu-i386 is not installed", "qemu-user"},
      {"neither starts the probe", "win32", "exit 2", "echo 'wine: could not load kernel32.dll' >&2; exit 53",
       Runner::kNone, "could not load kernel32.dll", ""},
      {"a probe that ends wrongly is no success", "win32", "echo 'winhost probe: running'; exit 0",
       nullptr, Runner::kNone, "status 0", "qemu-user"},
      {"a probe killed in Wine's exit under qemu ran", "win32", "exit 2",
       "echo 'winhost probe: running'; kill -9 $$", Runner::kWineUnderQemu, "probe ran", ""},
      {"but not under Wine itself", "win32", "echo 'winhost probe: running'; kill -9 $$", nullptr,
       Runner::kNone, "status 137", "qemu-user"},
      {"a 64-bit loader is never emulated", "win64", "exit 2", kProbeRuns, Runner::kNone,
       "cannot start win64 programs", ""},
      {"no loader", "win32", nullptr, kProbeRuns, Runner::kNone, "not installed", "wine32:i386"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path loader = dir_ / "wine";
    const fs::path qemu = dir_ / "bin" / "qemu-i386";
    fs::remove(loader);
    fs::remove(qemu);
    if (c.loader != nullptr) WriteScript(loader, c.loader);
    if (c.qemu != nullptr) {
      // The emulator runs its program only when called as the runner must call it.
      WriteScript(qemu, qemu_checks + "[ \"$3\" = '" + loader.string() + "' ] || exit 99\n" + c.qemu);
    }
    std::string log;
    const Runner runner = crosscheck::ChooseRunner(Setup(c.target, loader.string()), &log);
    EXPECT_EQ(runner.kind, c.kind) << runner.why << "\n" << log;
    EXPECT_NE((runner.why + log).find(c.why_has), std::string::npos) << runner.why << "\n" << log;
    EXPECT_EQ(runner.package, c.package);
    if (runner.kind != Runner::kNone) {
      // A chosen runner starts the probe the way it was probed.
      const Outcome outcome = crosscheck::RunLimited(
          runner.environment, runner.command + " " + crosscheck::Quote((dir_ / "probe.exe").string()),
          runner.time_limit_seconds, dir_ / "out", dir_ / "err");
      EXPECT_EQ(outcome.out, "winhost probe: running\n") << outcome.err;
    }
  }
}

TEST_F(RunnerChoice, AHangIsStoppedAtTheLimitWithWhatItPrinted) {
  const Outcome outcome = crosscheck::RunLimited(
      "", "sh -c 'echo started; echo \"still starting\" >&2; sleep 30'", 1, dir_ / "out", dir_ / "err");
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.out, "started\n");
  EXPECT_EQ(outcome.err, "still starting\n");
  // A spinning program is stopped by the processor time it takes.
  const Outcome spinning = crosscheck::RunLimited("", "/bin/sh -c 'while :; do :; done'", 1, dir_ / "out",
                                                  dir_ / "err");
  EXPECT_TRUE(spinning.timed_out) << spinning.status;
  // Killed by someone else before the limit: no time-out.
  const Outcome killed = crosscheck::RunLimited("", "/bin/sh -c 'kill -9 $$'", 30, dir_ / "out", dir_ / "err");
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_FALSE(killed.timed_out);
}

TEST_F(RunnerChoice, TheChoiceIsKeptWhole) {
  Runner runner;
  runner.kind = Runner::kWineUnderQemu;
  runner.environment = "WINELOADERNOEXEC=1";
  runner.command = "'/usr/bin/qemu-i386' -R 0xc0000000 '/usr/lib/wine/wine'";
  runner.description = "Wine's 32-bit loader under /usr/bin/qemu-i386";
  runner.why = "the kernel does not run the loader itself (said:\nExec format error)";
  runner.time_limit_seconds = 480;
  ASSERT_TRUE(crosscheck::SaveRunner(dir_ / "win32.runner", runner));
  Runner read;
  ASSERT_TRUE(crosscheck::LoadRunner(dir_ / "win32.runner", &read));
  EXPECT_EQ(read.kind, runner.kind);
  EXPECT_EQ(read.environment, runner.environment);
  EXPECT_EQ(read.command, runner.command);
  EXPECT_EQ(read.description, runner.description);
  EXPECT_EQ(read.why, "the kernel does not run the loader itself (said: Exec format error)");
  EXPECT_EQ(read.time_limit_seconds, 480);
  EXPECT_FALSE(crosscheck::LoadRunner(dir_ / "missing.runner", &read));
}

TEST(CrossCheckTeardown, OnlyAWholeEqualRunUnderQemuThatFinishedIsForgiven) {
  const std::string finished = "winhost: finished\nwine client error:100: write: Bad file descriptor\n";
  struct Case {
    const char* name;
    Runner::Kind runner;
    int status;
    bool timed_out;
    std::string err;
    bool complete_and_equal;
    bool forgiven;
  };
  const Case cases[] = {
      {"the fault after the end under qemu", Runner::kWineUnderQemu, 128 + SIGSEGV, false, finished, true, true},
      {"the client error alone", Runner::kWineUnderQemu, 1, false, finished, true, true},
      {"the server's kill of a stalled exit", Runner::kWineUnderQemu, 128 + SIGKILL, false,
       "winhost: finished\n", true, true},
      {"native Wine gets no allowance", Runner::kWine, 128 + SIGSEGV, false, finished, true, false},
      {"a trace cut short or unequal", Runner::kWineUnderQemu, 128 + SIGSEGV, false, finished, false, false},
      {"winhost never finished", Runner::kWineUnderQemu, 128 + SIGSEGV, false,
       "wine client error:100: write: Bad file descriptor\n", true, false},
      {"a hang", Runner::kWineUnderQemu, 124, true, finished, true, false},
      {"winhost's own failure status", Runner::kWineUnderQemu, 3, false, "winhost: finished\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    outcome.status = c.status;
    outcome.timed_out = c.timed_out;
    outcome.err = c.err;
    EXPECT_EQ(crosscheck::TeardownFaultAfterFinish(c.runner, outcome, c.complete_and_equal), c.forgiven);
  }
}

}  // namespace
