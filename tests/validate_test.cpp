// panelbench validate: the shipped 32-bit modules pass every check; copies of one with a
// single fault patched in fail exactly the check for that fault; a module that hangs or
// crashes is reported and the run goes on; the child-process helper under it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_types.h"
#include "bench/isolate.h"
#include "bench/validate.h"
#include "common/le_bytes.h"
#include "core/module.h"
#include "core/win32/pe_image.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using core::Hex;

const fs::path kWin32 = GAUGE_WIN32_DIR;
// Imports from KERNEL32, USER32 and DSOUND: the module with the most to break.
const char* const kBase = "RADALT_CALLS";

#define SKIP_WITHOUT_WIN32_MODULES()                                                     \
  if (!fs::exists(kWin32 / (std::string(kBase) + ".gau")))                               \
  GTEST_SKIP() << "the 32-bit modules are not built (" << kWin32.string()                \
               << " is missing); build them with cmake --preset win32 && cmake --build " \
                  "--preset win32"

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Put16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
void Write(Bytes& bytes, size_t at, std::initializer_list<uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
}

// Where the PE headers put things, read from the file as a patch needs them.
struct Layout {
  const Bytes& file;
  size_t FileHeader() const { return common::Le32(file, 0x3C) + 4; }
  size_t Optional() const { return FileHeader() + 20; }
  size_t Directory(int index) const { return Optional() + 96 + 8 * index; }
  size_t SectionHeader(int index) const { return Optional() + common::Le16(file, FileHeader() + 16) + 40 * index; }
  int SectionCount() const { return common::Le16(file, FileHeader() + 2); }
  uint32_t ImageBase() const { return common::Le32(file, Optional() + 28); }
  // The section header holding `rva`.
  size_t SectionOf(uint32_t rva) const {
    for (int i = 0; i < SectionCount(); ++i) {
      const size_t header = SectionHeader(i);
      const uint32_t start = common::Le32(file, header + 12);
      if (rva >= start && rva - start < std::max(common::Le32(file, header + 8), common::Le32(file, header + 16))) return header;
    }
    ADD_FAILURE() << "no section holds RVA " << Hex(rva);
    return SectionHeader(0);
  }
  size_t Offset(uint32_t rva) const {
    const size_t header = SectionOf(rva);
    return common::Le32(file, header + 20) + (rva - common::Le32(file, header + 12));
  }
  uint32_t ExportRva(const std::string& name) const {
    auto parsed = core::win32::ParsePe32(file);
    return parsed.ok() ? parsed.image->Export(name).value_or(0) : 0;
  }
  // The file offset of one of the gauge header's routines: 0 query, 1 install, ... 3 update.
  size_t Routine(int index) const {
    const uint32_t header = common::Le32(file, Offset(ExportRva("Linkage") + 0x18));
    const uint32_t code = common::Le32(file, Offset(header - ImageBase() + 12 + 4 * index));
    return Offset(code - ImageBase());
  }
  uint32_t RoutineAddress(int index) const {
    const uint32_t header = common::Le32(file, Offset(ExportRva("Linkage") + 0x18));
    return common::Le32(file, Offset(header - ImageBase() + 12 + 4 * index));
  }
};

constexpr int kQuery = 0;
constexpr int kUpdate = 3;

// Renames an imported function in place: the name table entry keeps its slot.
void RenameImport(Bytes& file, const std::string& from, const std::string& to) {
  ASSERT_LE(to.size(), from.size());
  const std::string needle = from + '\0';
  auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(at, file.end()) << "no import named " << from;
  std::fill_n(at, from.size(), 0);
  std::copy(to.begin(), to.end(), at);
}

// Rewrites the export tables in the slack after the export section's data, with one more
// name, and lets the section's virtual size cover them.
void AddExport(Bytes& file, const std::string& name) {
  const Layout layout{file};
  const uint32_t directory = common::Le32(file, layout.Directory(0));
  const size_t header = layout.SectionOf(directory);
  const uint32_t section_rva = common::Le32(file, header + 12);
  const uint32_t raw_size = common::Le32(file, header + 16);
  const uint32_t used = (common::Le32(file, header + 8) + 3) & ~3u;
  const size_t at = layout.Offset(directory);
  ASSERT_EQ(common::Le32(file, at + 20), 2u);
  const uint32_t functions = common::Le32(file, at + 28), names = common::Le32(file, at + 32), ordinals = common::Le32(file, at + 36);
  const uint32_t new_functions = section_rva + used, new_names = new_functions + 12,
                 new_ordinals = new_names + 12, new_name = new_ordinals + 8;
  ASSERT_LE(new_name + name.size() + 1 - section_rva, raw_size) << "no slack after the export data";
  const size_t base = common::Le32(file, header + 20) + used;
  for (uint32_t i = 0; i < 2; ++i) {
    Put32(file, base + 4 * i, common::Le32(file, layout.Offset(functions + 4 * i)));
    Put32(file, base + 12 + 4 * i, common::Le32(file, layout.Offset(names + 4 * i)));
    Put16(file, base + 24 + 2 * i, common::Le16(file, layout.Offset(ordinals + 2 * i)));
  }
  Put32(file, base + 8, common::Le32(file, layout.Offset(functions)));
  Put32(file, base + 20, new_name);
  Put16(file, base + 28, 2);
  std::copy(name.begin(), name.end(), file.begin() + static_cast<ptrdiff_t>(base + 32));
  file[base + 32 + name.size()] = 0;
  Put32(file, at + 20, 3);
  Put32(file, at + 24, 3);
  Put32(file, at + 28, new_functions);
  Put32(file, at + 32, new_names);
  Put32(file, at + 36, new_ordinals);
  Put32(file, header + 8, raw_size);
  Put32(file, layout.Directory(0) + 4, new_name + static_cast<uint32_t>(name.size()) + 1 - directory);
}

// A folder of this test's own, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::path(::testing::TempDir()) / "validate_XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  fs::path folder_;
};

using core::Check;
using Checks = std::vector<Check>;

Checks Failed(const ModuleValidation& validation) {
  Checks failed;
  for (const CheckResult& check : validation.checks) {
    if (check.verdict == Verdict::kFail) failed.push_back(check.check);
  }
  return failed;
}

std::string Text(const ModuleValidation& validation) {
  std::ostringstream out;
  WriteValidation(validation, out);
  return out.str();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const Checks kEveryCheck = {
    Check::kPeShape,         Check::kPeExports,          Check::kPeImports,
    Check::kPeInstructions,  Check::kPeTls,              Check::kPeRelocations,
    Check::kRecords,         Check::kRecordsInstall,     Check::kLifecycleRun,
    Check::kLifecycleStack,  Check::kLifecycleRegisters, Check::kLifecycleFlags,
    Check::kLifecycleX87,    Check::kLifecycleContract,  Check::kSweepInputs,
    Check::kRandomRound,     Check::kCostUpdate,         Check::kProcess};

TEST(Validate, EveryShippedModulePassesEveryCheck) {
  SKIP_WITHOUT_WIN32_MODULES();
  const auto files = ValidationTargets({kWin32.string()});
  ASSERT_EQ(files.size(), 8u);
  for (const fs::path& file : files) {
    const ModuleValidation validation = ValidateFile(file, {});
    Checks run;
    for (const CheckResult& check : validation.checks) run.push_back(check.check);
    EXPECT_EQ(run, kEveryCheck) << file;
    EXPECT_TRUE(validation.passed()) << Text(validation);
  }
}

// Each row breaks one thing in a copy of a shipped module; exactly its check fails, with the
// likely cause for that kind of fault, and the message names the values found.
struct Breakage {
  const char* name;
  std::function<void(Bytes&)> patch;
  Check check;
  std::function<std::string(const Bytes& original)> found;  // a part of the message
  std::string_view likely = {};  // empty: the check's own
};

TEST(Validate, EachBreakageFailsExactlyItsOwnCheck) {
  SKIP_WITHOUT_WIN32_MODULES();
  const std::vector<Breakage> cases = {
      {"sse_over_code",
       [](Bytes& file) { Write(file, Layout{file}.Routine(kQuery), {0x0F, 0x58, 0xC1}); },
       Check::kPeInstructions,
       [](const Bytes& file) { return "addps xmm0, xmm1 (SSE) at " + Hex(Layout{file}.RoutineAddress(kQuery)); }},
      {"extra_export", [](Bytes& file) { AddExport(file, "UpdateHook"); }, Check::kPeExports,
       [](const Bytes&) { return std::string("exports UpdateHook"); }},
      {"import_beyond_the_set", [](Bytes& file) { RenameImport(file, "LockResource", "CreateFileA"); },
       Check::kPeImports, [](const Bytes&) { return std::string("imports KERNEL32.dll!CreateFileA"); }},
      {"tls_directory",
       [](Bytes& file) {
         const Layout layout{file};
         Put32(file, layout.Directory(9), common::Le32(file, layout.SectionHeader(1) + 12));
         Put32(file, layout.Directory(9) + 4, 24);
       },
       Check::kPeTls, [](const Bytes&) { return std::string("data directory 9 (TLS)"); }},
      {"relocations_removed",
       [](Bytes& file) {
         Put32(file, Layout{file}.Directory(5), 0);
         Put32(file, Layout{file}.Directory(5) + 4, 0);
       },
       Check::kPeRelocations, [](const Bytes&) { return std::string("no base relocation directory"); }},
      {"relocations_stripped_flag",
       [](Bytes& file) { file[Layout{file}.FileHeader() + 18] |= 0x01; }, Check::kPeRelocations,
       [](const Bytes&) { return std::string("IMAGE_FILE_RELOCS_STRIPPED"); }},
      {"truncated", [](Bytes& file) { file.resize(file.size() / 2); }, Check::kPeShape,
       [](const Bytes& file) { return "lies outside the " + std::to_string(file.size() / 2) + "-byte file"; },
       "the file is cut short or damaged (an incomplete copy or download?)"},
      {"pe32_plus", [](Bytes& file) { Put16(file, Layout{file}.Optional(), 0x20B); }, Check::kPeShape,
       [](const Bytes&) { return std::string("Magic is 0x20B"); },
       "a 64-bit build; the simulator loads only 32-bit (PE32, i386) modules"},
      {"not_a_dll", [](Bytes& file) { file[Layout{file}.FileHeader() + 19] &= ~0x20; }, Check::kPeShape,
       [](const Bytes&) { return std::string("lack IMAGE_FILE_DLL"); },
       "linked as a program; a gauge module is a DLL"},
      {"linkage_identifier",
       [](Bytes& file) {
         const Layout layout{file};
         Put32(file, layout.Offset(layout.ExportRva("Linkage")), 0x14);
       },
       Check::kRecords, [](const Bytes&) { return std::string("Linkage identifier is 0x14, expected 0x13"); }},
  };
  const Bytes original = ReadFile(kWin32 / (std::string(kBase) + ".gau"));
  Scratch scratch;
  for (const Breakage& breakage : cases) {
    SCOPED_TRACE(breakage.name);
    Bytes patched = original;
    breakage.patch(patched);
    const ModuleValidation validation =
        ValidateFile(scratch.Write(std::string(breakage.name) + ".gau", patched), {});
    EXPECT_EQ(Failed(validation), Checks{breakage.check}) << Text(validation);
    const CheckResult* check = validation.Find(breakage.check);
    ASSERT_NE(check, nullptr);
    EXPECT_NE(Joined(check->found).find(breakage.found(original)), std::string::npos)
        << "expected \"" << breakage.found(original) << "\" in:\n" << Joined(check->found);
    EXPECT_EQ(check->meaning, breakage.likely.empty() ? core::Describe(breakage.check).likely
                                                      : breakage.likely);
  }
}

// Routines that break the calling convention or never return, through the whole command:
// each fails its check, and the modules after it are still validated.
TEST(Validate, BrokenRoutinesFailTheirRunCheckAndTheRunGoesOn) {
  SKIP_WITHOUT_WIN32_MODULES();
  // The address of the checklist's first button handler, which only a click reaches.
  const uint32_t handler = [] {
    PanelHost host;
    std::string error;
    GaugeInstance* gauge = host.Load(kWin32 / "QORV_CHKLST.gau", &error);
    if (gauge == nullptr) return uint32_t{0};
    host.Install(*gauge);
    for (const MouseArea& area : gauge->mouse_areas()) {
      if (area.handler != 0) return static_cast<uint32_t>(area.handler);
    }
    return uint32_t{0};
  }();
  ASSERT_NE(handler, 0u) << "the checklist has no mouse handler";
  const auto update = [](const Layout& layout) { return layout.Routine(kUpdate); };
  const auto button = [handler](const Layout& layout) { return layout.Offset(handler - layout.ImageBase()); };
  // `cause` is the check the host reports; the failure names its likely meaning.
  const struct {
    const char* name;
    const char* gauge;
    std::function<size_t(const Layout&)> where;
    std::initializer_list<uint8_t> code;
    Check check;
    Check cause;
    const char* found;  // the routine and the values
  } cases[] = {
      {"clobbers_ebx", kBase, update, {0xBB, 0x01, 0x00, 0x00, 0x00, 0xC3}, Check::kLifecycleRegisters,
       Check::kLifecycleRegisters, "update: EBX was 0xB0B0B0B1 before the call and 0x1 after"},
      {"loops_forever", kBase, update, {0xEB, 0xFE}, Check::kLifecycleRun, Check::kFaultRunaway,
       "update: ran "},
      {"divides_by_zero", kBase, update, {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, Check::kLifecycleRun,
       Check::kFaultDivide, "update: divide error at 0x"},
      {"pops_arguments_it_lacks", kBase, update, {0xC2, 0x08, 0x00}, Check::kLifecycleStack,
       Check::kLifecycleStack, "update: popped 8 argument bytes on return, expected 0"},
      {"leaves_x87_value", kBase, update, {0xD9, 0xE8, 0xC3}, Check::kLifecycleX87,
       Check::kLifecycleX87, "update: the x87 stack holds 1 value"},
      // mov esi, 1; xor eax, eax; ret 8
      {"handler_clobbers_esi", "QORV_CHKLST", button, {0xBE, 0x01, 0x00, 0x00, 0x00, 0x31, 0xC0, 0xC2, 0x08, 0x00},
       Check::kLifecycleRegisters, Check::kLifecycleRegisters, "mouse handler: ESI was"},
  };
  Scratch scratch;
  std::vector<std::string> arguments;
  for (const auto& broken : cases) {
    Bytes patched = ReadFile(kWin32 / (std::string(broken.gauge) + ".gau"));
    Write(patched, broken.where(Layout{patched}), broken.code);
    arguments.push_back(scratch.Write(std::string(broken.name) + ".gau", patched).string());
  }
  arguments.push_back((kWin32 / "QZN_spoiler.gau").string());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The first run's checks alone: the sweeps would meet the same broken routine again.
    const ModuleValidation validation = ValidateFile(arguments[i], {.level = kLevelToday});
    EXPECT_EQ(Failed(validation), Checks{cases[i].check}) << Text(validation);
    const CheckResult* failed = validation.Find(cases[i].check);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(Joined(failed->found).find(cases[i].found), std::string::npos) << Text(validation);
    EXPECT_EQ(failed->meaning, core::Describe(cases[i].cause).likely);
  }
  // All of them in one command: each is reported and the good module after them still passes.
  std::ostringstream out;
  EXPECT_EQ(RunValidate(arguments, {.level = kLevelToday}, out), 1) << out.str();
  EXPECT_NE(out.str().find("7 modules, 1 passed every check"), std::string::npos) << out.str();
}

// With the emulator's budget out of reach, only the time limit stops the looping module; it
// is reported with what it finished before, and the next module still runs.
TEST(Validate, AHangIsATimeoutOfThatModuleAlone) {
  SKIP_WITHOUT_WIN32_MODULES();
  Bytes patched = ReadFile(kWin32 / (std::string(kBase) + ".gau"));
  Write(patched, Layout{patched}.Routine(kUpdate), {0xEB, 0xFE});
  Scratch scratch;
  const std::vector<std::string> arguments = {scratch.Write("hangs.gau", patched).string(),
                                              (kWin32 / "QZN_spoiler.gau").string()};
  const ValidateOptions options{.limit = std::chrono::milliseconds(1500), .block_budget = UINT64_MAX};
  const ModuleValidation hung = ValidateFile(arguments[0], options);
  EXPECT_EQ(Failed(hung), Checks{Check::kProcess}) << Text(hung);
  const std::string text = Text(hung);
  EXPECT_NE(text.find("timed out after"), std::string::npos) << text;
  EXPECT_NE(text.find("last check completed: records"), std::string::npos) << text;
  std::ostringstream out;
  EXPECT_EQ(RunValidate(arguments, options, out), 1);
  EXPECT_NE(out.str().find("2 modules, 1 passed every check; failed: hangs.gau (process)"), std::string::npos)
      << out.str();
}

TEST(Validate, ExitCodesSayWhetherAFileCouldBeRead) {
  Scratch scratch;
  const std::string empty = scratch.Write("empty.gau", {}).string();
  const std::string missing = (fs::path(::testing::TempDir()) / "no_such_module.gau").string();
  std::ostringstream out;
  EXPECT_EQ(RunValidate({empty}, {}, out), 1) << out.str();
  EXPECT_NE(out.str().find("too short for the 64-byte DOS header"), std::string::npos) << out.str();
  out.str("");
  EXPECT_EQ(RunValidate({empty, missing}, {}, out), 2) << out.str();
  EXPECT_NE(out.str().find(missing + "\n  cannot read the file: it does not exist"), std::string::npos)
      << out.str();
  out.str("");
  EXPECT_EQ(RunValidate({::testing::TempDir() + "/validate_no_modules_here_XXXX"}, {}, out), 2);
}

// ---------------------------------------------------------------------------------------
// The child-process helper

TEST(Isolate, ReportsHowTheChildEndedAndWhatItWrote) {
  const struct {
    const char* name;
    std::function<int()> work;
    IsolatedRun::End end;
    int code_or_signal;
    const char* out;
    const char* described;
  } cases[] = {
      {"returns", [] { std::cout << "hello\n"; std::cerr << "warning\n"; return 3; },
       IsolatedRun::End::kExited, 3, "hello\n", "exited with 3"},
      {"crashes", [] { std::cout << "before" << std::flush; raise(SIGSEGV); return 0; },
       IsolatedRun::End::kSignalled, SIGSEGV, "before", "killed by signal 11"},
      {"aborts", [] { std::abort(); return 0; }, IsolatedRun::End::kSignalled, SIGABRT, "",
       "killed by signal 6"},
      {"hangs", [] { std::cout << "working" << std::flush; for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); return 0; },
       IsolatedRun::End::kTimedOut, 0, "working", "timed out after"},
      {"throws", []() -> int { throw std::runtime_error("bad"); }, IsolatedRun::End::kExited, 70, "",
       "exited with 70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IsolatedRun run = RunIsolated(c.work, {.limit = std::chrono::milliseconds(700)});
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.end == IsolatedRun::End::kSignalled ? run.signal : run.end == IsolatedRun::End::kExited ? run.exit_code : 0,
              c.code_or_signal);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.Describe().find(c.described), std::string::npos) << run.Describe();
  }
}

TEST(Isolate, KeepsStreamsApartAndBoundsThem) {
  const IsolatedRun run = RunIsolated(
      [] {
        std::cerr << "diagnostic\n";
        for (int i = 0; i < 100000; ++i) std::cout << "0123456789";
        return 0;
      },
      {.limit = std::chrono::milliseconds(10'000), .output_limit = 4096});
  EXPECT_TRUE(run.ok()) << run.Describe();
  EXPECT_EQ(run.out.size(), 4096u);
  EXPECT_EQ(run.err, "diagnostic\n");
}

// A child that asks for memory without end fails alone, at its limit, not the machine's.
TEST(Isolate, BoundsTheChildsMemory) {
  // 4 GiB of address space, left untouched so that the machine's load does not matter.
  const auto hog = [] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[64u << 20]);
    return 0;
  };
  const IsolatedRun bounded =
      RunIsolated(hog, {.limit = std::chrono::milliseconds(30'000), .memory_limit = size_t{512} << 20});
  EXPECT_FALSE(bounded.ok()) << bounded.Describe();
  EXPECT_NE(bounded.end, IsolatedRun::End::kTimedOut);
  const IsolatedRun small = RunIsolated([] { return std::unique_ptr<char[]>(new char[64u << 20]) ? 0 : 1; },
                                        {.memory_limit = size_t{512} << 20});
  EXPECT_TRUE(small.ok()) << small.Describe() << small.err;
}

}  // namespace
}  // namespace bench
