// crosscheck: runs one gauge's cross-check script through the native panel host and through
// a Windows build of the module under Wine (tools/winhost), and compares the two traces line
// by line.
//
//   crosscheck prefix                               create the shared Wine prefix once
//   crosscheck run TARGET NAME SCRIPT [no-sound]    cross-check gauge NAME built for TARGET
//
// TARGET is win64 (dist/win64, run by wine64) or win32 (dist/win32, the deliverables, run
// by Wine's 32-bit loader). Both run in the one 64-bit prefix, which runs 32-bit programs
// the way 64-bit Windows does; each target has its own winhost.exe in dist/TARGET-tools.
//
// "no-sound" runs both sides without a sound device: Wine with its audio drivers turned off,
// the native host with device creation failing. Otherwise Wine plays into ALSA's null device
// and the native host into its software device.
//
// Exit status: 0 when the traces agree, 1 when they differ or a side fails, 77 (skipped)
// when the target's Wine loader, its module or its winhost.exe is not there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "bench/host_types.h"
#include "bench/host_types.h"
#include "tools/winhost/trace.h"

namespace fs = std::filesystem;
using namespace bench;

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

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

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

// Why the target's loader cannot start a program on this machine, or "" when it can. A kernel without
// 32-bit program support refuses Wine's 32-bit loader, and the shell then tries to read the
// binary as a script; asking for the version shows that without touching any prefix.
std::string LoaderCannotRun(const Target& target) {
  const std::string& loader = target.loader;
  const std::string command = Quote(loader) + " --version 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start " + loader;
  std::string output;
  char buffer[512];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
  if (pclose(pipe) == 0) return "";
  const std::string first_line = output.substr(0, output.find('\n'));
  return "this machine cannot run " + target.name + " programs (`" + loader + " --version` said: " +
         (first_line.empty() ? std::string("nothing") : first_line) + ")";
}

// Why `target`'s programs cannot run here, or "" when they can. The prefix is always made by
// wine64, so every target needs it.
std::string WineMissing(const Target& target) {
  for (const Target* needed : {FindTarget("win64"), &target}) {
    if (!LoaderPresent(needed->loader)) {
      return "the " + needed->name + " Wine loader was not found when the build was configured" +
             " (Debian package " + needed->package + ")";
    }
    if (std::string why = LoaderCannotRun(*needed); !why.empty()) return why;
  }
  return "";
}

std::string WineCommand(const std::string& loader, const std::string& arguments, bool sound,
                        const fs::path& out, const fs::path& err) {
  // Gecko and Mono are never needed; the PulseAudio driver is kept out so that the sound
  // device is always ALSA's null device, or none at all.
  const std::string overrides =
      sound ? "mscoree,mshtml,winepulse.drv=" : "mscoree,mshtml,winepulse.drv,winealsa.drv=";
  return "env WINEPREFIX=" + Quote(kPrefix.string()) + " WINEDEBUG=-all WINEARCH=win64" +
         " WINEDLLOVERRIDES=" + Quote(overrides) + " HOME=" + Quote(kHome.string()) + " " +
         Quote(loader) + " " + arguments + " >" + Quote(out.string()) + " 2>" +
         Quote(err.string());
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
  int status = std::system(WineCommand(win64.loader, "wineboot " + mode, true, out, err).c_str());
  // The server writes the registry out when it ends; wait for that.
  const fs::path server = fs::path(win64.loader).parent_path() / "wineserver";
  if (status == 0 && fs::exists(server)) {
    status = std::system(("env WINEPREFIX=" + Quote(kPrefix.string()) + " " +
                          Quote(server.string()) + " -w").c_str());
  }
  if (status != 0 || !fs::exists(kPrefix / "system.reg")) {
    std::string text;
    ReadText(err, &text);
    std::cout << "wineboot " << mode << " failed on the prefix " << kPrefix << " (status "
              << status << "):\n" << text;
    return kFailed;
  }
  return 0;
}

// Makes the shared prefix ready for every target whose loader is installed, so that no
// cross-check, running in parallel with the others under its own time limit, has to make or
// update it: a missing prefix is made; one without the 32-bit system folder (made before
// the 32-bit loader was installed, which wineboot cannot add later) is made again; one whose
// stamp is stale is updated here, once, rather than by whichever test starts Wine first.
int PreparePrefix() {
  const Target& win64 = *FindTarget("win64");
  if (std::string why = WineMissing(win64); !why.empty()) {
    std::cout << "SKIP: " << why << "\n";
    return kSkipped;
  }
  fs::create_directories(kHome);
  WriteIfChanged(kHome / ".asoundrc", "pcm.!default { type null }\nctl.!default { type null }\n");
  const bool needs_32 = LoaderPresent(FindTarget("win32")->loader);
  if (fs::exists(kPrefix / "system.reg") && needs_32 && !fs::exists(kPrefix32Marker)) {
    std::cout << "the Wine prefix " << kPrefix << " cannot run 32-bit programs; making it again\n";
    fs::remove_all(kPrefix);
  }
  if (!fs::exists(kPrefix / "system.reg")) {
    if (int status = RunWineboot("--init"); status != 0) return status;
    std::cout << "created the Wine prefix " << kPrefix << "\n";
    return 0;
  }
  if (const std::string installed = InstalledStamp();
      !installed.empty() && PrefixStamp() != installed) {
    std::cout << "updating the Wine prefix " << kPrefix << " for the installed Wine\n";
    if (int status = RunWineboot("--update"); status != 0) return status;
  }
  std::cout << "the Wine prefix " << kPrefix << " is ready\n";
  return 0;
}

// ---- the native side

class NativeRun {
 public:
  NativeRun(const fs::path& module, bool sound) {
    if (!sound) host_.sound().faults.create_device = true;
    std::string error;
    gauge_ = host_.Load(module, &error);
    if (gauge_ == nullptr) error_ = "the native host rejected " + module.string() + ": " + error;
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
                  e, element.native<ElementHeader>(), element.value,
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
      std::cout << "note: the native host saw a contract breach: " << violation.what << "\n";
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

// How often a run with sound is tried when Wine opens no sound device.
constexpr int kDeviceAttempts = 3;

int Run(const Target& target, const std::string& name, const fs::path& script, bool sound) {
  if (std::string why = WineMissing(target); !why.empty()) {
    std::cout << "SKIP: " << why << "\n";
    return kSkipped;
  }
  const fs::path windows_module = target.module_dir / (name + ".gau");
  const fs::path& winhost = target.winhost;
  if (!fs::exists(windows_module) || !fs::exists(winhost)) {
    std::cout << "SKIP: " << (fs::exists(winhost) ? windows_module : winhost)
              << " is missing; build it with `cmake --preset " << target.name
              << " && cmake --build --preset " << target.name << "`\n";
    return kSkipped;
  }
  if (!fs::exists(kPrefix / "system.reg")) {
    if (int status = PreparePrefix(); status != 0) return status;
  }

  std::string text, error;
  std::vector<crosscheck::Step> steps;
  if (!ReadText(script, &text) || !crosscheck::ParseScript(text, &steps, &error)) {
    std::cout << script << ": " << (error.empty() ? "cannot read it" : error) << "\n";
    return kFailed;
  }

  NativeRun native_run(fs::path(GAUGE_MODULE_DIR) / (name + ".so"), sound);
  if (!native_run.error().empty()) {
    std::cout << native_run.error() << "\n";
    return kFailed;
  }
  const std::vector<std::string> native = native_run.Run(steps);

  // Each target keeps its files in its own folder: the tests of both run in parallel.
  const fs::path files = kWorkDir / target.name;
  fs::create_directories(files);
  const std::string stem = name + (sound ? "" : "_no_sound_device");
  const fs::path out = files / (stem + ".windows.trace");
  const fs::path err = files / (stem + ".windows.err");
  const fs::path native_file = files / (stem + ".native.trace");
  WriteLines(native_file, native);
  const std::string arguments = Quote(winhost.string()) + " " +
                                Quote(WindowsPath(windows_module)) + " " +
                                Quote(WindowsPath(script));
  // Said before Wine starts, so that a run cut off by the time limit shows how far it got.
  std::cout << "native trace: " << native.size() << " lines; running "
            << winhost.filename().string() << " under " << target.loader << std::endl;
  // With sound, Wine's audio device is part of the machine, not of the module: now and then
  // it refuses to open while other Wine processes start, and now and then Wine does not get
  // winhost started at all. Such a run is tried again; a device that never opens, or a
  // winhost that never starts, still shows up as a failure.
  int status = 0;
  std::string windows_text, diagnostics;
  for (int attempt = 1; attempt <= kDeviceAttempts; ++attempt) {
    status = std::system(WineCommand(target.loader, arguments, sound, out, err).c_str());
    windows_text.clear();
    diagnostics.clear();
    ReadText(out, &windows_text);
    ReadText(err, &diagnostics);
    const bool no_device =
        diagnostics.find("winhost: DirectSoundCreate answered") != std::string::npos;
    // Wine itself failing to start winhost (it wrote nothing, not even its own errors) says
    // nothing about the module either.
    const bool never_started = status != 0 && windows_text.empty() &&
                               diagnostics.find("winhost:") == std::string::npos;
    if (!((sound && no_device) || never_started) || attempt == kDeviceAttempts) break;
    std::cout << (never_started ? "Wine did not start winhost" : "Wine opened no sound device")
              << " on attempt " << attempt << "; trying again\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Wine's own start-up chatter (ALSA, fixme lines) is noise; winhost's lines are not.
  for (const std::string& line : Lines(diagnostics)) {
    if (line.starts_with("winhost:")) std::cout << "  " << line << "\n";
  }
  if (status != 0) {
    const std::vector<std::string> windows = Lines(windows_text);
    std::cout << "winhost under Wine ended with status " << status << " after writing "
              << windows.size() << " of the native trace's " << native.size() << " lines ("
              << (crosscheck::FirstDifference(native, windows) < 0 ? "all agreeing"
                                                                   : "not agreeing")
              << "); its errors:\n" << diagnostics;
    return kFailed;
  }
  return Compare(native, Lines(windows_text), native_file, out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  fs::create_directories(kWorkDir);
  if (args.size() == 1 && args[0] == "prefix") return PreparePrefix();
  if ((args.size() == 4 || (args.size() == 5 && args[4] == "no-sound")) && args[0] == "run" &&
      FindTarget(args[1]) != nullptr) {
    return Run(*FindTarget(args[1]), args[2], args[3], args.size() == 4);
  }
  std::cerr << "usage: crosscheck prefix | crosscheck run win32|win64 NAME SCRIPT [no-sound]\n";
  return 2;
}
