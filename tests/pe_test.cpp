// The built modules as files: what a 32-bit Windows module exports, imports and carries,
// checked on the PE files themselves, and the same promises for the native modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clip_tables.h"
#include "tests/support/command.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::set<std::string>;

const Strings kResourceFunctions = {"FindResourceA", "GetModuleFileNameA", "GetModuleHandleA",
                                    "LoadResource", "LockResource", "SizeofResource"};

// Each row serves both kinds of module: the Windows check reads `imports` and `clips`, the native
// check reads `speaks`.
struct ModuleExpectation {
  // No extension here: the checks append ".gau" or ".so", and ExpectedResources looks up the
  // gauge's bitmaps by the same name.
  std::string name;
  // Compared as a whole map, so an extra DLL or function fails just as a missing one does.
  std::map<std::string, Strings> imports;  // DLL -> functions; "#n" is an import by ordinal
  std::vector<std::string> clips;
  bool speaks = false;
};

// One row per gauge, from each gauge's folder.
const std::vector<ModuleExpectation>& Expectations() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<ModuleExpectation> expectations = {
#include "gauge_rows/module.inc"
  };
  return expectations;
}

// What llvm-readobj says of one PE file.
struct PeFacts {
  Strings exports;
  std::map<std::string, Strings> imports;
  Strings resources;  // "TYPE/NAME/LANGUAGE", numeric parts as "#n"
  Strings sections;
  std::string image_base;
  bool dynamic_base = false;
};

// Gives the text after `key`, or an empty string when the line lacks it.
std::string Field(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  return at == std::string::npos ? std::string() : line.substr(at + key.size());
}

// "Name: (ID 255) [" -> "#255"; "Type: WAV [" -> "WAV"; "Type: BITMAP (ID 2) [" -> "#2".
std::string ResourceLabel(std::string text) {
  // An ID takes precedence over a name. In "BITMAP (ID 2) [" the match is at 7 and the closing
  // bracket at 12, so 12 - 7 - 4 = 1 character is taken: "2".
  if (const auto id = text.find("(ID "); id != std::string::npos) {
    return "#" + text.substr(id + 4, text.find(')', id) - id - 4);
  }
  if (const auto bracket = text.rfind(" ["); bracket != std::string::npos) text.resize(bracket);
  return text;
}

// A failed command is recorded without stopping, so the caller still gets whatever facts its
// output held.
PeFacts ReadPe(const fs::path& file) {
  PeFacts facts;
  const CommandOutput out = RunCommand("llvm-readobj --file-headers --sections --coff-exports "
                                       "--coff-imports --coff-resources '" + file.string() + "'");
  EXPECT_EQ(out.status, 0) << out.text;
  std::istringstream lines(out.text);
  // The output is a tree of blocks; `block` is the top-level one a line belongs to.
  std::string line, block, dll, type, name;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string text = line.substr(start);
    // Only an unindented opener starts a new block. Indented ones such as "Type: WAV [" fall
    // through, because they carry values read below.
    if (start == 0 && (text.ends_with("{") || text.ends_with("["))) {
      block = text.substr(0, text.find_first_of(" {["));
      continue;
    }
    if (text.starts_with("ImageBase: ")) facts.image_base = Field(text, "ImageBase: ");
    if (text.starts_with("IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE")) facts.dynamic_base = true;
    if (block == "Export" && text.starts_with("Name: ")) {
      facts.exports.insert(Field(text, "Name: "));
    } else if (block == "Import" && text.starts_with("Name: ")) {
      dll = Field(text, "Name: ");
      // Naming the entry creates it, so a DLL listed without any symbols still shows up in the
      // comparison.
      facts.imports[dll];
    } else if (block == "Import" && text.starts_with("Symbol: ")) {
      const std::string symbol = Field(text, "Symbol: ");
      const auto paren = symbol.rfind(" (");
      std::string function = symbol.substr(0, paren);
      // An import by ordinal has no name before the bracket: " (5)" leaves `function` empty and
      // becomes "#5".
      if (function.empty()) function = "#" + symbol.substr(paren + 2, symbol.size() - paren - 3);
      facts.imports[dll].insert(function);
    } else if (block == "Resources" && text.starts_with("Type: ")) {
      type = ResourceLabel(Field(text, "Type: "));
    } else if (block == "Resources" && text.starts_with("Name: ")) {
      name = ResourceLabel(Field(text, "Name: "));
    } else if (block == "Resources" && text.starts_with("Language: ")) {
      // The tree nests type, then name, then language, so the innermost line completes an entry,
      // using the last type and name seen.
      facts.resources.insert(type + "/" + name + "/" + ResourceLabel(Field(text, "Language: ")));
    } else if (block == "Sections" && text.starts_with("Name: ")) {
      const std::string section = Field(text, "Name: ");
      // The section's name is followed by its raw bytes in brackets; cutting at the first space
      // drops them.
      facts.sections.insert(section.substr(0, section.find(' ')));
    }
  }
  return facts;
}

// Spells labels the way ReadPe does, so the two sets compare directly: bitmap 255 becomes
// "#2/#255/#1033".
Strings ExpectedResources(const ModuleExpectation& module) {
  Strings resources;
  for (uint32_t id : BitmapIds(module.name)) resources.insert("#2/#" + std::to_string(id) + "/#1033");
  for (const auto& clip : module.clips) resources.insert("WAV/" + clip + "/#1033");
  return resources;
}

// Must return void, since GTEST_SKIP and ASSERT_TRUE leave it with a plain return. A missing
// module therefore ends the check for the modules after it too.
void CheckWindowsModules(const fs::path& folder, const char* preset) {
  if (!fs::is_directory(folder)) {
    GTEST_SKIP() << folder.string() << " is absent: build it with `cmake --preset " << preset
                 << " && cmake --build --preset " << preset << "`";
  }
  Strings known;
  for (const ModuleExpectation& module : Expectations()) {
    known.insert(module.name + ".gau");
    const fs::path file = folder / (module.name + ".gau");
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    const PeFacts facts = ReadPe(file);
    EXPECT_EQ(facts.exports, (Strings{"ImportTable", "Linkage"}))
        << "a module exports exactly its two records, undecorated";
    EXPECT_EQ(facts.imports, module.imports)
        << "imports come only from KERNEL32, USER32 and DSOUND, and only what the gauge uses";
    EXPECT_EQ(facts.resources, ExpectedResources(module));
    for (const char* start_up : {".ctors", ".dtors", ".CRT", ".tls"}) {
      EXPECT_FALSE(facts.sections.contains(start_up))
          << start_up << " means code that needs a C runtime start-up the module does not have";
    }
    // Compared as the text llvm-readobj prints, so the hexadecimal form matters.
    EXPECT_EQ(facts.image_base, "0x10000000");
    EXPECT_FALSE(facts.dynamic_base);
  }
  // The loop above finds modules that are missing; this one finds entries that have no row,
  // including stray files and subfolders.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(known.contains(entry.path().filename().string()))
        << "unexpected module " << entry.path();
  }
}

TEST(WindowsModules, Win32ModulesAreFitForTheSimulator) {
  CheckWindowsModules(fs::path(GAUGE_SOURCE_DIR) / "dist/win32", "win32");
}

TEST(WindowsModules, Win64ModulesKeepTheSameContract) {
  CheckWindowsModules(fs::path(GAUGE_SOURCE_DIR) / "dist/win64", "win64");
}

TEST(NativeModules, ExportTheRecordsAndTakeOnlyTwoFunctionsFromTheHost) {
#if defined(GAUGE_SANITIZE_BUILD)
  // Returns from the test here, so the exact symbol comparison below never runs in a sanitized
  // build.
  GTEST_SKIP() << "sanitized modules also take the sanitizer runtime from the host";
#endif
  for (const ModuleExpectation& module : Expectations()) {
    const fs::path file = fs::path(GAUGE_MODULE_DIR) / (module.name + ".so");
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    auto symbols = [&](const char* which) {
      Strings names;
      // The posix format puts the symbol's name first on each line, so the text up to the first
      // space is enough.
      std::istringstream lines(RunCommand("nm -D " + std::string(which) + " --format=posix '" +
                                          file.string() + "'").text);
      std::string line;
      while (std::getline(lines, line)) names.insert(line.substr(0, line.find(' ')));
      return names;
    };
    EXPECT_EQ(symbols("--defined-only"),
              (Strings{"ImportTable", "Linkage", "ModuleEntry", "ModuleResources"}));
    const Strings from_host =
        module.speaks ? Strings{"DirectSoundCreate", "GetActiveWindow"} : Strings{};
    // An exact match: a single C library function left undefined would fail it, and a gauge that
    // does not speak may need nothing at all.
    EXPECT_EQ(symbols("--undefined-only"), from_host);
    const std::string sections = RunCommand("readelf -S -W '" + file.string() + "'").text;
    for (const char* start_up : {".init_array", ".ctors", ".preinit_array"}) {
      // Searches the whole section listing for the text, so a suffixed name such as
      // ".init_array.100" is caught as well.
      EXPECT_EQ(sections.find(start_up), std::string::npos)
          << start_up << ": a record is not constant-initialised";
    }
  }
}

}  // namespace
}  // namespace bench::testing
