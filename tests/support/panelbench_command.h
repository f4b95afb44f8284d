// panelbench run as a user runs it, for the tests of what it prints and writes.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench::testing {

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs panelbench with `arguments` in `folder`, without a display, behind the command
// `wrapper` if one is given; its status and output (standard output and error together).
struct Command {
  int status = -1;
  std::string output;
};
inline Command Panelbench(const std::string& arguments, const std::filesystem::path& folder,
                          const std::string& wrapper = "") {
  const std::filesystem::path log = folder / "panelbench.log";
  const std::string line = "cd '" + folder.string() + "' && timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                           wrapper + " '" + std::string(PANELBENCH_PATH) + "' " + arguments + " >'" + log.string() + "' 2>&1";
  Command command;
  const int status = std::system(line.c_str());
  command.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  command.output = Read(log);
  std::filesystem::remove(log);
  return command;
}

}  // namespace bench::testing
