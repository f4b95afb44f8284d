// crosscheck: runs one gauge's cross-check script through the native panel host and through
// a Windows build of the module under Wine (tools/winhost), and compares the two traces line
// by line.
//
//   crosscheck prefix                               create the shared Wine prefix once
//   crosscheck run TARGET NAME SCRIPT [no-sound]    cross-check gauge NAME built for TARGET,
//                                                   with the script made from its description
//                                                   and then its hand-written SCRIPT ("-": none)
//   crosscheck scenario TARGET FOLDER               every gauge's script of a scenario, from
//                                                   `panelbench run SCENARIO --crosscheck FOLDER`
//
// TARGET is win64 (dist/win64, run by wine64) or win32 (dist/win32, the deliverables, run
// by Wine's 32-bit loader, under qemu-i386 where the kernel refuses i386 programs; see
// runner.h). Both run in the one 64-bit prefix, which runs 32-bit programs the way 64-bit
// Windows does; each target has its own winhost.exe and probe.exe in dist/TARGET-tools.
// `prefix` also chooses each target's runner, once, and says which and why.
//
// "no-sound" runs both sides without a sound device: Wine with its audio drivers turned off,
// the native host with device creation failing. Otherwise Wine plays into ALSA's null device
// and the native host into its software device.
//
// Exit status: 0 when the traces agree, 1 when they differ or a side fails (a module Wine
// refuses, a winhost that crashes or hangs, a trace cut short), 77 (skipped) when what the
// target needs is not installed or built: the skip names the package or the build.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/crosscheck_scripts.h"
#include "bench/host_types.h"
#include "tests/crosscheck/runner.h"
#include "tools/winhost/trace.h"

namespace fs = std::filesystem;
using namespace bench;
using crosscheck::Outcome;
using crosscheck::ProbeSetup;
using crosscheck::Quote;
using crosscheck::Runner;
using crosscheck::Tail;
using crosscheck::TeardownFaultAfterFinish;
using crosscheck::ChooseRunner;
using crosscheck::LoadRunner;
using crosscheck::RunLimited;
using crosscheck::SaveRunner;

namespace {

constexpr int kSkipped = 77;
constexpr int kFailed = 1;

const fs::path kWorkDir = CROSSCHECK_WORK_DIR;
const fs::path kPrefix = kWorkDir / "wineprefix";
// A prefix that runs 32-bit programs has their system folder.
const fs::path kPrefix32Marker = kPrefix / "drive_c" / "windows" / "syswow64" / "kernel32.dll";

// A Windows target: the loader that runs its programs and where its build is staged.
struct Target {
  std::string name;
  std::string loader;      // full path; empty or "...NOTFOUND" when configure found none
  std::string package;     // what to install when the loader is missing
  fs::path module_dir;
  fs::path winhost;
  fs::path probe() const { return winhost.parent_path() / "probe.exe"; }
};

const Target kTargets[] = {
    {.name = "win64", .loader = CROSSCHECK_WINE64, .package = "wine64",
     .module_dir = CROSSCHECK_WIN64_DIR, .winhost = CROSSCHECK_WIN64_WINHOST},
    {.name = "win32", .loader = CROSSCHECK_WINE32, .package = "wine32:i386",
     .module_dir = CROSSCHECK_WIN32_DIR, .winhost = CROSSCHECK_WIN32_WINHOST},
};

const Target* FindTarget(const std::string& name) {
  for (const Target& target : kTargets) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

bool LoaderPresent(const std::string& loader) {
  return !loader.empty() && !loader.ends_with("NOTFOUND") && fs::exists(loader);
}
// ALSA's configuration for the Wine runs lives in this HOME: the null device, so DirectSound
// has a device on machines without a sound card and plays nothing aloud on machines with one.
const fs::path kHome = kWorkDir / "home";

std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

bool ReadText(const fs::path& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream file(path);
  for (const auto& line : lines) file << line << '\n';
}

// The environment every Wine run gets, as shell words. Gecko and Mono are never needed; the
// PulseAudio driver is kept out so that the sound device is always ALSA's null device, or
// none at all.
std::string WineEnvironment(bool sound) {
  const std::string overrides =
      sound ? "mscoree,mshtml,winepulse.drv=" : "mscoree,mshtml,winepulse.drv,winealsa.drv=";
  return "WINEPREFIX=" + Quote(kPrefix.string()) + " WINEDEBUG=-all WINEARCH=win64" +
         " WINEDLLOVERRIDES=" + Quote(overrides) + " HOME=" + Quote(kHome.string());
}

// Writes `content` to `path` unless it already holds exactly that. A new content goes to a
// temporary file first and is renamed over the old one, so a reader never sees it half made.
void WriteIfChanged(const fs::path& path, const std::string& content) {
  std::string present;
  if (ReadText(path, &present) && present == content) return;
  const fs::path temporary = path.string() + ".new";
  std::ofstream(temporary, std::ios::binary) << content;
  fs::rename(temporary, path);
}

// The stamp Wine keeps in a prefix, and the one the installed Wine expects there: the
// modification time of its wine.inf, in seconds. A prefix whose stamp differs is brought up
// to date by the first Wine program to start in it.
std::string PrefixStamp() {
  std::string stamp;
  ReadText(kPrefix / ".update-timestamp", &stamp);
  while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
  return stamp;
}

std::string InstalledStamp() {
  const fs::path inf = fs::path(CROSSCHECK_WINE64).parent_path().parent_path().parent_path() /
                       "share" / "wine" / "wine.inf";
  struct stat info {};
  if (::stat(inf.c_str(), &info) != 0) return "";
  return std::to_string(static_cast<long long>(info.st_mtime));
}

int RunWineboot(const std::string& mode) {
  const Target& win64 = *FindTarget("win64");
  const fs::path out = kWorkDir / "wineboot.out", err = kWorkDir / "wineboot.err";
  constexpr int kWinebootSeconds = 240;
  const Outcome boot = RunLimited(WineEnvironment(true), Quote(win64.loader) + " wineboot " + mode,
                                  kWinebootSeconds, out, err);
  int status = boot.status;
  // The server writes the registry out when it ends; wait for that.
  const fs::path server = fs::path(win64.loader).parent_path() / "wineserver";
  if (status == 0 && fs::exists(server)) {
    status = RunLimited(WineEnvironment(true), Quote(server.string()) + " -w", kWinebootSeconds,
                        kWorkDir / "wineserver.out", kWorkDir / "wineserver.err").status;
  }
  if (status != 0 || !fs::exists(kPrefix / "system.reg")) {
    std::cout << "wineboot " << mode << " failed on the prefix " << kPrefix << " (status "
              << status << (boot.timed_out ? ", stopped at the time limit" : "") << "):\n"
              << Tail(boot.out + boot.err, 20);
    return kFailed;
  }
  return 0;
}

// Wine's 32-bit system files, which wineboot copies into the prefix's syswow64 by running a
// 32-bit program. Where the kernel refuses i386 programs that program never runs and the
// folder stays empty, so the copy is made here instead: the same files, as they are.
const fs::path k32BitWindowsFiles[] = {"/usr/lib/i386-linux-gnu/wine/i386-windows",
                                       "/usr/lib/wine/i386-windows", "/usr/lib32/wine/i386-windows"};

// The one COM class a 32-bit gauge needs that wineboot's 32-bit half would have registered:
// DirectSound finds the audio devices through the device enumerator, and without the class
// in the 32-bit view of the registry DirectSoundCreate answers E_INVALIDARG. The 64-bit reg
// program writes that view (/reg:32), so no 32-bit program needs to start.
int RegisterThe32BitDeviceEnumerator() {
  const Target& win64 = *FindTarget("win64");
  const std::string key =
      "HKLM\\Software\\Classes\\CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32";
  const std::string values[] = {"/ve /t REG_SZ /d 'C:\\windows\\system32\\mmdevapi.dll'",
                                "/v ThreadingModel /t REG_SZ /d Both"};
  for (const std::string& value : values) {
    constexpr int kRegSeconds = 120;
    const Outcome outcome = RunLimited(WineEnvironment(true), Quote(win64.loader) + " reg add " +
                                                                  Quote(key) + " " + value + " /f /reg:32",
                                       kRegSeconds, kWorkDir / "reg.out", kWorkDir / "reg.err");
    if (outcome.status != 0) {
      std::cout << "cannot register the 32-bit audio device enumerator in the prefix (status "
                << outcome.status << "):\n" << Tail(outcome.out + outcome.err, 10);
      return kFailed;
    }
  }
  return 0;
}

int AddThe32BitSystemFolder() {
  const fs::path syswow64 = kPrefix32Marker.parent_path();
  for (const fs::path& source : k32BitWindowsFiles) {
    if (!fs::exists(source / "kernel32.dll")) continue;
    std::error_code error;
    fs::create_directories(syswow64, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
      // Import libraries are for building, not running.
      if (!entry.is_regular_file() || entry.path().extension() == ".a") continue;
      fs::copy_file(entry.path(), syswow64 / entry.path().filename(),
                    fs::copy_options::skip_existing, error);
      if (error) break;
    }
    if (error) {
      std::cout << "cannot copy Wine's 32-bit system files from " << source << " into " << syswow64
                << ": " << error.message() << "\n";
      return kFailed;
    }
    std::cout << "copied Wine's 32-bit system files from " << source << " into " << syswow64
              << " (wineboot could not run its 32-bit half here)\n";
    return RegisterThe32BitDeviceEnumerator();
  }
  std::cout << "SKIP: Wine's 32-bit system files were not found (in " << k32BitWindowsFiles[0]
            << "); install the Debian package wine32:i386\n";
  return kSkipped;
}

fs::path RunnerFile(const Target& target) { return kWorkDir / (target.name + ".runner"); }

// Probes how `target`'s programs run here, keeps the answer for the tests and says it once.
Runner ChooseAndKeepRunner(const Target& target, std::string* said) {
  const ProbeSetup setup{.target = target.name, .loader = target.loader,
                         .loader_package = target.package, .probe = target.probe(),
                         .environment = WineEnvironment(true), .scratch = kWorkDir};
  std::string log;
  const Runner runner = ChooseRunner(setup, &log);
  *said += log;
  if (runner.kind == Runner::kNone) {
    *said += target.name + " programs cannot run here: " + runner.why +
             (runner.package.empty() ? "" : " (install the Debian package " + runner.package + ")") +
             "\n";
  } else {
    *said += target.name + " programs run under " + runner.description + ": " + runner.why + "\n";
  }
  SaveRunner(RunnerFile(target), runner);
  return runner;
}

// Makes the shared prefix ready for every target whose loader is installed, so that no
// cross-check, running in parallel with the others under its own time limit, has to make or
// update it: a missing prefix is made; one without the 32-bit system folder (made before
// the 32-bit loader was installed, which wineboot cannot add later) is made again; one whose
// stamp is stale is updated here, once, rather than by whichever test starts Wine first.
// Then each target's runner is chosen, the two probes side by side.
int PreparePrefix() {
  const Target& win64 = *FindTarget("win64");
  const Target& win32 = *FindTarget("win32");
  for (const Target& target : kTargets) fs::remove(RunnerFile(target));
  if (!LoaderPresent(win64.loader)) {
    std::cout << "SKIP: the win64 Wine loader, which makes the prefix, is not installed (install "
                 "the Debian package " << win64.package << ")\n";
    return kSkipped;
  }
  fs::create_directories(kHome);
  WriteIfChanged(kHome / ".asoundrc", "pcm.!default { type null }\nctl.!default { type null }\n");
  if (!fs::exists(kPrefix / "system.reg")) {
    if (int status = RunWineboot("--init"); status != 0) return status;
    std::cout << "created the Wine prefix " << kPrefix << "\n";
  } else if (const std::string installed = InstalledStamp();
             !installed.empty() && PrefixStamp() != installed) {
    std::cout << "updating the Wine prefix " << kPrefix << " for the installed Wine\n";
    if (int status = RunWineboot("--update"); status != 0) return status;
  } else {
    std::cout << "the Wine prefix " << kPrefix << " is ready\n";
  }
  if (LoaderPresent(win32.loader) && !fs::exists(kPrefix32Marker)) {
    // Without them only the 32-bit tests are lost, and their probe says why.
    if (AddThe32BitSystemFolder() == kFailed) return kFailed;
  }
  std::string said64, said32;
  std::thread probe32([&] { ChooseAndKeepRunner(win32, &said32); });
  ChooseAndKeepRunner(win64, &said64);
  probe32.join();
  std::cout << said64 << said32;
  return 0;
}

// ---- the host's side, native or emulated

// What the trace shows of an element's record, from the host's model, so that the one
// formatter serves both back ends whatever the module's layout.
IconElement RecordAsRead(const ElementState& element) {
  IconElement record{};
  record.header.kind = element.kind();
  record.header.image_flags = element.image_flags();
  record.state_count = element.state_count;
  return record;
}

// Runs a script through the panel host: a native module, or a 32-bit one on the emulated
// back end.
class HostRun {
 public:
  HostRun(const fs::path& module, bool sound) {
    if (!sound) host_.sound().faults.create_device = true;
    std::string error;
    gauge_ = host_.Load(module, &error);
    if (gauge_ == nullptr) error_ = "the host rejected " + module.string() + ": " + error;
  }

  const std::string& error() const { return error_; }

  std::vector<std::string> Run(const std::vector<crosscheck::Step>& steps) {
    Say("load " + gauge_->name());
    host_.Install(*gauge_);
    Say("install elements=" + std::to_string(gauge_->elements().size()));
    host_.Initialize(*gauge_);
    Say("initialize");
    int round = 0;
    for (const crosscheck::Step& step : steps) {
      switch (step.kind) {
        case crosscheck::Step::kSet:
          host_.SetVariable(step.token, step.value);
          Say(crosscheck::SetLine(step));
          break;
        case crosscheck::Step::kClick: {
          const ClickResult result = host_.Click(*gauge_, step.x, step.y);
          Say(crosscheck::ClickLine(step, result.hit, result.child, result.called_handler,
                                    result.key_event));
          break;
        }
        case crosscheck::Step::kUpdate:
          for (int i = 0; i < step.count; ++i) {
            host_.Step();
            lines_.push_back("update " + std::to_string(++round));
            const auto& elements = gauge_->elements();
            for (size_t e = 1; e < elements.size(); ++e) {
              const ElementState& element = elements[e];
              lines_.push_back(crosscheck::ElementLine(
                  e, RecordAsRead(element).header, element.value,
                  element.kind() == kString ? element.text() : nullptr));
            }
            Flush();
          }
          break;
      }
    }
    host_.Kill(*gauge_);
    Say("kill");
    for (const Violation& violation : host_.violations()) {
      std::cout << "note: the host saw a contract breach by " << gauge_->name() << ": "
                << violation.what << "\n";
    }
    return lines_;
  }

 private:
  void Flush() {
    const auto& keys = host_.key_events();
    for (; keys_seen_ < keys.size(); ++keys_seen_) {
      lines_.push_back(crosscheck::KeyLine(keys[keys_seen_].event, keys[keys_seen_].value));
    }
    const auto& plays = host_.sound().plays();
    for (; plays_seen_ < plays.size(); ++plays_seen_) {
      const PlayRecord& play = plays[plays_seen_];
      lines_.push_back(crosscheck::PlayLine(std::string(play.clip), play.flags, play.result));
    }
  }
  void Say(const std::string& line) {
    lines_.push_back(line);
    Flush();
  }

  PanelHost host_;
  GaugeInstance* gauge_ = nullptr;
  std::string error_;
  std::vector<std::string> lines_;
  size_t keys_seen_ = 0;
  size_t plays_seen_ = 0;
};

// ---- the comparison

int Compare(const std::vector<std::string>& native, const std::vector<std::string>& windows,
            const fs::path& native_file, const fs::path& windows_file) {
  const long difference = crosscheck::FirstDifference(native, windows);
  if (difference < 0) {
    std::cout << "the traces agree: " << native.size() << " lines\n";
    return 0;
  }
  const size_t at = static_cast<size_t>(difference);
  std::cout << "the traces differ first at line " << at + 1 << " (native " << native_file
            << ", Windows " << windows_file << ")\n";
  const size_t from = at >= 4 ? at - 4 : 0;
  for (size_t i = from; i < at; ++i) std::cout << "    " << native[i] << "\n";
  std::cout << "native:  " << (at < native.size() ? native[at] : "(end of trace)") << "\n";
  std::cout << "Windows: " << (at < windows.size() ? windows[at] : "(end of trace)") << "\n";
  return kFailed;
}

// Wine's DirectSound does not survive qemu-i386 (7.2) here. DirectSoundCreate answers S_OK;
// then a thread it has just started (the ALSA driver's "winealsa_timer" or the
// "wine_dsound_mixer") goes wrong in its first steps, in Wine's Unix-side code: it jumps to
// a garbage address (0x6b736174, text) or stops at a breakpoint inside ntdll, qemu hands
// Wine the fault as a SIGSEGV without a trap number ("segv_handler Got unexpected trap -1"),
// Wine's handler faults again on its signal stack, and qemu ends the process with signal 11
// ("uncaught target signal 11"), or the process hangs. The guest core qemu wrote of one such
// run shows the timer thread faulting inside Wine's Unix-side ntdll while the main thread sat
// in clone(), starting the mixer thread, which points at qemu's thread creation racing a
// running thread rather than at Wine or our code. It happens with the run held to one
// processor too (taskset) and with qemu's -strace logging to /dev/null, so it is not a
// matter of parallel load. Of 18 runs of the checklist's script with sound, 4 wrote the whole
// trace (equal to the native host's with sound, its 190 plays included); runs without sound,
// which start neither thread, have not failed. Under qemu the gauges therefore run without a
// sound device on both sides; Wine's DirectSound is cross-checked where Wine runs natively
// (the win64 tests, and the win32 ones on machines that run i386 programs).
constexpr const char* kNoSoundUnderQemu =
    "Wine's DirectSound crashes under qemu-i386 (a thread of Wine's audio path faults as it "
    "starts)";

// How often a run with sound is tried when Wine opens no sound device.
constexpr int kDeviceAttempts = 3;

// The runner the prefix fixture chose for `target`; chosen here when the fixture did not run.
bool FindRunner(const Target& target, Runner* runner) {
  if (LoadRunner(RunnerFile(target), runner)) return true;
  if (PreparePrefix() == kFailed) return false;
  return LoadRunner(RunnerFile(target), runner);
}

std::string LastLine(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string("(none)") : "\"" + lines.back() + "\"";
}

// Wine processes that open the audio device take turns: now and then the device refuses a
// second one. The turn is a lock on a file in the work folder, taken only by a run that
// opens the device, so that runs without sound (every run under qemu-i386) go side by side.
// Its descriptor is closed on exec, so neither Wine nor its server can keep it.
class AudioTurn {
 public:
  explicit AudioTurn(bool sound) {
    if (!sound) return;
    descriptor_ = ::open((kWorkDir / "audio.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (descriptor_ >= 0) ::flock(descriptor_, LOCK_EX);
  }
  ~AudioTurn() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  AudioTurn(const AudioTurn&) = delete;
  AudioTurn& operator=(const AudioTurn&) = delete;

 private:
  int descriptor_ = -1;
};

// Runs winhost under the runner. With sound, Wine's audio device is part of the machine, not
// of the module: now and then it refuses to open while other Wine processes start, and now
// and then Wine does not get winhost started at all. Such a run is tried again; a device
// that never opens, or a winhost that never starts, still shows up as a failure.
Outcome RunWinhost(const Runner& runner, const std::string& command, bool sound, int seconds,
                   const fs::path& out, const fs::path& err) {
  const AudioTurn turn(sound);
  Outcome outcome;
  for (int attempt = 1; attempt <= kDeviceAttempts; ++attempt) {
    outcome = RunLimited(WineEnvironment(sound) + " " + runner.environment, command, seconds, out, err);
    // winhost says what DirectSoundCreate answered every time; a failure is negative.
    const bool no_device =
        outcome.err.find("winhost: DirectSoundCreate answered 0x8") != std::string::npos;
    // Wine itself failing to start winhost (it wrote nothing, not even its own errors) says
    // nothing about the module either.
    const bool never_started = outcome.status != 0 && !outcome.timed_out && outcome.out.empty() &&
                               outcome.err.find("winhost:") == std::string::npos;
    if (!((sound && no_device) || never_started) || attempt == kDeviceAttempts) break;
    std::cout << (never_started ? "Wine did not start winhost" : "Wine opened no sound device")
              << " on attempt " << attempt << " under " << runner.description << "; trying again\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return outcome;
}

// The script of a gauge: the one made from its description, with its hand-written one, if
// it has any (`hand_written` empty when not), after it. Written into `script`.
bool WriteScript(const std::string& name, const fs::path& hand_written, const fs::path& script) {
  bench::PanelHost host;
  std::string error;
  bench::GaugeInstance* gauge = host.Load(fs::path(GAUGE_MODULE_DIR) / (name + ".so"), &error);
  if (gauge == nullptr) {
    std::cout << "FAILED: " << name << ": " << error << "\n";
    return false;
  }
  host.StartAll();
  host.Step();
  std::string text = bench::DescribedScript(name, gauge->description());
  host.KillAll();
  if (!hand_written.empty()) {
    std::string own;
    if (!ReadText(hand_written, &own)) {
      std::cout << "FAILED: cannot read " << hand_written << "\n";
      return false;
    }
    text += "\n# " + hand_written.filename().string() + "\n" + own;
  }
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int Run(const Target& target, const std::string& name, const fs::path& hand_written, bool sound) {
  const fs::path windows_module = target.module_dir / (name + ".gau");
  const fs::path& winhost = target.winhost;
  if (!fs::exists(windows_module) || !fs::exists(winhost)) {
    std::cout << "SKIP: " << (fs::exists(winhost) ? windows_module : winhost)
              << " is missing; build it with `cmake --preset " << target.name
              << " && cmake --build --preset " << target.name << "`\n";
    return kSkipped;
  }
  Runner runner;
  if (!FindRunner(target, &runner)) return kFailed;
  if (runner.kind == Runner::kNone) {
    std::cout << "SKIP: " << target.name << " programs cannot run here: " << runner.why
              << (runner.package.empty() ? "" : " (install the Debian package " + runner.package + ")")
              << "\n";
    return kSkipped;
  }

  if (sound && runner.kind == Runner::kWineUnderQemu) {
    std::cout << "no sound device on either side: " << kNoSoundUnderQemu << "\n";
    sound = false;
  }
  // Each target keeps its files in its own folder: the tests of both run in parallel.
  const fs::path files = kWorkDir / target.name;
  fs::create_directories(files);
  const std::string stem = name + (sound ? "" : "_no_sound_device");
  const fs::path script = files / (stem + ".script");
  if (!WriteScript(name, hand_written, script)) return kFailed;
  std::string text, error;
  std::vector<crosscheck::Step> steps;
  if (!ReadText(script, &text) || !crosscheck::ParseScript(text, &steps, &error)) {
    std::cout << script << ": " << (error.empty() ? "cannot read it" : error) << "\n";
    return kFailed;
  }

  HostRun native_run(fs::path(GAUGE_MODULE_DIR) / (name + ".so"), sound);
  if (!native_run.error().empty()) {
    std::cout << native_run.error() << "\n";
    return kFailed;
  }
  const std::vector<std::string> native = native_run.Run(steps);

  const fs::path out = files / (stem + ".windows.trace");
  const fs::path err = files / (stem + ".windows.err");
  const fs::path native_file = files / (stem + ".native.trace");
  WriteLines(native_file, native);
  const std::string command = runner.command + " " + Quote(winhost.string()) + " " +
                              Quote(WindowsPath(windows_module)) + " " +
                              Quote(WindowsPath(script));
  // Said before Wine starts, so that a run cut off by the time limit shows how far it got.
  std::cout << "native trace: " << native.size() << " lines; running "
            << winhost.filename().string() << " under " << runner.description << " (at most "
            << crosscheck::LimitText(runner.time_limit_seconds) << ")" << std::endl;
  const Outcome outcome = RunWinhost(runner, command, sound, runner.time_limit_seconds, out, err);
  // Wine's own start-up chatter (ALSA, fixme lines) is noise; winhost's lines are not.
  for (const std::string& line : Lines(outcome.err)) {
    if (line.starts_with("winhost:")) std::cout << "  " << line << "\n";
  }
  const std::vector<std::string> windows = Lines(outcome.out);
  const bool equal = crosscheck::FirstDifference(native, windows) < 0;
  if (outcome.timed_out) {
    std::cout << "FAILED: " << name << " under " << runner.description << " was stopped after "
              << crosscheck::LimitText(runner.time_limit_seconds) << ", having written " << windows.size()
              << " of the native trace's " << native.size() << " lines; last trace line "
              << LastLine(windows) << "; the end of what it printed:\n"
              << Tail(outcome.err, 12);
    return kFailed;
  }
  if (outcome.status != 0) {
    if (TeardownFaultAfterFinish(runner.kind, outcome, equal)) {
      std::cout << "note: after the last trace line " << LastLine(windows)
                << " and winhost's \"finished\", Wine's process exit under qemu-i386 ended with "
                   "status " << outcome.status << " (a Wine thread outliving its server connection;"
                   " see TeardownFaultAfterFinish); the traces agree: " << native.size()
              << " lines\n";
      return 0;
    }
    std::cout << "FAILED: " << name << " under " << runner.description << " ended with status "
              << outcome.status << " after writing " << windows.size() << " of the native trace's "
              << native.size() << " lines (" << (equal ? "all agreeing" : "not agreeing")
              << "); last trace line " << LastLine(windows) << "; the end of its errors:\n"
              << Tail(outcome.err, 20);
    return kFailed;
  }
  return Compare(native, windows, native_file, out);
}

// ---- a scenario's scripts

// The traces of a batch run of winhost, one per "== MODULE" line, in order.
std::vector<std::vector<std::string>> SplitBatch(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> traces;
  for (const std::string& line : lines) {
    if (line.starts_with("== ")) {
      traces.emplace_back();
    } else if (!traces.empty()) {
      traces.back().push_back(line);
    }
  }
  return traces;
}

// Every DIR/NAME.script, as `panelbench run SCENARIO --crosscheck DIR` writes them, through
// the native module and, for win32, the shipped module on the emulated back end, then all of
// them in one winhost run under the target's runner (one Wine start-up for the lot). Each
// gauge's traces must agree.
int RunScenario(const Target& target, const fs::path& folder) {
  std::vector<fs::path> scripts;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".script") scripts.push_back(entry.path());
  }
  std::sort(scripts.begin(), scripts.end());
  if (scripts.empty()) {
    std::cout << "FAILED: no cross-check scripts in " << folder
              << (error ? " (" + error.message() + ")" : std::string()) << "\n";
    return kFailed;
  }
  if (!fs::exists(target.winhost)) {
    std::cout << "SKIP: " << target.winhost << " is missing; build it with `cmake --preset "
              << target.name << " && cmake --build --preset " << target.name << "`\n";
    return kSkipped;
  }
  Runner runner;
  if (!FindRunner(target, &runner)) return kFailed;
  if (runner.kind == Runner::kNone) {
    std::cout << "SKIP: " << target.name << " programs cannot run here: " << runner.why
              << (runner.package.empty() ? "" : " (install the Debian package " + runner.package + ")")
              << "\n";
    return kSkipped;
  }

  const fs::path files = kWorkDir / (target.name + "-" + folder.filename().string());
  fs::create_directories(files);
  const bool sound = runner.kind != Runner::kWineUnderQemu;
  if (!sound) std::cout << "no sound device on either side: " << kNoSoundUnderQemu << "\n";
  struct Gauge {
    std::string name;
    std::vector<std::string> native;
  };
  std::vector<Gauge> gauges;
  std::string command = runner.command + " " + Quote(target.winhost.string());
  int status = 0;
  for (const fs::path& script : scripts) {
    const std::string name = script.stem().string();
    std::string text, parse_error;
    std::vector<crosscheck::Step> steps;
    if (!ReadText(script, &text) || !crosscheck::ParseScript(text, &steps, &parse_error)) {
      std::cout << "FAILED: " << script << ": " << (parse_error.empty() ? "cannot read it" : parse_error)
                << "\n";
      return kFailed;
    }
    const fs::path windows_module = target.module_dir / (name + ".gau");
    if (!fs::exists(windows_module)) {
      std::cout << "SKIP: " << windows_module << " is missing; build it with `cmake --preset "
                << target.name << " && cmake --build --preset " << target.name << "`\n";
      return kSkipped;
    }
    HostRun native_run(fs::path(GAUGE_MODULE_DIR) / (name + ".so"), sound);
    if (!native_run.error().empty()) {
      std::cout << "FAILED: " << native_run.error() << "\n";
      return kFailed;
    }
    Gauge gauge{.name = name, .native = native_run.Run(steps)};
    WriteLines(files / (name + ".native.trace"), gauge.native);
    if (target.name == "win32") {
      // The emulated back end runs the very module Wine runs.
      HostRun emulated_run(windows_module, sound);
      if (!emulated_run.error().empty()) {
        std::cout << "FAILED: " << emulated_run.error() << "\n";
        return kFailed;
      }
      const std::vector<std::string> emulated = emulated_run.Run(steps);
      WriteLines(files / (name + ".emulated.trace"), emulated);
      std::cout << name << ", emulated back end: ";
      if (Compare(gauge.native, emulated, files / (name + ".native.trace"),
                  files / (name + ".emulated.trace")) != 0) {
        status = kFailed;
      }
    }
    command += " " + Quote(WindowsPath(windows_module)) + " " + Quote(WindowsPath(script));
    gauges.push_back(std::move(gauge));
  }

  // One start-up for every gauge; the limit grows with what the run does.
  const int seconds = runner.time_limit_seconds + 60 * static_cast<int>(gauges.size());
  std::cout << "running " << gauges.size() << " scripts in one winhost under " << runner.description
            << " (at most " << crosscheck::LimitText(seconds) << ")" << std::endl;
  const fs::path out = files / "windows.out", err = files / "windows.err";
  const Outcome outcome = RunWinhost(runner, command, sound, seconds, out, err);
  for (const std::string& line : Lines(outcome.err)) {
    if (line.starts_with("winhost:")) std::cout << "  " << line << "\n";
  }
  const std::vector<std::vector<std::string>> windows = SplitBatch(Lines(outcome.out));
  bool all_equal = windows.size() == gauges.size();
  for (size_t i = 0; i < gauges.size(); ++i) {
    const fs::path windows_file = files / (gauges[i].name + ".windows.trace");
    WriteLines(windows_file, i < windows.size() ? windows[i] : std::vector<std::string>{});
    if (i >= windows.size() || crosscheck::FirstDifference(gauges[i].native, windows[i]) >= 0) {
      all_equal = false;
    }
  }
  const bool whole = outcome.status == 0 || TeardownFaultAfterFinish(runner.kind, outcome, all_equal);
  // A run cut short is reported below; its traces are compared only when it ran to its end.
  for (size_t i = 0; whole && i < gauges.size(); ++i) {
    std::cout << gauges[i].name << ", " << target.name << " under Wine: ";
    if (Compare(gauges[i].native, i < windows.size() ? windows[i] : std::vector<std::string>{},
                files / (gauges[i].name + ".native.trace"),
                files / (gauges[i].name + ".windows.trace")) != 0) {
      status = kFailed;
    }
  }
  if (!whole) {
    const size_t at = windows.empty() ? 0 : windows.size() - 1;
    std::cout << "FAILED: winhost under " << runner.description
              << (outcome.timed_out ? " was stopped at the time limit" : " ended with status " +
                                                                           std::to_string(outcome.status))
              << " in gauge " << (at < gauges.size() ? gauges[at].name : "?") << " (" << windows.size()
              << " of " << gauges.size() << " begun); last trace line "
              << LastLine(windows.empty() ? std::vector<std::string>{} : windows.back())
              << "; the end of its errors:\n" << Tail(outcome.err, 20);
    return kFailed;
  }
  if (outcome.status != 0) {
    std::cout << "note: winhost finished and every trace agrees; Wine's process exit under "
                 "qemu-i386 then ended with status " << outcome.status
              << " (see TeardownFaultAfterFinish)\n";
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  fs::create_directories(kWorkDir);
  if (args.size() == 1 && args[0] == "prefix") return PreparePrefix();
  if (args.size() == 3 && args[0] == "scenario" && FindTarget(args[1]) != nullptr) {
    return RunScenario(*FindTarget(args[1]), args[2]);
  }
  if ((args.size() == 4 || (args.size() == 5 && args[4] == "no-sound")) && args[0] == "run" &&
      FindTarget(args[1]) != nullptr) {
    return Run(*FindTarget(args[1]), args[2], args[3] == "-" ? fs::path() : fs::path(args[3]),
               args.size() == 4);
  }
  std::cerr << "usage: crosscheck prefix | crosscheck run win32|win64 NAME SCRIPT|- [no-sound] | "
               "crosscheck scenario win32|win64 FOLDER\n";
  return 2;
}
