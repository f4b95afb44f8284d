// crosscheck: runs one gauge's cross-check script through the native panel host and through
// the 64-bit Windows module under Wine (tools/winhost), and compares the two traces line by
// line.
//
//   crosscheck prefix                        create the shared Wine prefix once
//   crosscheck run NAME SCRIPT [no-sound]    cross-check gauge NAME
//
// "no-sound" runs both sides without a sound device: Wine with its audio drivers turned off,
// the native host with device creation failing. Otherwise Wine plays into ALSA's null device
// and the native host into its software device.
//
// Exit status: 0 when the traces agree, 1 when they differ or a side fails, 77 (skipped)
// when Wine, the win64 module or winhost.exe is not there.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/panel_host.h"
#include "host/sound_device.h"
#include "tests/crosscheck/trace.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int kSkipped = 77;
constexpr int kFailed = 1;

const fs::path kWorkDir = CROSSCHECK_WORK_DIR;
const fs::path kPrefix = kWorkDir / "wineprefix";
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

// Why Wine cannot run here, or "" when it can.
std::string WineMissing() {
  const std::string wine = CROSSCHECK_WINE;
  if (wine.empty() || wine.ends_with("NOTFOUND") || !fs::exists(wine)) {
    return "wine64 was not found when the build was configured (Debian package wine64)";
  }
  return "";
}

std::string WineCommand(const std::string& arguments, bool sound, const fs::path& out,
                        const fs::path& err) {
  // Gecko and Mono are never needed; the PulseAudio driver is kept out so that the sound
  // device is always ALSA's null device, or none at all.
  const std::string overrides =
      sound ? "mscoree,mshtml,winepulse.drv=" : "mscoree,mshtml,winepulse.drv,winealsa.drv=";
  return "env WINEPREFIX=" + Quote(kPrefix.string()) + " WINEDEBUG=-all WINEARCH=win64" +
         " WINEDLLOVERRIDES=" + Quote(overrides) + " HOME=" + Quote(kHome.string()) + " " +
         Quote(CROSSCHECK_WINE) + " " + arguments + " >" + Quote(out.string()) + " 2>" +
         Quote(err.string());
}

int PreparePrefix() {
  if (std::string why = WineMissing(); !why.empty()) {
    std::cout << "SKIP: " << why << "\n";
    return kSkipped;
  }
  fs::create_directories(kHome);
  std::ofstream(kHome / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type null }\n";
  if (fs::exists(kPrefix / "system.reg")) {
    std::cout << "the Wine prefix " << kPrefix << " is ready\n";
    return 0;
  }
  const fs::path out = kWorkDir / "wineboot.out", err = kWorkDir / "wineboot.err";
  int status = std::system(WineCommand("wineboot --init", true, out, err).c_str());
  // The server writes the registry out when it ends; wait for that.
  const fs::path server = fs::path(CROSSCHECK_WINE).parent_path() / "wineserver";
  if (status == 0 && fs::exists(server)) {
    status = std::system(("env WINEPREFIX=" + Quote(kPrefix.string()) + " " +
                          Quote(server.string()) + " -w").c_str());
  }
  if (status != 0 || !fs::exists(kPrefix / "system.reg")) {
    std::string text;
    ReadText(err, &text);
    std::cout << "wineboot could not create the prefix " << kPrefix << " (status " << status
              << "):\n" << text;
    return kFailed;
  }
  std::cout << "created the Wine prefix " << kPrefix << "\n";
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
                  e, *element.record, element.value,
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
      lines_.push_back(crosscheck::PlayLine(play.clip, play.flags, play.result));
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

int Run(const std::string& name, const fs::path& script, bool sound) {
  if (std::string why = WineMissing(); !why.empty()) {
    std::cout << "SKIP: " << why << "\n";
    return kSkipped;
  }
  const fs::path windows_module = fs::path(CROSSCHECK_WIN64_DIR) / (name + ".gau");
  const fs::path winhost = CROSSCHECK_WINHOST;
  if (!fs::exists(windows_module) || !fs::exists(winhost)) {
    std::cout << "SKIP: " << (fs::exists(winhost) ? windows_module : winhost)
              << " is missing; build it with `cmake --preset win64 && cmake --build --preset win64`\n";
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

  const std::string stem = name + (sound ? "" : "_no_sound_device");
  const fs::path out = kWorkDir / (stem + ".windows.trace");
  const fs::path err = kWorkDir / (stem + ".windows.err");
  const fs::path native_file = kWorkDir / (stem + ".native.trace");
  WriteLines(native_file, native);
  const std::string arguments = Quote(winhost.string()) + " " +
                                Quote(WindowsPath(windows_module)) + " " +
                                Quote(WindowsPath(script));
  const int status = std::system(WineCommand(arguments, sound, out, err).c_str());
  std::string windows_text, diagnostics;
  ReadText(out, &windows_text);
  ReadText(err, &diagnostics);
  // Wine's own start-up chatter (ALSA, fixme lines) is noise; winhost's lines are not.
  for (const std::string& line : Lines(diagnostics)) {
    if (line.starts_with("winhost:")) std::cout << "  " << line << "\n";
  }
  if (status != 0) {
    std::cout << "winhost under Wine ended with status " << status << "; its errors:\n"
              << diagnostics;
    return kFailed;
  }
  return Compare(native, Lines(windows_text), native_file, out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  fs::create_directories(kWorkDir);
  if (args.size() == 1 && args[0] == "prefix") return PreparePrefix();
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "no-sound")) && args[0] == "run") {
    return Run(args[1], args[2], args.size() == 3);
  }
  std::cerr << "usage: crosscheck prefix | crosscheck run NAME SCRIPT [no-sound]\n";
  return 2;
}
