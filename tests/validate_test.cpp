// panelbench validate: the shipped 32-bit modules pass every check; copies of one with a
// single fault patched in fail exactly the check for that fault; a module that hangs or
// crashes is reported and the run goes on; the child-process helper under it.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_types.h"
#include "bench/isolate.h"
#include "bench/validate.h"
#include "bench/validate_rounds.h"
#include "common/le_bytes.h"
#include "core/module.h"
#include "core/win32/pe_image.h"
#include "gauge_list.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using core::Hex;

const fs::path kWin32 = GAUGE_WIN32_DIR;
// Imports from KERNEL32, USER32 and DSOUND: the module with the most to break.
const char* const kBase = "RADALT_CALLS";

// Looks for the one module kBase and takes the rest of the folder as built along with it.
// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// ahead of any read from the folder.
#define SKIP_WITHOUT_WIN32_MODULES()                                                     \
  if (!fs::exists(kWin32 / (std::string(kBase) + ".gau")))                               \
  GTEST_SKIP() << "the 32-bit modules are not built (" << kWin32.string()                \
               << " is missing); build them with cmake --preset win32 && cmake --build " \
                  "--preset win32"

// A file that cannot be opened gives an empty vector, not an error, so the callers read only after
// SKIP_WITHOUT_WIN32_MODULES() has found the build.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Low byte first, as PE files store numbers: 0x20B becomes 0B 02. Both bytes must already lie
// inside the vector, since nothing here grows it.
void Put16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
// Overwrites in place and keeps the file's length, so every offset in the headers stays valid. The
// values must fit between `at` and the end.
void Write(Bytes& bytes, size_t at, std::initializer_list<uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
}

// Where the PE headers put things, read from the file as a patch needs them.
struct Layout {
  // A reference, so each method reads the bytes as they stand at the time of the call: after a
  // patch to a header, later answers follow the patched values. The vector has to outlive the
  // Layout.
  const Bytes& file;
  // The DOS header holds the offset of the PE signature at 0x3C; the file header starts after the
  // signature's 4 bytes.
  size_t FileHeader() const { return common::Le32(file, 0x3C) + 4; }
  size_t Optional() const { return FileHeader() + 20; }
  // In a PE32 optional header the data directories start at byte 96 and take 8 bytes each, address
  // then size. Directory 5 is therefore at Optional() + 136, with its size at + 140.
  size_t Directory(int index) const { return Optional() + 96 + 8 * index; }
  // The section table follows the optional header, whose length is read from the file header
  // instead of being assumed. Each section header is 40 bytes.
  size_t SectionHeader(int index) const { return Optional() + common::Le16(file, FileHeader() + 16) + 40 * index; }
  int SectionCount() const { return common::Le16(file, FileHeader() + 2); }
  uint32_t ImageBase() const { return common::Le32(file, Optional() + 28); }
  // The section header holding `rva`.
  size_t SectionOf(uint32_t rva) const {
    // Takes the larger of the virtual size (at 8) and the raw size (at 16), so padding after a
    // section's data still counts as inside it: with start 0x3000, sizes 0x1A4 and 0x200, RVA
    // 0x31F0 is found. The test against start comes first because the subtraction is unsigned and
    // would wrap.
    for (int i = 0; i < SectionCount(); ++i) {
      const size_t header = SectionHeader(i);
      const uint32_t start = common::Le32(file, header + 12);
      if (rva >= start && rva - start < std::max(common::Le32(file, header + 8), common::Le32(file, header + 16))) return header;
    }
    // An ASSERT cannot be used in a function that returns a value. This marks the test as failed
    // and goes on with section 0, so the offset returned has no meaning after it.
    ADD_FAILURE() << "no section holds RVA " << Hex(rva);
    return SectionHeader(0);
  }
  // Moves an RVA from the section's address to its place in the file. With the section at RVA
  // 0x3000 and its data at file offset 0x1400, RVA 0x3010 gives 0x1410.
  size_t Offset(uint32_t rva) const {
    const size_t header = SectionOf(rva);
    return common::Le32(file, header + 20) + (rva - common::Le32(file, header + 12));
  }
  // Gives 0 both when the file does not parse and when the name is not exported. Nothing is
  // reported here; a 0 passed on to Offset() fails in SectionOf(), because sections start above
  // the headers.
  uint32_t ExportRva(const std::string& name) const {
    auto parsed = core::win32::ParsePe32(file);
    return parsed.ok() ? parsed.image->Export(name).value_or(0) : 0;
  }
  // The file offset of one of the gauge header's routines: 0 query, 1 install, ... 3 update.
  size_t Routine(int index) const {
    // Two steps through stored pointers: the Linkage record holds the gauge header's address at
    // 0x18, and that header's routine addresses start at 12, so routine 3 is read from header +
    // 24. Both are absolute addresses for the preferred base, hence the ImageBase() taken off
    // before each Offset().
    const uint32_t header = common::Le32(file, Offset(ExportRva("Linkage") + 0x18));
    const uint32_t code = common::Le32(file, Offset(header - ImageBase() + 12 + 4 * index));
    return Offset(code - ImageBase());
  }
  // The same walk, stopped at the absolute address, which is the form the validator's messages
  // print.
  uint32_t RoutineAddress(int index) const {
    const uint32_t header = common::Le32(file, Offset(ExportRva("Linkage") + 0x18));
    return common::Le32(file, Offset(header - ImageBase() + 12 + 4 * index));
  }
};

constexpr int kQuery = 0;
constexpr int kUpdate = 3;

// Renames an imported function in place: the name table entry keeps its slot.
void RenameImport(Bytes& file, const std::string& from, const std::string& to) {
  // The new name may not be longer, or it would run into the bytes after the old one. These
  // assertions leave only this helper; the calling test carries on with an unpatched copy, already
  // marked as failed.
  ASSERT_LE(to.size(), from.size());
  // The terminating zero is part of the search, so a longer name that merely begins with `from`
  // does not match.
  const std::string needle = from + '\0';
  auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(at, file.end()) << "no import named " << from;
  // Clears the whole old name first, so that a shorter one ends in a zero: the 11 characters of
  // CreateFileA over the 12 of LockResource leave one.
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
  // The end of the section's data, rounded up to a multiple of 4 for the tables to come: 0x1A6
  // becomes 0x1A8.
  const uint32_t used = (common::Le32(file, header + 8) + 3) & ~3u;
  const size_t at = layout.Offset(directory);
  // The sizes and the copying loop below are laid out for exactly two existing exports, so any
  // other count stops here.
  ASSERT_EQ(common::Le32(file, at + 20), 2u);
  const uint32_t functions = common::Le32(file, at + 28), names = common::Le32(file, at + 32), ordinals = common::Le32(file, at + 36);
  // Room for three entries in each table: 3 * 4 bytes of function addresses, 3 * 4 of name
  // addresses, and 3 * 2 of ordinals padded to 8. That puts the name's text at + 32. The same 0,
  // 12, 24 and 32 are used as file offsets from `base` below, so the two sets must change
  // together.
  const uint32_t new_functions = section_rva + used, new_names = new_functions + 12,
                 new_ordinals = new_names + 12, new_name = new_ordinals + 8;
  // Everything has to fit in the section's existing raw data. The file does not grow, which keeps
  // the sections after this one where their headers say.
  ASSERT_LE(new_name + name.size() + 1 - section_rva, raw_size) << "no slack after the export data";
  // The file offset of the byte that `new_functions` names as an RVA.
  const size_t base = common::Le32(file, header + 20) + used;
  for (uint32_t i = 0; i < 2; ++i) {
    Put32(file, base + 4 * i, common::Le32(file, layout.Offset(functions + 4 * i)));
    Put32(file, base + 12 + 4 * i, common::Le32(file, layout.Offset(names + 4 * i)));
    Put16(file, base + 24 + 2 * i, common::Le16(file, layout.Offset(ordinals + 2 * i)));
  }
  // The third function entry repeats the first one's address, so the new export points at
  // something real and its name is the only thing wrong with it.
  Put32(file, base + 8, common::Le32(file, layout.Offset(functions)));
  Put32(file, base + 20, new_name);
  // An ordinal entry is an index into the function table, so 2 picks the third entry. The name is
  // put last without sorting; PE name tables are kept in ascending order, so a name added here
  // should sort after the existing ones.
  Put16(file, base + 28, 2);
  std::copy(name.begin(), name.end(), file.begin() + static_cast<ptrdiff_t>(base + 32));
  file[base + 32 + name.size()] = 0;
  // The directory itself stays where it was. Its counts of functions and names, then the addresses
  // of its three tables, are switched to the new copies; the old tables remain in the file without
  // a use.
  Put32(file, at + 20, 3);
  Put32(file, at + 24, 3);
  Put32(file, at + 28, new_functions);
  Put32(file, at + 32, new_names);
  Put32(file, at + 36, new_ordinals);
  // Without this the new tables would lie past the section's virtual size, outside what the
  // section declares as its contents.
  Put32(file, header + 8, raw_size);
  // The directory's size runs from its own start to the end of the new name, the terminating zero
  // included.
  Put32(file, layout.Directory(0) + 4, new_name + static_cast<uint32_t>(name.size()) + 1 - directory);
}

// A folder of this test's own, removed afterwards.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the real name over the X's in this string, so it must be a writable copy, and
    // the path is taken from it only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "validate_XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~Scratch() {
    std::error_code ignored;
    // An empty folder_ means that no folder was made, and nothing is removed. The error_code form
    // keeps the destructor from throwing.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before its path is handed to the validator.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  fs::path folder_;
};

using core::Check;
using Checks = std::vector<Check>;

// Keeps the order of the report. Comparing the result with a list of one check thus says two
// things: that check failed, and no other did.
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

// Puts all findings into one text, so that a test can search for a part of a message without
// knowing which line holds it.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The checks of a run with default options, in report order; the test compares the sequence, not
// just the set. load-cycles is absent because it belongs to level 10 and the default level is 5.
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
  std::set<std::string> built, listed(std::begin(testing::kGaugeNames), std::end(testing::kGaugeNames));
  for (const fs::path& file : files) built.insert(file.stem().string());
  // Compares both ways, so a module that was not built and a stray one in the folder each stop the
  // test before any validation.
  ASSERT_EQ(built, listed) << "dist/win32 holds other modules than the gauge list's";
  for (const fs::path& file : files) {
    const ModuleValidation validation = ValidateFile(file, {});
    Checks run;
    for (const CheckResult& check : validation.checks) run.push_back(check.check);
    // A check that silently did not run could not fail, so passed() alone would not show it. The
    // list of checks that ran is compared first.
    EXPECT_EQ(run, kEveryCheck) << file;
    EXPECT_TRUE(validation.passed()) << Text(validation);
  }
}

// Each row breaks one thing in a copy of a shipped module; exactly its check fails, with the
// likely cause for that kind of fault, and the message names the values found.
struct Breakage {
  const char* name;
  // Changes its own copy of the module in place; the other cases do not see the change.
  std::function<void(Bytes&)> patch;
  Check check;
  // Is given the unpatched bytes, so the expected text can be worked out from a whole file:
  // "truncated" expects half of the original size, and the SSE case looks up the routine's
  // address.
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
         // Makes the TLS entry point at the start of the second section with a size of 24, the
         // length of a 32-bit TLS directory. The entry is thus well inside the image, and its
         // presence is what the check has to object to.
         const Layout layout{file};
         Put32(file, layout.Directory(9), common::Le32(file, layout.SectionHeader(1) + 12));
         Put32(file, layout.Directory(9) + 4, 24);
       },
       Check::kPeTls, [](const Bytes&) { return std::string("data directory 9 (TLS)"); }},
      {"relocations_removed",
       [](Bytes& file) {
         // Clears both halves of the entry, address and size, but leaves the header's "stripped"
         // flag alone; the next case sets that flag and leaves the directory. Either one has to be
         // enough to fail the check.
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
         // The identifier is the first field of the exported Linkage record, so the export's own
         // offset is the place to patch.
         const Layout layout{file};
         Put32(file, layout.Offset(layout.ExportRva("Linkage")), 0x14);
       },
       Check::kRecords, [](const Bytes&) { return std::string("Linkage identifier is 0x14, expected 0x13"); }},
  };
  const Bytes original = ReadFile(kWin32 / (std::string(kBase) + ".gau"));
  Scratch scratch;
  for (const Breakage& breakage : cases) {
    SCOPED_TRACE(breakage.name);
    // A fresh copy for each case, so that faults do not add up and each failure can be put down to
    // one patch.
    Bytes patched = original;
    breakage.patch(patched);
    const ModuleValidation validation =
        ValidateFile(scratch.Write(std::string(breakage.name) + ".gau", patched), {});
    // Equality, not membership: a fault that also upset a second check would fail here, and so
    // would one that stopped its own check from being reached.
    EXPECT_EQ(Failed(validation), Checks{breakage.check}) << Text(validation);
    const CheckResult* check = validation.Find(breakage.check);
    ASSERT_NE(check, nullptr);
    EXPECT_NE(Joined(check->found).find(breakage.found(original)), std::string::npos)
        << "expected \"" << breakage.found(original) << "\" in:\n" << Joined(check->found);
    // Some checks cover several faults, such as pe-shape for a cut file, a 64-bit build and a
    // program. Those rows give the cause expected for their case; the others use the general text
    // for the check.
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
    // A host in the test's own process, used just to read the address. It is gone by the time the
    // patched copies are run.
    PanelHost host;
    std::string error;
    GaugeInstance* gauge = host.Load(kWin32 / "QORV_CHKLST.gau", &error);
    if (gauge == nullptr) return uint32_t{0};
    // The mouse areas are filled from the gauge's mouse list during installation, so the loop
    // below would find none before this call.
    host.Install(*gauge);
    for (const MouseArea& area : gauge->mouse_areas()) {
      if (area.handler != 0) return static_cast<uint32_t>(area.handler);
    }
    return uint32_t{0};
  }();
  ASSERT_NE(handler, 0u) << "the checklist has no mouse handler";
  const auto update = [](const Layout& layout) { return layout.Routine(kUpdate); };
  // The handler's address came from a loaded module, while ImageBase() comes from the file. The
  // difference is an RVA only as long as the module sits at its preferred base.
  const auto button = [handler](const Layout& layout) { return layout.Offset(handler - layout.ImageBase()); };
  // `cause` is the check the host reports; the failure names its likely meaning.
  const struct {
    const char* name;
    const char* gauge;
    // Finds the file offset to overwrite. It is a function because the offset depends on the
    // module, which is read later, in the loop.
    std::function<size_t(const Layout&)> where;
    // Machine code laid over the start of the routine. Each sequence returns, faults or loops by
    // itself, so the rest of the old routine is left in the file but not run.
    std::initializer_list<uint8_t> code;
    Check check;
    // Differs from `check` where one check gathers several kinds of fault: an endless loop and a
    // division by zero both fail lifecycle-run, but each is explained by its own cause.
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
  // Runs parallel to `cases`: arguments[i] is the patched copy for cases[i]. The good module is
  // appended after them, so the loop over `cases` leaves it out.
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
    // Again the whole list of failures, so a routine that spoils a register must not be blamed for
    // the stack or the x87 state as well.
    EXPECT_EQ(Failed(validation), Checks{cases[i].check}) << Text(validation);
    const CheckResult* failed = validation.Find(cases[i].check);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(Joined(failed->found).find(cases[i].found), std::string::npos) << Text(validation);
    EXPECT_EQ(failed->meaning, core::Describe(cases[i].cause).likely);
  }
  // All of them in one command: each is reported and the good module after them still passes.
  std::ostringstream out;
  // Six broken copies and one good module make the 7 in the summary. The good one stands last, so
  // it passes only if the run got past all the others. One failed module is enough for exit status
  // 1.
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
  // The budget would otherwise end the loop as a runaway routine and fail lifecycle-run. At its
  // maximum it is not reached within 1.5 seconds, so the failure falls to the process check. The
  // same limit holds for the good module, which has to finish within it.
  const ValidateOptions options{.limit = std::chrono::milliseconds(1500), .block_budget = UINT64_MAX};
  const ModuleValidation hung = ValidateFile(arguments[0], options);
  EXPECT_EQ(Failed(hung), Checks{Check::kProcess}) << Text(hung);
  const std::string text = Text(hung);
  EXPECT_NE(text.find("timed out after"), std::string::npos) << text;
  // The looping routine is update, which runs after the record checks, so progress made up to
  // there must survive the end of the child. The text searched for is also the start of
  // "records-install", and either id satisfies it.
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
  // An empty file can be read, so it counts as a module that failed: status 1. The next run adds a
  // missing file, and being unable to read an input outranks a failed check: status 2.
  EXPECT_EQ(RunValidate({empty}, {}, out), 1) << out.str();
  EXPECT_NE(out.str().find("too short for the 64-byte DOS header"), std::string::npos) << out.str();
  // Empties the stream, so that the next search cannot be satisfied by the text of the run before.
  out.str("");
  EXPECT_EQ(RunValidate({empty, missing}, {}, out), 2) << out.str();
  EXPECT_NE(out.str().find(missing + "\n  cannot read the file: it does not exist"), std::string::npos)
      << out.str();
  out.str("");
  // A path that leads to nothing to validate is also an unusable input, not an empty success.
  EXPECT_EQ(RunValidate({::testing::TempDir() + "/validate_no_modules_here_XXXX"}, {}, out), 2);
}

// ---------------------------------------------------------------------------------------
// Driving the inputs: sweeps, random rounds, load cycles and the cost of each routine

const fs::path kNativeModules = GAUGE_MODULE_DIR;
const fs::path kNativeFragile = fs::path(GAUGE_FIXTURE_DIR) / "fragile";
const fs::path kWin32Fragile = fs::path(GAUGE_WIN32_FIXTURE_DIR) / "fragile";

// The fragile fixture of `variant` on each back end there is: native always, 32-bit when
// built.
std::vector<fs::path> FragileBuilds(const std::string& variant) {
  // The native build is always first and the 32-bit one, if there is one, last. Callers rely on
  // this: front() is the native module on every machine, and back() is the 32-bit one wherever it
  // was built.
  std::vector<fs::path> builds = {kNativeFragile / ("fragile_" + variant + ".so")};
  if (fs::exists(kWin32Fragile)) builds.push_back(kWin32Fragile / ("fragile_" + variant + ".gau"));
  return builds;
}

bool IsWin32(const fs::path& file) { return file.extension() == ".gau"; }

// A check that did not run gives the same empty text as one that found nothing. Searching the
// result for a message then fails in the ordinary way, without a null pointer to guard against.
std::string Found(const ModuleValidation& validation, Check check) {
  const CheckResult* result = validation.Find(check);
  return result == nullptr ? std::string() : Joined(result->found);
}

// Each fragile gauge breaks at one kind of input only: the first run (level 1) never gives it
// that input and passes; level 5 gives it and fails the check named, with the input and the
// breach in what it found.
TEST(ValidateSweeps, EachFragileGaugeFailsItsCheckAtLevel5AndPassesAtLevel1) {
  const struct {
    const char* variant;
    // In report order, as Failed() returns them. The first one's findings are those searched for
    // the two texts below.
    Checks failed;          // at level 5; the 32-bit and native builds alike unless said
    const char* check_found;  // in the first failed check's findings
    const char* input;      // where it was found
    // Set for a gauge whose only fault is the number of instructions it runs. The native build of
    // it is then expected to pass at both levels.
    bool native_passes = false;  // native code has no instruction count
  } cases[] = {
      {"steady", {}, "", ""},
      {"large", {Check::kSweepInputs, Check::kRandomRound}, "[text-overrun]", "turbine (0x9B, °C) = 1e9: "},
      {"negative", {Check::kSweepInputs, Check::kRandomRound}, "[text-unterminated]", "turbine (0x9B, °C) = -1: "},
      {"nan", {Check::kSweepInputs, Check::kRandomRound}, "[bind-stage]", "turbine (0x9B, °C) = nan: "},
      {"third_click", {Check::kRandomRound}, "[handler-return] the handler of mouse area 1 returned 3", ": click 3, in area 1"},
      {"heavy", {Check::kCostUpdate}, "over the budget of 833333", "an update took 10", true},
  };
  // One flat list over all variants and back ends, so that several modules can be validated at a
  // time. The loops that read the results must visit variants and builds in this same order.
  std::vector<fs::path> files;
  for (const auto& c : cases) {
    for (const fs::path& file : FragileBuilds(c.variant)) files.push_back(file);
  }
  // A fixed seed gives the random round the same steps each time, so a variant that fails by
  // chance clicks does so on every run.
  const ValidateOptions level1{.level = kLevelToday, .seed = 11, .jobs = 4};
  const ValidateOptions level5{.level = kLevelSweeps, .seed = 11, .jobs = 4};
  const std::vector<ModuleValidation> today = ValidateFiles(files, level1);
  const std::vector<ModuleValidation> swept = ValidateFiles(files, level5);
  size_t at = 0;
  for (const auto& c : cases) {
    for (const fs::path& file : FragileBuilds(c.variant)) {
      SCOPED_TRACE(file.filename().string());
      const ModuleValidation& first = today[at];
      // The index moves on here, once for each file and before the `continue` below, so that
      // today, swept and the file being looked at stay in step.
      const ModuleValidation& second = swept[at++];
      EXPECT_TRUE(first.passed()) << Text(first);
      const Checks expected = c.native_passes && !IsWin32(file) ? Checks{} : c.failed;
      EXPECT_EQ(Failed(second), expected) << Text(second);
      // Nothing was found, so there is no text to compare, and front() of an empty list would be
      // undefined.
      if (expected.empty()) continue;
      const std::string found = Found(second, expected.front());
      EXPECT_NE(found.find(c.check_found), std::string::npos) << found;
      EXPECT_NE(found.find(c.input), std::string::npos) << found;
    }
  }
}

// The random round replays from its seed: the same seed finds the same thing at the same step.
TEST(ValidateSweeps, TheRandomRoundReplaysFromItsSeed) {
  // Takes the 32-bit build where there is one and the native build otherwise. The third_click
  // gauge fails in the random round alone, which makes it a fault that depends on the sequence of
  // steps.
  const fs::path file = FragileBuilds("third_click").back();
  const ValidateOptions options{.seed = 424242, .only = {Check::kRandomRound}};
  const ModuleValidation first = ValidateFile(file, options);
  const ModuleValidation again = ValidateFile(file, options);
  ASSERT_EQ(Failed(first), Checks{Check::kRandomRound}) << Text(first);
  // Compares the complete text, step number and input included, so two failures at different steps
  // would not count as a replay.
  EXPECT_EQ(Found(first, Check::kRandomRound), Found(again, Check::kRandomRound));
  EXPECT_NE(Found(first, Check::kRandomRound).find("seed 424242, step "), std::string::npos);
}

// The sweep sets each input to the fixed list, the ends of its range in the units table
// among them.
TEST(ValidateSweeps, SweepValuesHoldTheFixedListAndTheRangeEnds) {
  std::vector<std::string> shown;
  // NaN is not equal to itself, and a label does not prove the number behind it, so these two
  // values are looked for by their raw contents as well.
  bool nan = false, denormal = false;
  for (const SweepValue& value : SweepValues(0x9B)) {
    shown.push_back(value.shown);
    nan |= std::isnan(value.raw);
    denormal |= value.raw == std::numeric_limits<double>::denorm_min();
  }
  // The range ends appear as unit values with the raw number the gauge receives: 1100 °C * 16384 =
  // 18022400, shown as 1.80224e+07. The order is part of the expectation, and index 1 is used
  // again below.
  const std::vector<std::string> expected = {
      "0", "-0", "1", "-1", "0 °C (raw 0)", "1100 °C (raw 1.80224e+07)", "1e9", "-1e9",
      "1e300", "-1e300", "the smallest denormal", "inf", "-inf", "nan"};
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(nan);
  EXPECT_TRUE(denormal);
  // 0 and -0 compare equal, so only the sign bit can tell whether the minus survived.
  EXPECT_TRUE(std::signbit(SweepValues(0x9B)[1].raw)) << "-0 keeps its sign";
  // A token the units table does not know has no range to sweep.
  EXPECT_EQ(SweepValues(0x7777).size(), expected.size() - 2);
}

// The shipped gauges pass the longest level on both back ends. The instruction figures come
// from the deterministic rounds only, so they are the same whatever the seed and the level.
TEST(ValidateSweeps, ShippedGaugesPassLevel10AndTheirCostsAreStable) {
  const auto native = ValidationTargets({kNativeModules.string()});
  ASSERT_EQ(native.size(), 8u);
  const ValidateOptions longest{.level = kLevelLong, .seed = 9, .jobs = 4};
  // The native half comes before the skip below, so it is still checked on a machine without the
  // 32-bit build.
  for (const ModuleValidation& validation : ValidateFiles(native, longest)) {
    EXPECT_TRUE(validation.passed()) << Text(validation);
    EXPECT_NE(validation.Find(Check::kLoadCycles), nullptr);
    EXPECT_TRUE(validation.costs.empty()) << "native code is not counted";
  }
  SKIP_WITHOUT_WIN32_MODULES();
  const auto win32 = ValidationTargets({kWin32.string()});
  const std::vector<ModuleValidation> at10 = ValidateFiles(win32, longest);
  // Both the seed and the level differ from `longest`, so figures that took in random steps or
  // load cycles would not agree between the two runs.
  const std::vector<ModuleValidation> at5 = ValidateFiles(win32, {.level = kLevelSweeps, .seed = 1234, .jobs = 4});
  ASSERT_EQ(at10.size(), 8u);
  for (size_t i = 0; i < at10.size(); ++i) {
    SCOPED_TRACE(win32[i].filename().string());
    EXPECT_TRUE(at10[i].passed()) << Text(at10[i]);
    EXPECT_TRUE(at5[i].passed()) << Text(at5[i]);
    // Ends the test if there are fewer entries, since index 1 is read next. The order of the
    // routines is fixed, with update second.
    ASSERT_EQ(at10[i].costs.size(), 4u);
    const RoutineCost& update = at10[i].costs[1];
    EXPECT_EQ(update.routine, "update");
    EXPECT_GT(update.calls, 72u) << "the sweeps' updates count too";
    EXPECT_GT(update.median, 0u);
    EXPECT_LE(update.worst, kUpdateBudget);
    for (size_t r = 0; r < at10[i].costs.size(); ++r) {
      const RoutineCost& a = at10[i].costs[r];
      const RoutineCost& b = at5[i].costs[r];
      // The number of calls is compared along with the two figures: equal medians could hide a run
      // that had counted more rounds.
      EXPECT_EQ(std::tie(a.routine, a.calls, a.median, a.worst), std::tie(b.routine, b.calls, b.median, b.worst))
          << a.routine;
    }
  }
}

// ---------------------------------------------------------------------------------------
// What a CI system reads

std::vector<ModuleValidation> MixedRun(const ValidateOptions& options) {
  // The folder goes away when this function returns, taking notes.txt with it. The callers work on
  // the results alone and must not validate that path again.
  Scratch scratch;
  const fs::path text = scratch.Write("notes.txt", Bytes{'h', 'i', '\n'});
  // One of each outcome, in an order both output tests index by: 0 passes, 1 fails its checks, 2
  // is no module, 3 does not exist. A further file should go at the end.
  return ValidateFiles({FragileBuilds("steady").front(), FragileBuilds("large").front(), text,
                        fs::path(::testing::TempDir()) / "no_such_module.gau"},
                       options);
}

TEST(ValidateOutput, JsonIsVersionedAndHoldsEveryModuleAndCheck) {
  const ValidateOptions options{.seed = 5, .jobs = 2};
  const std::vector<ModuleValidation> validations = MixedRun(options);
  std::ostringstream out;
  WriteValidationJson(validations, options, out);
  const nlohmann::json json = nlohmann::json::parse(out.str());  // throws when malformed
  EXPECT_EQ(json.at("format"), "panelbench-validate");
  EXPECT_EQ(json.at("version"), 1);
  EXPECT_EQ(json.at("level"), 5);
  EXPECT_EQ(json.at("seed"), 5);
  EXPECT_EQ(json.at("update_budget"), kUpdateBudget);
  const auto& modules = json.at("modules");
  ASSERT_EQ(modules.size(), 4u);
  EXPECT_EQ(modules[0].at("kind"), "native module");
  EXPECT_EQ(modules[0].at("passed"), true);
  EXPECT_TRUE(modules[0].at("cost").is_null());
  EXPECT_EQ(modules[1].at("passed"), false);
  // Starts as false so that a report without any sweep-inputs entry fails too; an expectation
  // placed inside the loop would then never be evaluated.
  bool sweep_failed = false;
  for (const auto& check : modules[1].at("checks")) {
    // The id in the report has to lead back to a known check, because the result of FindCheck is
    // dereferenced. The level written is then compared with the one the program itself uses.
    EXPECT_EQ(check.at("level"), CheckLevel(*core::FindCheck(check.at("id").get<std::string>())));
    if (check.at("id") == "sweep-inputs") {
      sweep_failed = check.at("verdict") == "fail" && check.at("found").size() >= 1 &&
                     check.at("likely").is_string();
    }
  }
  EXPECT_TRUE(sweep_failed) << modules[1].dump(2);
  EXPECT_EQ(modules[2].at("kind"), "not a module");
  EXPECT_EQ(modules[2].at("what_it_is"), "a text file");
  EXPECT_TRUE(modules[2].at("checks").empty());
  EXPECT_EQ(modules[3].at("readable"), false);
  EXPECT_EQ(modules[3].at("read_error"), "does not exist");
  // The counts add up to the whole: 1 passed + 1 failed + 2 unreadable = 4. The text file is among
  // the unreadable, not the failed.
  EXPECT_EQ(json.at("summary").at("modules"), 4);
  EXPECT_EQ(json.at("summary").at("passed"), 1);
  EXPECT_EQ(json.at("summary").at("failed"), 1);
  EXPECT_EQ(json.at("summary").at("unreadable"), 2);
}

TEST(ValidateOutput, JunitNamesEachModuleASuiteAndEachCheckACase) {
  SKIP_WITHOUT_WIN32_MODULES();
  const ValidateOptions options{.seed = 5, .jobs = 2};
  std::vector<ModuleValidation> validations = MixedRun(options);
  // Added after the four of MixedRun, so their indexes stay as they were. A 32-bit module is
  // needed here because native ones carry no cost figures.
  validations.push_back(ValidateFile(kWin32 / "QZN_spoiler.gau", options));
  std::ostringstream out;
  WriteValidationJunit(validations, options, out);
  const std::string text = out.str();
  // xmlFreeDoc runs at every way out of the test, failed assertions included. The nodes taken
  // below belong to this document and are not freed one by one. XML_PARSE_NONET keeps the parser
  // off the network.
  const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "results.xml", nullptr, XML_PARSE_NONET),
      xmlFreeDoc);
  ASSERT_NE(document, nullptr) << text;
  const auto attribute = [](xmlNode* node, const char* name) {
    // xmlGetProp returns a copy that the caller has to free, so the text is moved into a
    // std::string first. A missing attribute comes back as "".
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
  };
  // Looks at direct children only and passes over the text nodes that line breaks between elements
  // produce.
  const auto children = [](xmlNode* node, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, reinterpret_cast<const xmlChar*>(name)) == 0) {
        found.push_back(child);
      }
    }
    return found;
  };
  xmlNode* root = xmlDocGetRootElement(document.get());
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "testsuites");
  const std::vector<xmlNode*> suites = children(root, "testsuite");
  // The loop below uses one index for both lists, so they must be equally long and in the same
  // order.
  ASSERT_EQ(suites.size(), validations.size());
  size_t failures = 0;
  for (size_t i = 0; i < suites.size(); ++i) {
    SCOPED_TRACE(attribute(suites[i], "name"));
    EXPECT_EQ(attribute(suites[i], "name"), validations[i].file.filename().string());
    const std::vector<xmlNode*> cases = children(suites[i], "testcase");
    EXPECT_EQ(attribute(suites[i], "tests"), std::to_string(cases.size()));
    // The counts are rebuilt from the bottom: failure elements make up the suite's number, and the
    // suites' numbers make up the root's. A report with the right elements but a wrong total is
    // caught at the level where it goes wrong.
    size_t failed = 0;
    for (xmlNode* testcase : cases) failed += children(testcase, "failure").size();
    EXPECT_EQ(attribute(suites[i], "failures"), std::to_string(failed));
    failures += failed;
    // A file that could not be read has no checks to match against its cases; the attributes
    // tested at the end cover it.
    if (validations[i].readable()) {
      ASSERT_EQ(cases.size(), validations[i].checks.size());
      for (size_t c = 0; c < cases.size(); ++c) {
        EXPECT_EQ(attribute(cases[c], "name"), validations[i].checks[c].id());
      }
    }
  }
  EXPECT_EQ(attribute(root, "failures"), std::to_string(failures));
  // The 32-bit module's instruction figures are properties of its suite.
  bool update_median = false;
  for (xmlNode* properties : children(suites.back(), "properties")) {
    for (xmlNode* property : children(properties, "property")) {
      // The name is tested first, so stoull sees just the value of the median and not other
      // properties, whose text might not be a number.
      update_median |= attribute(property, "name") == "cost.update.median" && std::stoull(attribute(property, "value")) > 0;
    }
  }
  EXPECT_TRUE(update_median);
  // The unreadable file is an error, the text file a skipped suite.
  EXPECT_EQ(attribute(suites[3], "errors"), "1");
  // Indexes 3 and 2 are the missing file and notes.txt, from the order in MixedRun.
  EXPECT_EQ(attribute(suites[2], "skipped"), "1");
}

// A file that is no module is one line naming what it is and the checks it skips; the
// exit status says the input could not be used.
TEST(ValidateOutput, AFileThatIsNoModuleIsOneLine) {
  Scratch scratch;
  const std::string text = scratch.Write("README.md", Bytes{'#', ' ', 'h', 'i', '\n'}).string();
  std::ostringstream out;
  // There was no failed check, but also nothing that could be validated, so the status is 2 and
  // not 0.
  EXPECT_EQ(RunValidate({text}, {.level = kLevelToday, .seed = 3}, out), 2);
  EXPECT_NE(out.str().find(text + ": not a gauge module (a text file); skipped every check: pe-shape, "),
            std::string::npos)
      << out.str();
  // The skipped checks are named on that one line; a SKIP line for each of them would break the
  // rule.
  EXPECT_EQ(out.str().find("SKIP"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("validate: level 1"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("seed 3"), std::string::npos) << out.str();
}

// --checks and --skip pick checks by id; an unknown id is refused, naming those there are.
TEST(ValidateOutput, ChecksAreChosenById) {
  std::set<Check> chosen;
  std::string error;
  EXPECT_TRUE(ParseCheckIds("sweep-inputs,pe-shape", &chosen, &error));
  EXPECT_EQ(chosen, (std::set<Check>{Check::kSweepInputs, Check::kPeShape}));
  // Three near misses: the beginning of a valid id, a trailing comma that leaves an empty id
  // behind it, and the id of a contract check that the host reports but that cannot be chosen
  // here.
  for (const char* bad : {"sweep", "sweep-inputs,", "text-overrun"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCheckIds(bad, &chosen, &error));
    EXPECT_NE(error.find("is not a validate check; they are pe-shape,"), std::string::npos) << error;
  }
  const ValidateOptions options{.only = {Check::kSweepInputs}, .skip = {}};
  const ModuleValidation swept = ValidateFile(FragileBuilds("negative").front(), options);
  EXPECT_EQ(Failed(swept), Checks{Check::kSweepInputs}) << Text(swept);
  // Checks that were not chosen are left out of the result altogether, not listed with some other
  // verdict.
  EXPECT_EQ(swept.checks.size(), 1u) << Text(swept);
  // This gauge fails both the sweep and the random round, so both have to be skipped before it can
  // pass.
  const ModuleValidation skipped =
      ValidateFile(FragileBuilds("negative").front(), {.skip = {Check::kSweepInputs, Check::kRandomRound}});
  EXPECT_TRUE(skipped.passed()) << Text(skipped);
  EXPECT_EQ(skipped.Find(Check::kSweepInputs), nullptr);
}

// The command line: the list of checks, an unknown id and a check above the level are
// usage errors (2).
TEST(ValidateOutput, CommandLineListsAndRefusesChecks) {
  // Runs the real program through the shell and returns its exit status, or -1 if it could not be
  // started or was killed. Errors are merged into the output, because the refusals may be written
  // to either stream.
  const auto run = [](const std::string& arguments, std::string* output) {
    const std::string command = std::string(PANELBENCH_PATH) + " validate " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output->clear();
    char buffer[4096];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
    // The pipe has been read to its end by now, so the program is not stuck on a full pipe. pclose
    // gives a wait status, not an exit code, so it must be decoded; -1 does not count as a normal
    // exit and stays -1.
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(run("--list-checks", &output), 0);
  // The padding between the columns is part of the text searched for, so a change to the column
  // widths shows up here.
  EXPECT_NE(output.find("load-cycles          level 10  the module loaded"), std::string::npos) << output;
  EXPECT_NE(output.find("cost-update          level 5   every update"), std::string::npos) << output;
  const std::string module = FragileBuilds("steady").front().string();
  // One unknown id refuses the whole command, even beside a valid one; the module is not validated
  // with what remains.
  EXPECT_EQ(run("--checks pe-shape,nope " + module, &output), 2);
  EXPECT_NE(output.find("'nope' is not a validate check"), std::string::npos) << output;
  EXPECT_EQ(run("--skip nope " + module, &output), 2);
  // Both the id and the level are valid by themselves. Together they would run nothing and look
  // like a pass, so the combination is refused.
  EXPECT_EQ(run("--level 1 --checks sweep-inputs " + module, &output), 2);
  EXPECT_NE(output.find("sweep-inputs is a level 5 check; --level 1 does not run it"), std::string::npos) << output;
  EXPECT_EQ(run("--level 5 --seed 77 --format junit " + module, &output), 0);
  EXPECT_NE(output.find("<property name=\"seed\" value=\"77\"/>"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------------------
// The child-process helper

TEST(Isolate, ReportsHowTheChildEndedAndWhatItWrote) {
  const struct {
    const char* name;
    std::function<int()> work;
    IsolatedRun::End end;
    // The exit code for a child that exited, the signal number for one that was killed, and 0 for
    // one that ran out of time, which has neither.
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
    // Only the child that sleeps forever uses up the limit. The others must be done well within
    // it, or they would be reported as timed out.
    const IsolatedRun run = RunIsolated(c.work, {.limit = std::chrono::milliseconds(700)});
    EXPECT_EQ(run.end, c.end);
    // Reads just the field that belongs to the way the child ended; the other one carries no
    // meaning for that case.
    EXPECT_EQ(run.end == IsolatedRun::End::kSignalled ? run.signal : run.end == IsolatedRun::End::kExited ? run.exit_code : 0,
              c.code_or_signal);
    // The children that crash or hang after writing flush first, since text still in the buffer
    // dies with the process. The one that returns does not flush, so its output arrives only if
    // the helper takes care of that on the way out.
    EXPECT_EQ(run.out, c.out);
    // A part of the description is enough, because the timeout text goes on with a duration.
    EXPECT_NE(run.Describe().find(c.described), std::string::npos) << run.Describe();
  }
}

TEST(Isolate, KeepsStreamsApartAndBoundsThem) {
  const IsolatedRun run = RunIsolated(
      [] {
        std::cerr << "diagnostic\n";
        // Writes 1,000,000 bytes against a limit of 4096. The child must still end with 0, so the
        // surplus has to be read and dropped; a parent that stopped reading would leave it blocked
        // on a full pipe until the time limit.
        for (int i = 0; i < 100000; ++i) std::cout << "0123456789";
        return 0;
      },
      {.limit = std::chrono::milliseconds(10'000), .output_limit = 4096});
  EXPECT_TRUE(run.ok()) << run.Describe();
  EXPECT_EQ(run.out.size(), 4096u);
  // The short text on the other stream arrives whole: the limit reached on standard output neither
  // cuts it nor mixes into it.
  EXPECT_EQ(run.err, "diagnostic\n");
}

// A child that asks for memory without end fails alone, at its limit, not the machine's.
TEST(Isolate, BoundsTheChildsMemory) {
  // 4 GiB of address space, left untouched so that the machine's load does not matter.
  const auto hog = [] {
    // Holds on to each block. Freed one by one, they would never add up to more than 64 MiB.
    std::vector<std::unique_ptr<char[]>> blocks;
    // 64 blocks of 64 MiB make the 4 GiB. The arrays are not initialised, so their pages are not
    // written to.
    for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[64u << 20]);
    return 0;
  };
  // At 512 MiB the eighth block cannot fit beside what the process already uses, so the child
  // fails long before the end of its loop. The generous time limit keeps a slow machine from
  // ending it first.
  const IsolatedRun bounded =
      RunIsolated(hog, {.limit = std::chrono::milliseconds(30'000), .memory_limit = size_t{512} << 20});
  EXPECT_FALSE(bounded.ok()) << bounded.Describe();
  // How the child ends is left open, but it must be the memory limit that stops it and not the
  // clock.
  EXPECT_NE(bounded.end, IsolatedRun::End::kTimedOut);
  // The counterpart: a single 64 MiB block under the same limit succeeds, so the failure above
  // comes from the amount asked for and not from having a limit at all.
  const IsolatedRun small = RunIsolated([] { return std::unique_ptr<char[]>(new char[64u << 20]) ? 0 : 1; },
                                        {.memory_limit = size_t{512} << 20});
  EXPECT_TRUE(small.ok()) << small.Describe() << small.err;
}

}  // namespace
}  // namespace bench
