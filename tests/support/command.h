// Runs a command line and returns what it printed.
#pragma once

#include <cstdio>
#include <string>

namespace bench::testing {

struct CommandOutput {
  int status = -1;
  std::string text;
};

inline CommandOutput RunCommand(const std::string& command) {
  CommandOutput output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, count);
  output.status = pclose(pipe);
  return output;
}

}  // namespace bench::testing
