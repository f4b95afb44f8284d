// The 32-bit module engine: the shipped 32-bit modules loaded and called on the emulated
// CPU, malformed module files, hand-assembled routines that break the calling convention,
// calls nested through host functions, the system functions and the sound shims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/sound_device.h"
#include "core/win32/directsound32.h"
#include "core/win32/le_bytes.h"
#include "core/win32/machine.h"
#include "core/win32/system_imports.h"
#include "tests/support/clip_tables.h"
#include "tests/support/gauge_tables.h"

namespace core::win32 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using core::Check;
using core::CheckId;

const std::vector<std::string> kGauges(std::begin(bench::testing::kGaugeNames),
                                       std::end(bench::testing::kGaugeNames));

void Put16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path ModulePath(const std::string& gauge) {
  return fs::path(GAUGE_WIN32_DIR) / (gauge + ".gau");
}

#define SKIP_WITHOUT_WIN32_MODULES()                                                     \
  if (!fs::exists(ModulePath("QORV_CHKLST")))                                             \
  GTEST_SKIP() << "the 32-bit modules are not built (" << GAUGE_WIN32_DIR                 \
               << " is missing); build them with cmake --preset win32 && cmake --build " \
                  "--preset win32"

// The system functions, and a sound device that never opens.
ImportResolver StandardResolver() {
  std::vector<ImportEntry> entries = SystemImports();
  for (ImportEntry& entry : DirectSoundImports(
           {.create = [](const void*, IDirectSound** device, void*) {
             if (device != nullptr) *device = nullptr;
             return kResultNoDriver;
           }})) {
    entries.push_back(std::move(entry));
  }
  return MakeResolver(std::move(entries));
}

std::unique_ptr<Machine> LoadGauge(const std::string& gauge, LoadOptions options = {}) {
  auto loaded = Machine::Load(ModulePath(gauge), StandardResolver(), std::move(options));
  EXPECT_NE(loaded.machine, nullptr) << gauge << ": " << loaded.error;
  return std::move(loaded.machine);
}

// The thunk a module's import slot holds.
uint32_t ImportedFunction(Machine& machine, const std::string& name) {
  for (const PeImport& import : machine.image().imports) {
    if (import.name == name) return machine.Read32(machine.base() + import.slot_rva).value_or(0);
  }
  return 0;
}

uint32_t GaugeHeaderOf(Machine& machine) {
  return machine.Read32(machine.Export("Linkage") + 0x18).value_or(0);
}

// A panel services table whose every entry faults as not provided, with `provided` filled in.
uint32_t ServicesTable(Machine& machine,
                       std::vector<std::pair<uint32_t, HostFunction>> provided) {
  const uint32_t table = machine.Allocate(0xA4, 4);
  for (uint32_t offset = 0; offset < 0xA4; offset += 4) {
    machine.Write32(table + offset, machine.MakeThunk("service " + std::to_string(offset), 0, {}));
  }
  for (auto& [offset, function] : provided) {
    machine.Write32(table + offset, machine.MakeThunk("service", function.argument_bytes,
                                                      std::move(function.handler)));
  }
  machine.Write32(machine.Export("ImportTable") + 4, table);
  return table;
}

// ---------------------------------------------------------------------------------------
// A small DLL made here: .text at 0x1000 (a lone ret), read-only .rdata at 0x2000.

constexpr uint32_t kFixtureBase = 0x10000000;

Bytes MinimalDll() {
  Bytes file(0x600, 0);
  Put16(file, 0, 0x5A4D);
  Put32(file, 0x3C, 0x80);
  Put32(file, 0x80, 0x4550);
  Put16(file, 0x84, 0x14C);             // Machine
  Put16(file, 0x86, 2);                 // NumberOfSections
  Put16(file, 0x84 + 16, 224);          // SizeOfOptionalHeader
  Put16(file, 0x84 + 18, 0x2102);       // DLL, 32-bit, executable
  const size_t optional = 0x98;
  Put16(file, optional, 0x10B);
  Put32(file, optional + 28, kFixtureBase);
  Put32(file, optional + 32, 0x1000);   // SectionAlignment
  Put32(file, optional + 36, 0x200);    // FileAlignment
  Put32(file, optional + 56, 0x3000);   // SizeOfImage
  Put32(file, optional + 60, 0x200);    // SizeOfHeaders
  Put32(file, optional + 92, 16);
  auto section = [&](size_t at, const char* name, uint32_t rva, uint32_t raw, uint32_t flags) {
    std::memcpy(&file[at], name, std::strlen(name));
    Put32(file, at + 8, 0x200);
    Put32(file, at + 12, rva);
    Put32(file, at + 16, 0x200);
    Put32(file, at + 20, raw);
    Put32(file, at + 36, flags);
  };
  section(optional + 224, ".text", 0x1000, 0x200, 0x60000020);
  section(optional + 224 + 40, ".rdata", 0x2000, 0x400, 0x40000040);
  file[0x200] = 0xC3;
  return file;
}

std::unique_ptr<Machine> FixtureMachine() {
  auto loaded = Machine::Load(MinimalDll(), StandardResolver());
  EXPECT_NE(loaded.machine, nullptr) << loaded.error;
  return std::move(loaded.machine);
}

// Code placed in the machine's heap.
uint32_t Place(Machine& machine, const Bytes& code) {
  const uint32_t address = machine.Allocate(static_cast<uint32_t>(code.size()), 16);
  std::memcpy(machine.MutableBytes(address, static_cast<uint32_t>(code.size())), code.data(),
              code.size());
  machine.CodeWritten(address, static_cast<uint32_t>(code.size()));
  return address;
}

Bytes With32(Bytes code, size_t at, uint32_t value) {
  Put32(code, at, value);
  return code;
}

// ---------------------------------------------------------------------------------------
// The shipped modules

TEST(Win32Modules, EveryModuleLoadsRunsItsEntryAndShowsItsRecords) {
  SKIP_WITHOUT_WIN32_MODULES();
  for (const std::string& gauge : kGauges) {
    SCOPED_TRACE(gauge);
    auto machine = LoadGauge(gauge);
    ASSERT_NE(machine, nullptr);
    const uint32_t linkage = machine->Export("Linkage");
    const uint32_t import_table = machine->Export("ImportTable");
    ASSERT_NE(linkage, 0u);
    ASSERT_NE(import_table, 0u);
    EXPECT_EQ(machine->Read32(linkage), 0x13u);
    EXPECT_EQ(machine->Read32(import_table), 0x0Fu);
    const uint32_t header = GaugeHeaderOf(*machine);
    EXPECT_EQ(machine->Read32(header), 0x262u);
    EXPECT_EQ(machine->ReadString(machine->Read32(header + 4).value_or(0), 64), gauge);
    // The host reads the records in place.
    const uint8_t* record = machine->Bytes(linkage, 32);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(machine->Address(record), linkage);
    const CallResult detach = machine->Unload();
    EXPECT_TRUE(detach.ok()) << detach.Describe();
    EXPECT_EQ(detach.value, 1u);
  }
}

TEST(Win32Modules, ModuleMovedFromItsPreferredBaseStillRuns) {
  SKIP_WITHOUT_WIN32_MODULES();
  auto machine = LoadGauge("QORV_CHKLST", {.base = 0x20000000});
  ASSERT_NE(machine, nullptr);
  const uint32_t header = GaugeHeaderOf(*machine);
  EXPECT_EQ(header >> 28, 2u) << std::hex << header;
  EXPECT_EQ(machine->ReadString(machine->Read32(header + 4).value_or(0), 64), "QORV_CHKLST");
  // The query routine reaches the services through relocated addresses.
  uint32_t queried_root = 0;
  ServicesTable(*machine, {{0x60, {4, [&](ImportCall& call) {
                                     queried_root = call.Arg(0);
                                     call.ReturnInt(3);
                                   }}}});
  const CallResult query = machine->Call(machine->Read32(header + 0x0C).value_or(0), {},
                                         ReturnKind::kInt32, "query");
  EXPECT_TRUE(query.ok()) << query.Describe();
  EXPECT_EQ(query.value, 3u);
  EXPECT_EQ(queried_root, machine->Read32(machine->Read32(header + 8).value_or(0)));
  EXPECT_EQ(queried_root >> 28, 2u);
}

TEST(Win32Modules, QueryRoutineCallsQueryElementsWithTheRoot) {
  SKIP_WITHOUT_WIN32_MODULES();
  for (const std::string& gauge : kGauges) {
    SCOPED_TRACE(gauge);
    auto machine = LoadGauge(gauge);
    ASSERT_NE(machine, nullptr);
    std::vector<uint32_t> roots;
    ServicesTable(*machine, {{0x60, {4, [&](ImportCall& call) {
                                       roots.push_back(call.Arg(0));
                                       call.ReturnInt(41);
                                     }}}});
    const uint32_t header = GaugeHeaderOf(*machine);
    const CallResult query = machine->Call(machine->Read32(header + 0x0C).value_or(0), {},
                                           ReturnKind::kInt32, "query");
    EXPECT_TRUE(query.ok()) << query.Describe();
    EXPECT_EQ(query.value, 41u);
    const uint32_t root = machine->Read32(machine->Read32(header + 8).value_or(0)).value_or(0);
    EXPECT_EQ(roots, std::vector<uint32_t>{root});
  }
}

// UpdateElements calls the needle's callback, as the host does: a call nested in a host
// function, returning a double on the x87. The emulated module must agree with the native
// build of the same gauge to the bit.
TEST(Win32Modules, NeedleCallbackNestedInUpdateMatchesTheNativeModule) {
  SKIP_WITHOUT_WIN32_MODULES();
  auto machine = LoadGauge("QZN_turb_temp");
  ASSERT_NE(machine, nullptr);
  auto native = core::Module::Load(fs::path(GAUGE_MODULE_DIR) / "QZN_turb_temp.so");
  ASSERT_NE(native.module, nullptr) << native.error;
  const auto& linkage = *native.module->Record<ModuleLinkage>(native.module->linkage_address());
  auto& native_needle = *reinterpret_cast<NeedleElement*>(linkage.gauges[0]->elements[0]->next[0]);

  const uint32_t root = machine->Read32(machine->Read32(GaugeHeaderOf(*machine) + 8).value_or(0)).value_or(0);
  const uint32_t needle = machine->Read32(machine->Read32(root + 0x28).value_or(0)).value_or(0);
  ASSERT_EQ(machine->Read32(needle), 1u);  // a needle
  double input = 0;
  CallResult inner;
  ServicesTable(*machine, {{0x6C, {4, [&](ImportCall& call) {
                                     Machine& m = call.machine();
                                     std::memcpy(m.MutableBytes(needle + 0x3C + 12, 8), &input, 8);
                                     inner = m.Call(m.Read32(needle + 0x58).value_or(0),
                                                    {needle + 0x3C}, ReturnKind::kDouble,
                                                    "needle callback");
                                   }}}});
  const uint32_t update = machine->Read32(GaugeHeaderOf(*machine) + 0x18).value_or(0);
  for (double value : {0.0, 650.0 * 16384, 99.5 * 16384, 1e12, -3.0, 123456.789,
                       std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    input = value;
    const CallResult outer = machine->Call(update, {}, ReturnKind::kNone, "update");
    EXPECT_TRUE(outer.ok()) << outer.Describe();
    EXPECT_TRUE(inner.ok()) << inner.Describe();
    native_needle.source.value = value;
    const double expected = native_needle.callback(&native_needle.source);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(inner.real));
    } else {
      EXPECT_EQ(inner.real, expected);
    }
  }
}

TEST(Win32Modules, WsprintfThroughTheModulesImportIsCdeclAndBounded) {
  SKIP_WITHOUT_WIN32_MODULES();
  auto machine = LoadGauge("QORV_NAVINF");
  ASSERT_NE(machine, nullptr);
  const uint32_t wsprintf = ImportedFunction(*machine, "wsprintfA");
  ASSERT_NE(wsprintf, 0u);
  const uint32_t buffer = machine->Allocate(2048, 4);
  const uint32_t format = machine->Allocate(16, 4);
  // push value; push format; push buffer; call wsprintfA; add esp, 12 (the caller pops); ret
  const Bytes code = {0x68, 0, 0, 0, 0, 0x68, 0, 0, 0, 0, 0x68, 0, 0, 0, 0,
                      0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0x83, 0xC4, 0x0C, 0xC3};
  struct Case {
    const char* format;
    uint32_t value;
    std::string text;
  } cases[] = {
      {"%03d", 7, "007"},
      {"%03d", 1234, "1234"},
      {"%2000d", 5, std::string(1023, ' ')},  // the system's output stops at 1023 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::strcpy(reinterpret_cast<char*>(machine->MutableBytes(format, 16)), c.format);
    Bytes routine = With32(With32(With32(With32(code, 1, c.value), 6, format), 11, buffer), 16, wsprintf);
    const CallResult result = machine->Call(Place(*machine, routine), {}, ReturnKind::kInt32, "format");
    EXPECT_TRUE(result.ok()) << result.Describe();
    EXPECT_EQ(result.value, c.text.size());
    EXPECT_EQ(machine->ReadString(buffer, 2048), c.text);
  }
}

TEST(Win32Modules, ResourceFunctionsFindTheModulesBitmapAndClips) {
  SKIP_WITHOUT_WIN32_MODULES();
  auto machine = LoadGauge("QORV_CHKLST", {.file_name = "C:\\Sim\\Gauges\\QORV_CHKLST.gau"});
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  auto call = [&](const char* function, std::initializer_list<uint32_t> arguments) {
    const CallResult result = m.Call(ImportedFunction(m, function), arguments, ReturnKind::kInt32, function);
    EXPECT_TRUE(result.ok()) << result.Describe();
    return result.value;
  };
  auto text = [&](const std::string& value) {
    const uint32_t address = m.Allocate(static_cast<uint32_t>(value.size() + 1), 1);
    std::memcpy(m.MutableBytes(address, static_cast<uint32_t>(value.size())), value.data(), value.size());
    return address;
  };

  // The module finds itself by its file name's last part, in any case, or by null.
  const uint32_t base = m.base();
  EXPECT_EQ(call("GetModuleHandleA", {text("c:/other/qorv_chklst.GAU")}), base);
  EXPECT_EQ(call("GetModuleHandleA", {0}), base);
  EXPECT_EQ(call("GetModuleHandleA", {text("QORV_CHKLST")}), 0u);  // ".dll" is implied
  EXPECT_EQ(call("GetModuleHandleA", {text("QORV_NAVINF.gau")}), 0u);

  // The background, by number and by "#number".
  for (uint32_t name : {255u, text("#255")}) {
    const uint32_t found = call("FindResourceA", {base, name, 2});
    ASSERT_NE(found, 0u);
    const uint32_t data = call("LoadResource", {base, found});
    EXPECT_EQ(call("LockResource", {data}), data);
    EXPECT_EQ(m.Read32(data), 40u);  // BITMAPINFOHEADER
    EXPECT_GT(call("SizeofResource", {base, found}), 40u);
  }
  // Every clip, by a name in any case.
  const uint32_t wav = text("wav");
  for (const auto& clip : bench::testing::kChecklistClipRows) {
    SCOPED_TRACE(clip.name);
    std::string lower = clip.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    const uint32_t found = call("FindResourceA", {base, text(lower), wav});
    ASSERT_NE(found, 0u);
    const uint32_t data = call("LockResource", {call("LoadResource", {base, found})});
    const uint8_t* riff = m.Bytes(data, 4);
    ASSERT_NE(riff, nullptr);
    EXPECT_EQ(std::string(riff, riff + 4), "RIFF");
    EXPECT_EQ(call("SizeofResource", {base, found}), clip.resource_bytes);
  }
  EXPECT_EQ(call("FindResourceA", {base, text("NO_SUCH_CLIP"), wav}), 0u);
  EXPECT_EQ(call("FindResourceA", {base + 4, 255, 2}), 0u);
  EXPECT_EQ(call("LoadResource", {base, base + 0x10}), 0u);
  EXPECT_EQ(call("SizeofResource", {base, 0}), 0u);

  // GetModuleFileNameA writes at most size - 1 characters and a NUL.
  const uint32_t buffer = m.Allocate(64, 4);
  EXPECT_EQ(call("GetModuleFileNameA", {base, buffer, 64}), 29u);
  EXPECT_EQ(m.ReadString(buffer, 64), "C:\\Sim\\Gauges\\QORV_CHKLST.gau");
  EXPECT_EQ(call("GetModuleFileNameA", {base, buffer, 8}), 8u);
  EXPECT_EQ(m.ReadString(buffer, 64), "C:\\Sim\\");
  EXPECT_NE(call("GetActiveWindow", {}), 0u);
}

// ---------------------------------------------------------------------------------------
// Which section holds an address: the host's reads, the emulator's page protections and
// validate's record check all take the loader's rule.

TEST(PeSections, ASectionCoversItsVirtualSizeRoundedToTheSectionAlignment) {
  PeImage image;
  image.size_of_image = 0x5000;
  image.section_alignment = 0x1000;
  image.sections = {{.name = ".text", .rva = 0x1000, .virtual_size = 0x234},
                    {.name = ".data", .rva = 0x2000, .virtual_size = 0x1001},
                    {.name = ".rsrc", .rva = 0x4000, .virtual_size = 0x10}};
  const struct {
    uint64_t rva, size;
    const char* section;  // null: none holds all of it
  } cases[] = {
      {0x1000, 1, ".text"},      // the first byte
      {0x1233, 1, ".text"},      // the last byte of the virtual size
      {0x1234, 4, ".text"},      // the padding up to the alignment is mapped with the section
      {0x1FFF, 1, ".text"},      // the last byte of its last page
      {0x1FFF, 2, nullptr},      // a range running into the next section
      {0x2FFC, 8, ".data"},      // a virtual size one past a page takes two pages
      {0x3FFF, 1, ".data"},
      {0x0FFF, 1, nullptr},      // the headers
      {0x4FFF, 1, ".rsrc"},
      {0x5000, 1, nullptr},      // past SizeOfImage
      {0x4000, 0x1001, nullptr},
  };
  for (const auto& c : cases) {
    const PeSection* found = image.SectionAt(c.rva, c.size);
    EXPECT_EQ(found != nullptr ? found->name : "none", c.section ? c.section : "none")
        << Hex(c.rva) << "+" << c.size;
  }
  // Without an alignment a section covers just its virtual size.
  image.section_alignment = 0;
  EXPECT_NE(image.SectionAt(0x1233, 1), nullptr);
  EXPECT_EQ(image.SectionAt(0x1234, 1), nullptr);
}

// ---------------------------------------------------------------------------------------
// Malformed modules

TEST(Win32Modules, MalformedFilesAreRejectedNamingTheField) {
  SKIP_WITHOUT_WIN32_MODULES();
  const Bytes original = ReadFile(ModulePath("QORV_NAVINF"));
  const uint32_t nt = Le32(original, 0x3C);
  const uint32_t sections = nt + 24 + (original[nt + 20] | original[nt + 21] << 8);
  // Each is the file's shape; the kind of problem tells a reader what the file most likely is,
  // and the message names the field.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> corrupt;
    PeProblem problem;
    std::string field;
  } cases[] = {
      {"truncated", [](Bytes& f) { f.resize(40); }, PeProblem::kCutShort, "40 bytes"},
      {"not MZ", [](Bytes& f) { f[0] = 'X'; }, PeProblem::kMalformed, "e_magic is 0x5A58"},
      {"bad e_lfanew", [](Bytes& f) { Put32(f, 0x3C, 0x7FFFFFF0); }, PeProblem::kCutShort,
       "e_lfanew 0x7FFFFFF0"},
      {"x86-64", [&](Bytes& f) { Put16(f, nt + 4, 0x8664); }, PeProblem::kMachine, "Machine is 0x8664"},
      {"PE32+", [&](Bytes& f) { Put16(f, nt + 24, 0x20B); }, PeProblem::kPe32Plus, "Magic is 0x20B"},
      {"not a DLL", [&](Bytes& f) { f[nt + 23] &= ~0x20; }, PeProblem::kNotDll, "Characteristics"},
      {"section outside the file", [&](Bytes& f) { Put32(f, sections + 20, static_cast<uint32_t>(f.size())); },
       PeProblem::kCutShort, "section .text raw data 0x" },
      {"absurd SizeOfImage", [&](Bytes& f) { Put32(f, nt + 24 + 56, 0xFFFFF000); },
       PeProblem::kMalformed, "SizeOfImage 0xFFFFF000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = original;
    c.corrupt(file);
    EXPECT_EQ(ParsePe32(file).problem, c.problem);
    const auto loaded = Machine::Load(file, StandardResolver());
    EXPECT_EQ(loaded.machine, nullptr);
    EXPECT_EQ(CheckId(loaded.check), CheckId(Check::kPeShape));
    EXPECT_NE(loaded.error.find(c.field), std::string::npos) << loaded.error;
  }
  const auto outside = ParsePe32([&] {
    Bytes file = original;
    Put32(file, sections + 20, static_cast<uint32_t>(file.size()));
    return file;
  }());
  EXPECT_NE(outside.error.find("lies outside the " + std::to_string(original.size()) + "-byte file"),
            std::string::npos) << outside.error;
}

TEST(Win32Modules, AnImportTheHostLacksIsALoadErrorNamingIt) {
  SKIP_WITHOUT_WIN32_MODULES();
  // Only the system functions: no sound.
  const ImportResolver without_sound = MakeResolver(SystemImports());
  const struct {
    const char* gauge;
    const char* error;
  } cases[] = {
      {"QORV_CHKLST", "imports DSOUND.dll!#1, which the host does not provide"},
      {"RADALT_CALLS", "imports DSOUND.dll!DirectSoundCreate, which the host does not provide"},
  };
  for (const auto& c : cases) {
    const auto loaded = Machine::Load(ModulePath(c.gauge), without_sound);
    EXPECT_EQ(loaded.machine, nullptr);
    EXPECT_EQ(CheckId(loaded.check), CheckId(Check::kPeImports));
    EXPECT_EQ(loaded.error, c.error);
  }
  EXPECT_NE(Machine::Load(ModulePath("QORV_NAVINF"), without_sound).machine, nullptr);
}

// ---------------------------------------------------------------------------------------
// Routines that break the rules

TEST(Win32Calls, EachBreachOrFaultIsNamed) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  machine->set_block_budget(200'000);
  const uint32_t rdata = kFixtureBase + 0x2000;
  const uint32_t missing = machine->MakeThunk("USER32.dll!MessageBoxA", 16, {});
  const uint32_t fill = machine->AllocateFill(16);
  // Each case ends in a fault or returns with a breach, or neither; the message names the
  // routine and the values.
  struct Case {
    const char* what;
    Bytes code;
    std::vector<uint32_t> arguments;
    ReturnKind kind;
    std::optional<Check> fault;
    std::optional<Check> breach;
    std::string values;  // a part of the message
  } cases[] = {
      {"returns cleanly", {0xC2, 0x08, 0x00}, {1, 2}, ReturnKind::kInt32, {}, {}, ""},
      {"returns a double", {0xD9, 0xE8, 0xC3}, {}, ReturnKind::kDouble, {}, {}, ""},
      {"clobbers EBX", {0xBB, 0x01, 0, 0, 0, 0xC3}, {}, ReturnKind::kNone, {}, Check::kCallRegisters,
       "EBX was 0xB0B0B0B1 before the call and 0x1 after"},
      {"sets the direction flag", {0xFD, 0xC3}, {}, ReturnKind::kNone, {}, Check::kCallDirectionFlag, ""},
      {"leaves an x87 value", {0xD9, 0xE8, 0xC3}, {}, ReturnKind::kNone, {}, Check::kCallX87Stack,
       "holds 1 value on return; it must hold none"},
      {"returns no double", {0xC3}, {}, ReturnKind::kDouble, {}, Check::kCallX87Stack,
       "holds 0 values on return; it must hold exactly the result"},
      {"changes the control word", {0x68, 0x7F, 0x02, 0, 0, 0xD9, 0x2C, 0x24, 0x58, 0xC3}, {},
       ReturnKind::kNone, {}, Check::kCallX87ControlWord, "is 0x27F on return, 0x37F before the call"},
      {"returns without popping", {0xC3}, {1, 2}, ReturnKind::kNone, {}, Check::kCallStack,
       "popped 0 argument bytes on return, expected 8"},
      {"invalid instruction", {0x90, 0x0F, 0x0B}, {}, ReturnKind::kNone, Check::kFaultInvalidInstruction,
       {}, ""},
      {"writes read-only memory", With32({0xC7, 0x05, 0, 0, 0, 0, 1, 0, 0, 0, 0xC3}, 2, rdata), {},
       ReturnKind::kNone, Check::kFaultReadOnlyMemory, {}, Hex(rdata)},
      {"reads address 0", {0xA1, 0, 0, 0, 0, 0xC3}, {}, ReturnKind::kNone, Check::kFaultUnmappedMemory,
       {}, "read from unmapped memory at 0x0"},
      {"jumps to unmapped memory", {0xB8, 0, 0, 0, 0x50, 0xFF, 0xE0}, {}, ReturnKind::kNone,
       Check::kFaultUnmappedMemory, {}, "jump to unmapped memory at 0x50000000"},
      {"jumps into data", With32({0xB8, 0, 0, 0, 0, 0xFF, 0xE0}, 1, rdata), {}, ReturnKind::kNone,
       Check::kFaultNonExecutable, {}, Hex(rdata)},
      // The stack and the fill region are mapped through callbacks, without protections.
      {"jumps into the stack", {0x89, 0xE0, 0xFF, 0xE0}, {}, ReturnKind::kNone,
       Check::kFaultNonExecutable, {}, "jump to non-executable memory"},
      {"jumps into the fill region", With32({0xB8, 0, 0, 0, 0, 0xFF, 0xE0}, 1, fill), {},
       ReturnKind::kNone, Check::kFaultNonExecutable, {}, Hex(fill)},
      {"divides by zero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, {}, ReturnKind::kNone, Check::kFaultDivide, {}, ""},
      {"breaks", {0xCC, 0xC3}, {}, ReturnKind::kNone, Check::kFaultTrap, {}, "breakpoint"},
      {"loops forever", {0xEB, 0xFE}, {}, ReturnKind::kNone, Check::kFaultRunaway, {}, "ran 200000 blocks"},
      {"calls what the host lacks", With32({0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3}, 1, missing), {},
       ReturnKind::kNone, Check::kFaultMissingFunction, {}, "USER32.dll!MessageBoxA"},
      {"returns to an outer gate", With32({0x58, 0xB8, 0, 0, 0, 0, 0xFF, 0xE0}, 2, Machine::kThunkBase + 2 * Machine::kThunkSize),
       {}, ReturnKind::kNone, Check::kFaultOuterReturn, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult result = machine->Call(Place(*machine, c.code), c.arguments, c.kind, "routine");
    EXPECT_EQ(result.fault.has_value(), c.fault.has_value()) << result.Describe();
    if (result.fault && c.fault) {
      EXPECT_EQ(CheckId(result.fault->check), CheckId(*c.fault)) << result.Describe();
      EXPECT_EQ(result.fault->routine, "routine");
      EXPECT_NE(result.fault->what.find(c.values), std::string::npos) << result.fault->what;
    }
    if (!c.breach) {
      EXPECT_TRUE(result.breaches.empty()) << result.Describe();
    } else {
      ASSERT_EQ(result.breaches.size(), 1u) << result.Describe();
      EXPECT_EQ(CheckId(result.breaches[0].check), CheckId(*c.breach));
      EXPECT_EQ(result.breaches[0].routine, "routine");
      EXPECT_NE(result.breaches[0].what.find(c.values), std::string::npos) << result.breaches[0].what;
    }
  }
  // The machine still runs after every fault.
  const CallResult after = machine->Call(Place(*machine, {0xB8, 7, 0, 0, 0, 0xC3}), {},
                                         ReturnKind::kInt32, "after");
  EXPECT_TRUE(after.ok()) << after.Describe();
  EXPECT_EQ(after.value, 7u);
  EXPECT_NE(machine->Bytes(kFixtureBase, 0x3000), nullptr);
}

// The machine counts every instruction a call runs, exactly and the same each time: a loop
// of N turns (dec ecx; jnz) runs two instructions a turn more than a loop of one.
TEST(Win32Calls, InstructionsRunAreCountedExactlyAndAlike) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  // mov ecx, N; again: dec ecx; jnz again; ret
  const auto loop = [&](uint32_t turns) {
    const uint32_t code = Place(*machine, With32({0xB9, 0, 0, 0, 0, 0x49, 0x75, 0xFD, 0xC3}, 1, turns));
    const uint64_t before = machine->instructions_run();
    const CallResult result = machine->Call(code, {}, ReturnKind::kNone, "loop");
    EXPECT_TRUE(result.ok()) << result.Describe();
    return machine->instructions_run() - before;
  };
  const uint64_t one = loop(1);
  EXPECT_GE(one, 4u) << "mov, dec, jnz and ret at least";
  for (const uint32_t turns : {2u, 10u, 1000u, 100000u}) {
    SCOPED_TRACE(turns);
    EXPECT_EQ(loop(turns), one + 2 * uint64_t{turns - 1});
    EXPECT_EQ(loop(turns), loop(turns)) << "the same call counts the same";
  }
}

TEST(Win32Calls, HostFunctionsCallBackIntoEmulatedCode) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  // inner(x) = x * 3, __stdcall: mov eax, [esp+4]; lea eax, [eax+eax*2]; ret 4
  const uint32_t inner = Place(m, {0x8B, 0x44, 0x24, 0x04, 0x8D, 0x04, 0x40, 0xC2, 0x04, 0x00});
  const uint32_t faulty = Place(m, {0x0F, 0x0B});
  uint32_t callee = inner;
  CallResult nested;
  // The host function calls `callee` with its own argument and adds 1.
  const uint32_t host = m.MakeThunk("host", 4, [&](ImportCall& call) {
    nested = call.machine().Call(callee, {call.Arg(0)}, ReturnKind::kInt32, "inner");
    call.ReturnInt(nested.value + 1);
  });
  // outer(x) keeps EBX = 100 and 53-bit precision across the host call, as gauge code may:
  //   push ebx; mov ebx, 100; sub esp, 4; mov word [esp], 0x27F; fldcw [esp]
  //   push [esp+12]; mov eax, host; call eax; add eax, ebx; fnstcw [cell]
  //   mov word [esp], 0x37F; fldcw [esp]; add esp, 4; pop ebx; ret 4
  const uint32_t cell = m.Allocate(4, 4);
  auto outer_calling = [&](uint32_t function) {
    return Place(m, With32(With32({0x53, 0xBB, 100, 0, 0, 0, 0x83, 0xEC, 0x04,
                                   0x66, 0xC7, 0x04, 0x24, 0x7F, 0x02, 0xD9, 0x2C, 0x24,
                                   0xFF, 0x74, 0x24, 0x0C, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0,
                                   0x01, 0xD8, 0xD9, 0x3D, 0, 0, 0, 0,
                                   0x66, 0xC7, 0x04, 0x24, 0x7F, 0x03, 0xD9, 0x2C, 0x24,
                                   0x83, 0xC4, 0x04, 0x5B, 0xC2, 0x04, 0x00},
                                  23, function), 33, cell));
  };
  const uint32_t outer = outer_calling(host);
  CallResult result = m.Call(outer, {5}, ReturnKind::kInt32, "outer");
  EXPECT_TRUE(result.ok()) << result.Describe();
  EXPECT_TRUE(nested.ok()) << nested.Describe();
  EXPECT_EQ(nested.value, 15u);
  EXPECT_EQ(result.value, 116u);  // the outer routine's EBX survived the nested call
  EXPECT_EQ(m.Read32(cell).value_or(0) & 0xFFFF, 0x27Fu);  // and so did its precision

  // A call back that breaks the convention is named; neither the next call back from the
  // same host function nor the caller's code pays for it.
  // clobber(x) = x, leaving EBX = 7 and 24-bit precision: mov ebx, 7; push 0x7F;
  //   fldcw [esp]; pop ecx; mov eax, [esp+4]; ret 4
  const uint32_t clobber = Place(m, {0xBB, 7, 0, 0, 0, 0x6A, 0x7F, 0xD9, 0x2C, 0x24, 0x59,
                                     0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00});
  CallResult first, second;
  const uint32_t twice = m.MakeThunk("twice", 4, [&](ImportCall& call) {
    first = call.machine().Call(clobber, {call.Arg(0)}, ReturnKind::kInt32, "clobber");
    second = call.machine().Call(inner, {call.Arg(0)}, ReturnKind::kInt32, "inner");
    call.ReturnInt(second.value + 1);
  });
  m.Write32(cell, 0);
  result = m.Call(outer_calling(twice), {5}, ReturnKind::kInt32, "outer");
  EXPECT_TRUE(result.ok()) << result.Describe();
  EXPECT_EQ(result.value, 116u);
  EXPECT_EQ(m.Read32(cell).value_or(0) & 0xFFFF, 0x27Fu);
  std::vector<std::string_view> first_checks;
  for (const Breach& breach : first.breaches) first_checks.push_back(CheckId(breach.check));
  EXPECT_EQ(first_checks, (std::vector<std::string_view>{CheckId(Check::kCallRegisters),
                                            CheckId(Check::kCallX87ControlWord)}))
      << first.Describe();
  EXPECT_TRUE(second.ok()) << second.Describe();
  EXPECT_EQ(second.value, 15u);

  // A fault inside ends the nested call and the call around it.
  callee = faulty;
  result = m.Call(outer, {5}, ReturnKind::kInt32, "outer");
  ASSERT_TRUE(nested.fault.has_value());
  EXPECT_EQ(CheckId(nested.fault->check), CheckId(Check::kFaultInvalidInstruction));
  EXPECT_EQ(nested.fault->routine, "inner");
  EXPECT_EQ(result.fault, nested.fault);
  EXPECT_EQ(m.depth(), 0);

  // Recursion through the host, to a depth past the limit, ends every call.
  const uint32_t recurse = m.MakeThunk("recurse", 0, [&](ImportCall& call) {
    call.machine().Call(callee, {}, ReturnKind::kNone, "deeper");
  });
  callee = Place(m, With32({0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3}, 1, recurse));
  result = m.Call(callee, {}, ReturnKind::kNone, "top");
  ASSERT_TRUE(result.fault.has_value());
  EXPECT_EQ(CheckId(result.fault->check), CheckId(Check::kFaultNesting)) << result.Describe();

  // A handler that throws from inside a nested call leaves no frame behind.
  const uint32_t throwing = m.MakeThunk("throws", 0, [](ImportCall&) -> void {
    throw std::runtime_error("host failure");
  });
  callee = Place(m, With32({0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC3}, 1, throwing));
  EXPECT_THROW(m.Call(outer, {1}, ReturnKind::kInt32, "outer"), std::runtime_error);
  EXPECT_EQ(m.depth(), 0);

  callee = inner;
  result = m.Call(outer, {1}, ReturnKind::kInt32, "outer");
  EXPECT_TRUE(result.ok()) << result.Describe();
  EXPECT_EQ(result.value, 104u);
}

TEST(Win32Calls, HandlersReadTheirArgumentsAndFaultOnBadPointers) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  const uint32_t text = m.Allocate(8, 4);
  std::memcpy(m.MutableBytes(text, 5), "text", 5);
  uint32_t number = 0;
  double real = 0;
  std::optional<std::string> string;
  // f(int, double, const char*), __stdcall: 16 argument bytes.
  const uint32_t f = m.MakeThunk("f", 16, [&](ImportCall& call) {
    number = call.Arg(0);
    real = call.DoubleArg(1);
    string = call.StringArg(3);
    call.ReturnInt(number * 2);
  });
  uint32_t words[2];
  const double value = 2.5;
  std::memcpy(words, &value, 8);
  const struct {
    uint32_t string_pointer;
    std::optional<std::string> string;
    std::string fault;
  } cases[] = {
      {text, "text", ""},
      {0, std::nullopt, ""},
      {0x50000000, std::nullopt, "call: f: string argument 3 at 0x50000000 is unreadable"},
  };
  for (const auto& c : cases) {
    const CallResult result =
        m.Call(f, {7, words[0], words[1], c.string_pointer}, ReturnKind::kInt32, "call");
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(string, c.string);
    EXPECT_EQ(result.Describe().substr(0, c.fault.size()), c.fault);
    if (c.fault.empty()) {
      EXPECT_TRUE(result.ok()) << result.Describe();
      EXPECT_EQ(result.value, 14u);
    } else {
      ASSERT_TRUE(result.fault.has_value());
      EXPECT_EQ(CheckId(result.fault->check), CheckId(Check::kFaultHostFunction));
    }
  }
}

// f(7, 9) + f(1, 2) through the host function f at `f`: push 9; push 7; mov eax, f;
// call eax; [add esp, 8]; mov ecx, eax; the same with 2 and 1; add eax, ecx; ret
Bytes CallTwice(uint32_t f, bool caller_pops) {
  Bytes code;
  auto call = [&](uint8_t first, uint8_t second) {
    const Bytes part = With32({0x6A, second, 0x6A, first, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0}, 5, f);
    code.insert(code.end(), part.begin(), part.end());
    if (caller_pops) code.insert(code.end(), {0x83, 0xC4, 0x08});
  };
  call(7, 9);
  code.insert(code.end(), {0x89, 0xC1});
  call(1, 2);
  code.insert(code.end(), {0x01, 0xC8, 0xC3});
  return code;
}

// A host function that never calls back runs without stopping the emulator; to the module
// it must look exactly like one run by the host loop: result in EAX, its arguments popped
// (or left to a cdecl caller), at the top level and nested in another host function.
TEST(Win32Calls, HostFunctionsRunInsideTheEmulatorReturnAsTheHostLoopDoes) {
  const struct {
    const char* what;
    CallsBack calls_back;
    bool caller_pops;
    bool nested;
  } cases[] = {
      {"host loop, stdcall", CallsBack::kMay, false, false},
      {"in emulator, stdcall", CallsBack::kNever, false, false},
      {"in emulator, cdecl", CallsBack::kNever, true, false},
      {"in emulator, stdcall, nested", CallsBack::kNever, false, true},
      {"in emulator, cdecl, nested", CallsBack::kNever, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = FixtureMachine();
    ASSERT_NE(machine, nullptr);
    Machine& m = *machine;
    const uint32_t f = m.MakeThunk("f", c.caller_pops ? 0 : 8, [](ImportCall& call) {
      call.ReturnInt(call.Arg(0) * 10 + call.Arg(1));
    }, c.calls_back);
    const uint32_t routine = Place(m, CallTwice(f, c.caller_pops));
    CallResult inner;
    const uint32_t outer = m.MakeThunk("outer", 0, [&](ImportCall& call) {
      inner = call.machine().Call(routine, {}, ReturnKind::kInt32, "inner");
      call.ReturnInt(inner.value);
    });
    for (int round = 0; round < 2; ++round) {  // the second runs translated code again
      const CallResult result = m.Call(c.nested ? outer : routine, {}, ReturnKind::kInt32, "routine");
      EXPECT_TRUE(result.ok()) << result.Describe();
      EXPECT_EQ(result.value, 79u + 12u);
      if (c.nested) {
        EXPECT_TRUE(inner.ok()) << inner.Describe();
      }
    }
  }
}

// A handler run inside the emulator that faults, calls back or throws ends the call before
// the module's next instruction runs, and leaves the machine usable.
TEST(Win32Calls, HostFunctionsInsideTheEmulatorEndTheCallCleanly) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  const uint32_t cell = m.Allocate(4, 4);
  const uint32_t inner = Place(m, {0xB8, 1, 0, 0, 0, 0xC3});
  std::function<void(ImportCall&)> behaviour;
  CallResult nested;
  const uint32_t f = m.MakeThunk("f", 0, [&](ImportCall& call) { behaviour(call); },
                                 CallsBack::kNever);
  // mov eax, f; call eax; mov dword [cell], 1; ret
  const uint32_t routine = Place(
      m, With32(With32({0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xC7, 0x05, 0, 0, 0, 0, 1, 0, 0, 0, 0xC3}, 1, f),
                9, cell));
  const struct {
    const char* what;
    std::function<void(ImportCall&)> behaviour;
    std::optional<Check> fault;  // none: it throws
    const char* routine;         // the call the fault names
  } cases[] = {
      {"faults", [](ImportCall& call) { call.Fault("bad pointer"); }, Check::kFaultHostFunction,
       "routine"},
      {"reads past the stack",
       [](ImportCall& call) { call.Arg((Machine::kStackTop - call.stack()) / 4); },
       Check::kFaultHostFunction, "routine"},
      {"calls back",
       [&](ImportCall& call) {
         nested = call.machine().Call(inner, {}, ReturnKind::kInt32, "inner");
         call.ReturnInt(nested.value);
       },
       Check::kFaultCallsBack, "inner"},
      {"throws", [](ImportCall&) { throw std::runtime_error("host failure"); }, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    behaviour = c.behaviour;
    m.Write32(cell, 0);
    if (!c.fault) {
      EXPECT_THROW(m.Call(routine, {}, ReturnKind::kNone, "routine"), std::runtime_error);
    } else {
      const CallResult result = m.Call(routine, {}, ReturnKind::kNone, "routine");
      ASSERT_TRUE(result.fault.has_value());
      EXPECT_EQ(CheckId(result.fault->check), CheckId(*c.fault)) << result.Describe();
      EXPECT_EQ(result.fault->routine, c.routine);
    }
    EXPECT_EQ(m.Read32(cell), 0u);
    EXPECT_EQ(m.depth(), 0);
  }
  ASSERT_TRUE(nested.fault.has_value());
  EXPECT_EQ(CheckId(nested.fault->check), CheckId(Check::kFaultCallsBack));

  behaviour = [](ImportCall& call) { call.ReturnInt(3); };
  const CallResult after = m.Call(routine, {}, ReturnKind::kNone, "after");
  EXPECT_TRUE(after.ok()) << after.Describe();
  EXPECT_EQ(m.Read32(cell), 1u);

  // The block budget still ends a loop that never stops for the host: L: call f; jmp L
  m.set_block_budget(100'000);
  const CallResult loop = m.Call(Place(m, With32({0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0xEB, 0xF7}, 1, f)),
                                 {}, ReturnKind::kNone, "loop");
  ASSERT_TRUE(loop.fault.has_value());
  EXPECT_EQ(CheckId(loop.fault->check), CheckId(Check::kFaultRunaway));
  EXPECT_NE(loop.fault->what.find("ran 100000 blocks"), std::string::npos) << loop.Describe();
}

// A slot that emulated code jumped to while it was empty gets its code translated; a host
// function made there later must run from its own code, not from that translation.
TEST(Win32Calls, HostFunctionMadeWhereCodeJumpedBeforeRuns) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  const uint32_t next = m.MakeThunk("placeholder", 0, {}) + Machine::kThunkSize;
  const CallResult early = m.Call(next, {}, ReturnKind::kInt32, "early");
  ASSERT_TRUE(early.fault.has_value());
  EXPECT_EQ(CheckId(early.fault->check), CheckId(Check::kFaultHostRegion)) << early.Describe();
  const uint32_t late = m.MakeThunk("late", 4, [](ImportCall& call) { call.ReturnInt(call.Arg(0) + 1); },
                                    CallsBack::kNever);
  ASSERT_EQ(late, next);
  const CallResult result = m.Call(late, {41}, ReturnKind::kInt32, "late");
  EXPECT_TRUE(result.ok()) << result.Describe();
  EXPECT_EQ(result.value, 42u);
}

TEST(Win32Calls, HeapAllocationsAreAlignedDistinctAndReused) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  const uint32_t a = machine->Allocate(100, 64);
  const uint32_t b = machine->Allocate(100, 8);
  EXPECT_EQ(a % 64, 0u);
  EXPECT_TRUE(b >= a + 100 || b + 100 <= a);
  machine->Free(a);
  EXPECT_EQ(machine->Allocate(64, 64), a);
  EXPECT_EQ(machine->Allocate(32u << 20, 8), 0u);  // larger than the heap
}

TEST(Win32Calls, TheFillRegionKeepsWhatEitherSideWrote) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  const uint32_t block = m.AllocateFill(8192);
  ASSERT_GE(block, Machine::kFillBase);
  EXPECT_EQ(block % 16, 0u);
  // Every access straddles a page boundary, as a copy into a locked buffer may.
  const uint32_t at = block + 4096 - 3;
  const uint32_t heap = m.Allocate(16);
  uint8_t* fill = m.MutableBytes(at, 9);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(std::count(fill, fill + 9, 0), 9) << "a fill block starts zeroed";
  const Bytes pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(m.MutableBytes(heap, 8), pattern.data(), 8);
  // push esi; push edi; mov REGISTER, at; BODY; pop edi; pop esi; ret
  const auto call = [&](uint8_t mov_register, const Bytes& body, ReturnKind kind) {
    Bytes code = With32({0x56, 0x57, mov_register, 0, 0, 0, 0}, 3, at);
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(), {0x5F, 0x5E, 0xC3});
    return m.Call(Place(m, code), {}, kind, "access");
  };

  // Stores of each width, through EDI.
  const struct {
    const char* what;
    Bytes code;
    size_t bytes;
  } stores[] = {
      {"byte", {0xC6, 0x07, 0x11}, 1},
      {"word", {0x66, 0xC7, 0x07, 0x11, 0x22}, 2},
      {"dword", {0xC7, 0x07, 0x11, 0x22, 0x33, 0x44}, 4},
      // push high; push low; fild qword [esp]; fistp qword [edi]; add esp, 8
      {"qword", {0x68, 0x55, 0x66, 0x77, 0x88, 0x68, 0x11, 0x22, 0x33, 0x44, 0xDF, 0x2C, 0x24,
                 0xDF, 0x3F, 0x83, 0xC4, 0x08}, 8},
      // mov esi, heap; mov ecx, 2; rep movsd
      {"rep movsd", With32({0xBE, 0, 0, 0, 0, 0xB9, 2, 0, 0, 0, 0xF3, 0xA5}, 1, heap), 8},
  };
  for (const auto& c : stores) {
    SCOPED_TRACE(c.what);
    std::memset(fill, 0, 9);
    const CallResult result = call(0xBF, c.code, ReturnKind::kNone);
    ASSERT_TRUE(result.ok()) << result.Describe();
    EXPECT_EQ(Bytes(fill, fill + c.bytes), Bytes(pattern.begin(), pattern.begin() + c.bytes));
    EXPECT_EQ(std::count(fill + c.bytes, fill + 9, 0), static_cast<long>(9 - c.bytes));
  }

  // Loads of each width, through ESI, see what the host wrote.
  std::memcpy(fill, pattern.data(), 8);
  const struct {
    const char* what;
    Bytes code;
    uint32_t value;
  } loads[] = {
      {"byte", {0x0F, 0xB6, 0x06}, 0x11},
      {"word", {0x0F, 0xB7, 0x06}, 0x2211},
      {"dword", {0x8B, 0x06}, 0x44332211},
      // mov edi, heap; mov ecx, 2; rep movsd; mov eax, [heap + 4]
      {"rep movsd", With32(With32({0xBF, 0, 0, 0, 0, 0xB9, 2, 0, 0, 0, 0xF3, 0xA5, 0xA1, 0, 0, 0, 0},
                                  1, heap + 8), 13, heap + 12), 0x88776655},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.what);
    const CallResult result = call(0xBE, c.code, ReturnKind::kInt32);
    ASSERT_TRUE(result.ok()) << result.Describe();
    EXPECT_EQ(result.value, c.value);
  }

  // The region frees and reuses like the heap, and refuses what does not fit.
  m.Free(block);
  EXPECT_EQ(m.AllocateFill(64), block);
  EXPECT_EQ(m.AllocateFill(32u << 20), 0u);
}

TEST(Win32Modules, ImagesLieAboveTheStack) {
  // An image that prefers a base among the stack's addresses moves above it.
  Bytes file = MinimalDll();
  Put32(file, 0x98 + 28, 0x00400000);
  auto moved = Machine::Load(file, StandardResolver());
  ASSERT_NE(moved.machine, nullptr) << moved.error;
  EXPECT_EQ(moved.machine->base(), Machine::kStackTop);
  const CallResult result = moved.machine->Call(moved.machine->base() + 0x1000, {},
                                                ReturnKind::kNone, "moved");
  EXPECT_TRUE(result.ok()) << result.Describe();
  // Asked for outright, such a base is refused.
  const auto refused = Machine::Load(MinimalDll(), StandardResolver(), {.base = 0x00400000});
  EXPECT_EQ(refused.machine, nullptr);
  EXPECT_NE(refused.error.find("LoadOptions base 0x400000 cannot hold"), std::string::npos)
      << refused.error;
}

// ---------------------------------------------------------------------------------------
// System functions

TEST(Win32System, WsprintfFormatsLikeTheSystem) {
  const std::map<uint32_t, std::string> strings = {{0x1000, "hi there"}, {0x2000, ""}};
  auto read = [&](uint32_t address) -> std::optional<std::string> {
    auto it = strings.find(address);
    return it == strings.end() ? std::nullopt : std::optional(it->second);
  };
  const struct {
    const char* format;
    std::vector<uint32_t> arguments;
    std::string text;
  } cases[] = {
      {"%03d", {7}, "007"},
      {"%4d", {42}, "  42"},
      {"%d", {static_cast<uint32_t>(-5)}, "-5"},
      {"%05d", {static_cast<uint32_t>(-42)}, "-0042"},
      {"%-4d|", {7}, "7   |"},
      {"%ld %i", {0x80000000u, 3}, "-2147483648 3"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%x %X %#x %08lX", {255, 255, 255, 0xBEEF}, "ff FF 0xff 0000BEEF"},
      {"%.3d", {5}, "005"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"[%s] [%5s] [%-5s] [%.2s]", {0x2000, 0x2000, 0x2000, 0x1000}, "[] [     ] [     ] [hi]"},
      {"%s", {0}, "(null)"},
      {"100%% %q", {}, "100% q"},
      {"tail %", {}, "tail "},
      {"%999999999d", {1}, std::string(1023, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    size_t next = 0;
    const Formatted out = FormatLikeWsprintf(
        c.format, [&] { return next < c.arguments.size() ? c.arguments[next++] : 0u; }, read);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.text, c.text);
  }
  const struct {
    const char* format;
    std::string error;
  } errors[] = {
      {"%s", "%s argument 0x3000 is not a readable string"},
      {"%S", "wide conversion %S is not supported"},
      {"%ls", "%ls is not supported"},
  };
  for (const auto& e : errors) {
    const Formatted out = FormatLikeWsprintf(e.format, [] { return 0x3000u; }, read);
    EXPECT_NE(out.error.find(e.error), std::string::npos) << out.error;
  }
}

TEST(Win32System, ResolverMatchesDllNamesWithoutCaseAndLetsLaterEntriesWin) {
  std::vector<ImportEntry> entries = SystemImports();
  entries.push_back({"user32", "GetActiveWindow", 0, {0, [](ImportCall& c) { c.ReturnInt(9); }}});
  const ImportResolver resolve = MakeResolver(entries);
  EXPECT_TRUE(resolve({.dll = "kernel32.DLL", .name = "LockResource"}).handler);
  EXPECT_FALSE(resolve({.dll = "KERNEL32.dll", .name = "lockresource"}).handler);
  EXPECT_FALSE(resolve({.dll = "GDI32.dll", .name = "LockResource"}).handler);
  EXPECT_EQ(resolve({.dll = "USER32.dll", .name = "wsprintfA"}).argument_bytes, 0u);

  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  HostFunction window = resolve({.dll = "USER32.DLL", .name = "GetActiveWindow"});
  const uint32_t thunk = machine->MakeThunk("GetActiveWindow", 0, window.handler);
  EXPECT_EQ(machine->Call(thunk, {}, ReturnKind::kInt32, "GetActiveWindow").value, 9u);
}

// ---------------------------------------------------------------------------------------
// Sound

TEST(Win32Sound, ShimsForwardToTheNativeDeviceAndCopyLockedBytesBack) {
  auto machine = FixtureMachine();
  ASSERT_NE(machine, nullptr);
  Machine& m = *machine;
  core::SoundSystem sound;
  bool fail_create = false;
  const ImportResolver resolve = MakeResolver(DirectSoundImports(
      {.create = [&](const void*, IDirectSound** device, void*) {
         if (fail_create) return kResultNoDriver;
         return sound.CreateDevice(reinterpret_cast<void**>(device));
       }}));
  HostFunction create = resolve({.dll = "DSOUND.dll", .ordinal = 1, .by_ordinal = true});
  ASSERT_TRUE(create.handler);
  const uint32_t create_thunk = m.MakeThunk("DirectSoundCreate", create.argument_bytes, create.handler);
  const uint32_t out = m.Allocate(16, 4);
  auto method = [&](uint32_t object, int index, std::initializer_list<uint32_t> arguments,
                    const char* label) {
    std::vector<uint32_t> all = {object};
    all.insert(all.end(), arguments);
    const uint32_t function = m.Read32(m.Read32(object).value_or(0) + 4 * index).value_or(0);
    return m.Call(function, all, ReturnKind::kInt32, label);
  };

  CallResult result = m.Call(create_thunk, {0, out, 0}, ReturnKind::kInt32, "DirectSoundCreate");
  ASSERT_TRUE(result.ok()) << result.Describe();
  ASSERT_EQ(result.value, 0u);
  const uint32_t device = m.Read32(out).value_or(0);
  ASSERT_NE(device, 0u);
  EXPECT_EQ(method(device, 6, {0x1234, 1}, "SetCooperativeLevel").value, 0u);
  EXPECT_EQ(sound.cooperative_window(), reinterpret_cast<void*>(0x1234));

  // A PCM format record and a short buffer description in the module's memory.
  const uint32_t format = m.Allocate(16, 4);
  const uint8_t pcm[16] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x22, 0x56, 0, 0, 1, 0, 8, 0};
  std::memcpy(m.MutableBytes(format, 16), pcm, 16);
  const uint32_t description = m.Allocate(20, 4);
  for (uint32_t word : {0u, 1u, 2u, 3u, 4u}) {
    const uint32_t values[] = {20, kBufferStatic, 100, 0, format};
    m.Write32(description + 4 * word, values[word]);
  }
  result = method(device, 3, {description, out, 0}, "CreateSoundBuffer");
  ASSERT_EQ(result.value, 0u) << result.Describe();
  const uint32_t buffer = m.Read32(out).value_or(0);
  const core::BufferState* state = sound.Buffer(1);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->format.rate, 22050u);
  EXPECT_EQ(state->samples.size(), 100u);
  EXPECT_EQ(state->flags, kBufferStatic);

  // Lock gives regions in the module's memory; Unlock copies them into the device's buffer.
  result = method(buffer, 11, {0, 100, out, out + 4, out + 8, out + 12, 0}, "Lock");
  ASSERT_EQ(result.value, 0u) << result.Describe();
  const uint32_t region = m.Read32(out).value_or(0);
  EXPECT_EQ(m.Read32(out + 4), 100u);
  EXPECT_EQ(m.Read32(out + 8), 0u);
  uint8_t* bytes = m.MutableBytes(region, 100);
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i * 3);
  EXPECT_EQ(method(buffer, 19, {region, 100, 0, 0}, "Unlock").value, 0u);
  ASSERT_EQ(state->samples.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(state->samples[i], static_cast<uint8_t>(i * 3)) << i;
  EXPECT_EQ(state->unlocks, 1);

  EXPECT_EQ(method(buffer, 12, {0, 0, kPlayLoopingFlag}, "Play").value, 0u);
  EXPECT_EQ(method(buffer, 9, {out}, "GetStatus").value, 0u);
  EXPECT_EQ(m.Read32(out), kStatusPlaying | kStatusLooping);

  // A description of a size the system does not know is refused by the device.
  m.Write32(description, 24);
  EXPECT_EQ(method(device, 3, {description, out, 0}, "CreateSoundBuffer").value,
            static_cast<uint32_t>(kResultInvalidParameter));
  EXPECT_EQ(m.Read32(out), 0u);

  // The last Release frees the shim; a call on it afterwards faults.
  EXPECT_EQ(method(buffer, 2, {}, "Release").value, 0u);
  EXPECT_TRUE(state->released);
  result = method(buffer, 12, {0, 0, 0}, "Play");
  ASSERT_TRUE(result.fault.has_value());
  EXPECT_EQ(CheckId(result.fault->check), CheckId(Check::kFaultHostFunction));
  EXPECT_NE(result.fault->what.find("IDirectSoundBuffer::Play: called on 0x"), std::string::npos)
      << result.Describe();
  EXPECT_EQ(method(device, 2, {}, "Release").value, 0u);
  EXPECT_EQ(sound.devices_alive(), 0);

  fail_create = true;
  m.Write32(out, 0xDEAD);
  result = m.Call(create_thunk, {0, out, 0}, ReturnKind::kInt32, "DirectSoundCreate");
  EXPECT_EQ(result.value, static_cast<uint32_t>(kResultNoDriver));
  EXPECT_EQ(m.Read32(out), 0u);
}

}  // namespace
}  // namespace core::win32
