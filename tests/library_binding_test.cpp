// Which library's functions libpng calls. Debian's emulator library exports an unversioned
// crc32 of its own, and the dynamic linker binds a symbol to the first library in load order
// that defines it: the programs must load zlib ahead of the emulator, so that PNG checksums
// are zlib's by construction rather than by luck.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/command.h"

namespace bench::testing {
namespace {

// The library the dynamic linker binds `user`'s reference to `symbol` to, from its own report
// of every binding ("binding file A [0] to B [0]: normal symbol `crc32'"); empty when none.
std::string BoundLibrary(const std::string& program, const std::string& arguments,
                         const std::string& user, const std::string& symbol) {
  const CommandOutput output =
      RunCommand("LD_BIND_NOW=1 LD_DEBUG=bindings '" + program + "' " + arguments);
  std::istringstream lines(output.text);
  for (std::string line; std::getline(lines, line);) {
    const size_t file = line.find("binding file ");
    const size_t to = line.find(" to ");
    if (file == std::string::npos || to == std::string::npos) continue;
    if (line.find("symbol `" + symbol + "'") == std::string::npos) continue;
    if (line.substr(file, to - file).find(user) == std::string::npos) continue;
    const size_t end = line.find(" [", to + 4);
    return line.substr(to + 4, end == std::string::npos ? std::string::npos : end - (to + 4));
  }
  return "";
}

TEST(LibraryBinding, LibpngTakesZlibsCrc32) {
  const struct {
    const char* what;
    std::string program;
    const char* arguments;
  } programs[] = {
      {"panelbench", PANELBENCH_PATH, "--version"},
      {"these tests", std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=-*"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.what);
    const std::string bound = BoundLibrary(p.program, p.arguments, "libpng", "crc32");
    ASSERT_NE(bound, "") << "the dynamic linker reported no binding of libpng's crc32";
    EXPECT_NE(std::filesystem::path(bound).filename().string().find("libz.so"), std::string::npos)
        << "libpng's crc32 is bound to " << bound;
  }
}

}  // namespace
}  // namespace bench::testing
