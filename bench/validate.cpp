#include "bench/validate.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "bench/host_types.h"
#include "bench/isolate.h"
#include "core/win32/pe_image.h"
#include "core/win32_module.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using core::win32::PeImage;

// ---------------------------------------------------------------------------------------
// The checks: id, what a pass proves, and what a failure most likely means.

struct CheckKind {
  const char* id;
  const char* statement;
  const char* meaning;
};

constexpr CheckKind kShape = {
    "pe.shape", "a PE32 image for i386, marked as a DLL, whose headers and tables read cleanly",
    "not a 32-bit Windows DLL: built for another target (64-bit, another CPU, a program rather "
    "than a DLL), or the file is damaged or cut short"};
constexpr CheckKind kExports = {
    "pe.exports", "exports exactly Linkage and ImportTable, the two records the host looks up",
    "other symbols are exported (dllexport on other code, or a linker default that exports "
    "everything); a gauge module exports only its two records"};
constexpr CheckKind kImports = {
    "pe.imports",
    "imports only what a gauge may use: KERNEL32 GetModuleFileNameA GetModuleHandleA "
    "FindResourceA LoadResource LockResource SizeofResource, USER32 GetActiveWindow wsprintfA, "
    "DSOUND DirectSoundCreate",
    "the module calls system functions the gauge host does not provide, often pulled in by a C "
    "runtime or a library call; it will not load"};
constexpr CheckKind kInstructions = {
    "pe.instructions",
    "executable sections hold only i686 instructions (no MMX, SSE, AVX or later extensions) "
    "and no direct system call (sysenter, syscall, int 2e)",
    "compiled for a newer processor (an -march/-msse option, or vectorised library code), whose "
    "instructions the simulator's machines need not have; or code that enters the system "
    "directly, which faults on Windows"};
constexpr CheckKind kTls = {
    "pe.tls", "no TLS directory, so no TLS callback runs before the host calls in",
    "thread-local storage (thread_local, or a C runtime that registers TLS callbacks): code "
    "that runs on load, outside the gauge routines; the host refuses such a module"};
constexpr CheckKind kRelocations = {
    "pe.relocations",
    "carries base relocations and is not marked relocations-stripped, so it loads at any base",
    "linked without relocations (a fixed base); the module fails to load wherever its "
    "preferred base is already taken"};
constexpr CheckKind kRecords = {
    "records",
    "Linkage, ImportTable, the gauge header and its root element are well formed at their "
    "32-bit offsets",
    "the records do not match the 32-bit layout: built with another structure packing or "
    "pointer size, a wrong identifier or version, or a missing routine"};
constexpr CheckKind kInstall = {
    "records.install",
    "at install the host read the element tree and mouse list without complaint (known kinds, "
    "bitmaps present and decodable, lists ended within the module)",
    "an element or mouse record names a bitmap the module lacks, has a count beyond the host's "
    "limits, or a list misses its end entry"};
constexpr CheckKind kRun = {
    "lifecycle.run",
    "load, install, initialize, the updates, a click in every mouse area, kill and unload all "
    "ran without a fault",
    "the module's code crashed under the host"};
constexpr CheckKind kStack = {
    "lifecycle.stack", "every routine, callback and handler popped exactly its arguments (__stdcall)",
    "a routine compiled with another calling convention (__cdecl or __fastcall) where the host "
    "calls __stdcall"};
constexpr CheckKind kRegisters = {
    "lifecycle.registers", "every call kept EBX, ESI, EDI and EBP",
    "a routine written without __stdcall or with inline assembly that clobbers callee-saved "
    "registers"};
constexpr CheckKind kFlags = {
    "lifecycle.flags", "every call returned with the direction flag clear",
    "inline assembly that sets the direction flag (std) and returns without clearing it (cld)"};
constexpr CheckKind kX87 = {
    "lifecycle.x87",
    "every call left the x87 stack empty (or holding just its double result) and its control "
    "word as it found it",
    "floating-point code that changes precision or rounding without restoring it, or a "
    "routine declared with another return type than the host calls it with"};
constexpr CheckKind kContract = {
    "lifecycle.contract",
    "the gauge used the panel services as the host expects (no contract breach reported)",
    "the gauge calls a service out of order or with records the host does not know, writes "
    "past a text buffer, or a handler returns non-zero"};
constexpr CheckKind kProcess = {
    "process", "the validation ran to its end in its own process within the time limit",
    "the module, or the host reading it, crashed or hung"};

CheckResult Pass(const CheckKind& kind) {
  return {.id = kind.id, .verdict = Verdict::kPass, .statement = kind.statement};
}
CheckResult Fail(const CheckKind& kind, std::vector<std::string> found, std::string meaning = {}) {
  return {.id = kind.id, .verdict = Verdict::kFail, .statement = kind.statement,
          .found = std::move(found), .meaning = meaning.empty() ? kind.meaning : meaning};
}
CheckResult Skip(const CheckKind& kind, std::string why) {
  return {.id = kind.id, .verdict = Verdict::kSkip, .statement = kind.statement, .found = {std::move(why)}};
}
CheckResult Judge(const CheckKind& kind, std::vector<std::string> found) {
  return found.empty() ? Pass(kind) : Fail(kind, std::move(found));
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---------------------------------------------------------------------------------------
// Static checks

CheckResult CheckShape(const core::win32::PeParse& parsed) {
  if (parsed.ok()) return Pass(kShape);
  const std::string& error = parsed.error;
  std::string meaning = kShape.meaning;
  if (Contains(error, "PE32+")) {
    meaning = "a 64-bit build; the simulator loads only 32-bit (PE32, i386) modules";
  } else if (Contains(error, "Machine is")) {
    meaning = "built for another processor than i386";
  } else if (Contains(error, "not a DLL")) {
    meaning = "linked as a program; a gauge module is a DLL";
  } else if (Contains(error, "outside the") || Contains(error, "past the end") ||
             Contains(error, "too short")) {
    meaning = "the file is cut short or damaged (an incomplete copy or download?)";
  }
  return Fail(kShape, {error}, meaning);
}

CheckResult CheckExports(const PeImage& image) {
  std::vector<std::string> found;
  std::set<std::string> names;
  for (const auto& entry : image.exports) {
    names.insert(entry.name);
    if (entry.name != "Linkage" && entry.name != "ImportTable") {
      found.push_back("exports " + entry.name + ", which a gauge module does not");
    }
  }
  for (const char* wanted : {"Linkage", "ImportTable"}) {
    if (!names.contains(wanted)) found.push_back(std::string("does not export ") + wanted);
  }
  return Judge(kExports, std::move(found));
}

bool ImportAllowed(const core::win32::PeImport& import) {
  std::string dll = Upper(import.dll);
  if (dll.ends_with(".DLL")) dll.resize(dll.size() - 4);
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"KERNEL32", {"GetModuleFileNameA", "GetModuleHandleA", "FindResourceA", "LoadResource",
                    "LockResource", "SizeofResource"}},
      {"USER32", {"GetActiveWindow", "wsprintfA"}},
      {"DSOUND", {"DirectSoundCreate"}},
  };
  if (import.by_ordinal) return dll == "DSOUND" && import.ordinal == 1;
  auto functions = kAllowed.find(dll);
  return functions != kAllowed.end() && functions->second.contains(import.name);
}

CheckResult CheckImports(const PeImage& image) {
  std::vector<std::string> found;
  for (const auto& import : image.imports) {
    if (!ImportAllowed(import)) found.push_back("imports " + import.Describe());
  }
  return Judge(kImports, std::move(found));
}

// Capstone groups of extensions beyond the i686 instruction set.
const char* ExtensionOf(const cs_insn& insn) {
  static const std::map<uint8_t, const char*> kGroups = {
      {X86_GRP_MMX, "MMX"},     {X86_GRP_3DNOW, "3DNow!"}, {X86_GRP_SSE1, "SSE"},
      {X86_GRP_SSE2, "SSE2"},   {X86_GRP_SSE3, "SSE3"},    {X86_GRP_SSSE3, "SSSE3"},
      {X86_GRP_SSE41, "SSE4.1"}, {X86_GRP_SSE42, "SSE4.2"}, {X86_GRP_SSE4A, "SSE4a"},
      {X86_GRP_AVX, "AVX"},     {X86_GRP_AVX2, "AVX2"},    {X86_GRP_AVX512, "AVX-512"},
      {X86_GRP_FMA, "FMA"},     {X86_GRP_FMA4, "FMA4"},    {X86_GRP_F16C, "F16C"},
      {X86_GRP_XOP, "XOP"},     {X86_GRP_AES, "AES"},      {X86_GRP_PCLMUL, "PCLMUL"},
      {X86_GRP_SHA, "SHA"},     {X86_GRP_BMI, "BMI"},      {X86_GRP_BMI2, "BMI2"},
      {X86_GRP_ADX, "ADX"},     {X86_GRP_TBM, "TBM"},      {X86_GRP_CDI, "AVX-512"},
      {X86_GRP_ERI, "AVX-512"}, {X86_GRP_PFI, "AVX-512"},  {X86_GRP_DQI, "AVX-512"},
      {X86_GRP_BWI, "AVX-512"}, {X86_GRP_VLX, "AVX-512"},  {X86_GRP_FSGSBASE, "FSGSBASE"},
      {X86_GRP_HLE, "TSX"},     {X86_GRP_RTM, "TSX"},      {X86_GRP_SGX, "SGX"},
      {X86_GRP_VM, "virtualisation"},
  };
  const cs_detail& detail = *insn.detail;
  for (uint8_t i = 0; i < detail.groups_count; ++i) {
    if (auto found = kGroups.find(detail.groups[i]); found != kGroups.end()) return found->second;
  }
  // Vector registers betray an extension whatever the group tables say.
  for (uint8_t i = 0; i < detail.x86.op_count; ++i) {
    const cs_x86_op& op = detail.x86.operands[i];
    if (op.type != X86_OP_REG) continue;
    if (op.reg >= X86_REG_MM0 && op.reg <= X86_REG_MM7) return "MMX";
    if ((op.reg >= X86_REG_XMM0 && op.reg <= X86_REG_XMM31) ||
        (op.reg >= X86_REG_YMM0 && op.reg <= X86_REG_YMM31) ||
        (op.reg >= X86_REG_ZMM0 && op.reg <= X86_REG_ZMM31) ||
        (op.reg >= X86_REG_K0 && op.reg <= X86_REG_K7)) {
      return "SSE or later";
    }
  }
  // Later instructions the group tables leave out.
  static const std::set<std::string> kLater = {
      "popcnt", "lzcnt",  "tzcnt",      "movbe",       "crc32",       "rdrand",   "rdseed",
      "rdtscp", "xgetbv", "xsetbv",     "xsave",       "xrstor",      "xsaveopt", "fxsave",
      "fxrstor", "clflush", "clflushopt", "lfence",    "mfence",      "sfence",   "prefetchnta",
      "prefetcht0", "prefetcht1", "prefetcht2", "prefetchw", "monitor", "mwait", "fisttp",
      "cmpxchg16b"};
  if (kLater.contains(insn.mnemonic)) return "a later extension";
  // The system's own entry points: a module goes through the functions it imports.
  const std::string_view mnemonic = insn.mnemonic;
  if (mnemonic == "sysenter" || mnemonic == "syscall" || mnemonic == "sysexit" ||
      mnemonic == "sysret") {
    return "a direct system call";
  }
  if (mnemonic == "int" && detail.x86.op_count == 1 && detail.x86.operands[0].type == X86_OP_IMM &&
      detail.x86.operands[0].imm == 0x2E) {
    return "a direct system call";
  }
  return nullptr;
}

CheckResult CheckInstructions(const PeImage& image, std::span<const uint8_t> file) {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
    return Fail(kInstructions, {"the disassembler could not start"}, "a fault of this tool, not of the module");
  }
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  std::vector<std::string> found;
  size_t more = 0;
  for (const auto& section : image.sections) {
    if (!section.executable() || section.raw_size == 0) continue;
    const uint8_t* code = file.data() + section.raw_offset;
    size_t left = section.raw_size;
    uint64_t address = uint64_t{image.image_base} + section.rva;
    // A linear sweep; bytes that decode to nothing are data between routines, stepped over.
    while (left > 0) {
      if (!cs_disasm_iter(handle, &code, &left, &address, insn)) {
        ++code;
        --left;
        ++address;
        continue;
      }
      const char* extension = ExtensionOf(*insn);
      if (extension == nullptr) continue;
      if (!found.empty()) {
        ++more;
        continue;
      }
      std::string text = insn->mnemonic;
      if (insn->op_str[0] != '\0') text += std::string(" ") + insn->op_str;
      found.push_back(text + " (" + extension + ") at " + Hex(insn->address) + " in section " +
                      section.name);
    }
  }
  if (more > 0) found.push_back("and " + std::to_string(more) + " more beyond i686");
  cs_free(insn, 1);
  cs_close(&handle);
  return Judge(kInstructions, std::move(found));
}

CheckResult CheckTls(const PeImage& image) {
  if (!image.has_tls) return Pass(kTls);
  return Fail(kTls, {"data directory 9 (TLS) is present"});
}

CheckResult CheckRelocations(const PeImage& image) {
  std::vector<std::string> found;
  if (image.relocations_stripped) {
    found.push_back("Characteristics " + Hex(image.characteristics) +
                    " has IMAGE_FILE_RELOCS_STRIPPED (0x1)");
  }
  if (image.relocations.empty()) found.push_back("no base relocation directory, or it lists no relocations");
  return Judge(kRelocations, std::move(found));
}

// A module's image laid out as it loads at its preferred base, never run: enough for the
// host's record check, which only reads.
class LaidOutImage final : public core::ModuleMemory {
 public:
  LaidOutImage(const PeImage& image, std::span<const uint8_t> file)
      : ModuleMemory(RecordLayout::k32), image_(image), base_(image.image_base),
        memory_(image.size_of_image) {
    core::win32::LayOut(image, file, memory_);
    if (auto rva = image.Export("Linkage")) linkage_ = base_ + *rva;
    if (auto rva = image.Export("ImportTable")) import_table_ = base_ + *rva;
  }
  uint8_t* Bytes(uint64_t address, size_t size) override {
    if (address < base_ || address - base_ > memory_.size() || size > memory_.size() - (address - base_)) {
      return nullptr;
    }
    return memory_.data() + (address - base_);
  }
  // Writable and code ranges as the sections say; a range must lie in one section.
  uint8_t* WritableBytes(uint64_t address, size_t size) override {
    const auto* section = SectionOf(address, size);
    return section != nullptr && section->writable() ? Bytes(address, size) : nullptr;
  }
  bool IsCode(uint64_t address) const override {
    const auto* section = SectionOf(address, 1);
    return section != nullptr && section->executable();
  }

 private:
  const core::win32::PeSection* SectionOf(uint64_t address, size_t size) const {
    return address < base_ ? nullptr : image_.SectionAt(address - base_, size);
  }
  const PeImage& image_;
  uint64_t base_;
  std::vector<uint8_t> memory_;
};

CheckResult CheckRecordsOf(const PeImage& image, std::span<const uint8_t> file) {
  LaidOutImage laid_out(image, file);
  const std::string problem = core::CheckRecords(laid_out);
  if (problem.empty()) return Pass(kRecords);
  return Fail(kRecords, {problem});
}

// ---------------------------------------------------------------------------------------
// The run through the host

// What the host and the emulated CPU report, sorted into the lifecycle checks by the words
// each report uses.
struct BreachKind {
  const CheckKind* kind;
  const char* marker;
};
constexpr BreachKind kBreachKinds[] = {
    {&kRun, "the gauge faulted and is stopped"},
    {&kStack, "argument bytes on return"},
    {&kRegisters, "callee-saved registers must be preserved"},
    {&kFlags, "the direction flag is set on return"},
    {&kX87, "the x87 "},
};

const CheckKind* KindOf(const std::string& message) {
  for (const BreachKind& breach : kBreachKinds) {
    if (Contains(message, breach.marker)) return breach.kind;
  }
  return nullptr;
}

// The likeliest cause of a fault, from the emulator's account of it.
std::string FaultMeaning(const std::string& fault) {
  struct Cause {
    const char* marker;
    const char* meaning;
  };
  static const Cause kCauses[] = {
      // Before "unmapped memory": an overflow is a write into the unmapped guard page.
      {"stack overflow", "unbounded recursion, or locals too large for the stack"},
      {"direct system call", "code that enters the system itself (sysenter, syscall, int 2e) "
                             "instead of calling the functions it imports; it faults on Windows"},
      {"which the system never writes", "a host function asked to write into constant data or "
                                        "code: a string literal or a pointer to the wrong buffer"},
      {"without returning", "an endless loop: a routine that waits for something that changes only "
                            "between calls, or a jump to itself"},
      {"unmapped memory", "a bad pointer: a record or buffer used outside the module's memory, or a "
                          "jump through a damaged function pointer"},
      {"read-only memory", "a write to constant data (a record the host owns, or a string literal)"},
      {"non-executable memory", "a jump into data: a damaged function pointer or return address"},
      {"invalid instruction", "an instruction the emulated i686 lacks, or code that runs into data"},
      {"which the host does not provide", "a call to a system function or panel service the host "
                                          "does not give gauges"},
      {"returned to the caller of an outer call", "a corrupted stack: an overrun of a local buffer, "
                                                  "or a mismatched calling convention"},
      {"divide error", "an integer division by zero"},
      {"nested more than", "unbounded recursion through the host's services"},
  };
  for (const Cause& cause : kCauses) {
    if (Contains(fault, cause.marker)) return cause.meaning;
  }
  return kRun.meaning;
}

// Identical reports once, with how often they came.
std::vector<std::string> Tally(const std::vector<std::string>& messages) {
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (const std::string& message : messages) {
    if (counts[message]++ == 0) order.push_back(message);
  }
  std::vector<std::string> lines;
  for (const std::string& message : order) {
    const int count = counts[message];
    lines.push_back(count == 1 ? message : message + " (" + std::to_string(count) + " times)");
  }
  return lines;
}

struct RunReport {
  std::string load_error;
  std::vector<std::string> install;   // host complaints while it read the records at install
  std::map<const CheckKind*, std::vector<std::string>> breaches;
};

RunReport RunThroughHost(const fs::path& file, const ValidateOptions& options) {
  RunReport report;
  PanelHost host;
  GaugeInstance* gauge = host.Load(file, &report.load_error);
  if (gauge == nullptr) return report;
  auto* module = dynamic_cast<core::Win32Module*>(&gauge->module());
  if (module != nullptr && options.block_budget != 0) module->machine().set_block_budget(options.block_budget);
  const int updates = options.updates;
  size_t seen = 0;
  // Sorts the reports since the last call; host complaints go to `other`.
  auto sort = [&](std::vector<std::string>& other) {
    for (; seen < host.violations().size(); ++seen) {
      const std::string& what = host.violations()[seen].what;
      const CheckKind* kind = KindOf(what);
      // Asking for too much sound memory is misuse of a service, not a malformed record.
      if (kind == nullptr && host.violations()[seen].check == core::Check::kSoundMemory) kind = &kContract;
      (kind != nullptr ? report.breaches[kind] : other).push_back(what);
    }
  };
  auto& contract = report.breaches[&kContract];
  host.Install(*gauge);
  sort(report.install);
  host.Initialize(*gauge);
  for (int i = 0; i < updates; ++i) host.Step();
  // A copy: a handler may install another list.
  const std::span<const MouseArea> active = gauge->active_areas();
  for (const MouseArea& area : std::vector<MouseArea>(active.begin(), active.end())) {
    const auto centre = [](int32_t at, int32_t size) {
      return static_cast<int>(std::clamp<int64_t>(int64_t{at} + size / 2, INT32_MIN, INT32_MAX));
    };
    host.Click(*gauge, centre(area.x, area.width), centre(area.y, area.height));
  }
  for (int i = 0; i < updates; ++i) host.Step();
  if (!gauge->failed()) host.Kill(*gauge);
  sort(contract);
  // Unload now, while the host is there to see it; the module's own unload then does nothing.
  if (module != nullptr) {
    const auto detach = module->machine().Unload();
    if (!detach.fault.empty()) report.breaches[&kRun].push_back(detach.fault);
    for (const std::string& breach : detach.breaches) {
      const CheckKind* kind = KindOf(breach);
      report.breaches[kind != nullptr ? kind : &kContract].push_back(breach);
    }
  }
  sort(contract);
  return report;
}

std::optional<std::vector<uint8_t>> ReadAll(const fs::path& file, std::string* error) {
  std::error_code code;
  const fs::file_status status = fs::status(file, code);
  if (fs::is_directory(status)) {
    *error = "is a folder";
    return std::nullopt;
  }
  // A FIFO would block for ever and a device read without end: regular files only, and no
  // bigger than any module could be.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    *error = "is not a regular file";
    return std::nullopt;
  }
  if (code && code != std::errc::no_such_file_or_directory) {
    *error = "cannot be read: " + code.message();  // a symlink loop, a folder we may not enter
    return std::nullopt;
  }
  if (const uintmax_t size = fs::file_size(file, code); !code && size > core::kModuleFileLimit) {
    *error = "is " + std::to_string(size) + " bytes, more than the " +
             std::to_string(core::kModuleFileLimit >> 20) + " MiB a module may be";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = fs::exists(file, code) ? "cannot be opened" : "does not exist";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Checks across the process boundary: one line each, fields separated by tabs.

constexpr std::string_view kLineMark = "\x1e" "check\t";

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

std::string Encode(const CheckResult& check) {
  std::string line(kLineMark);
  line += Escape(check.id) + "\t" + (check.verdict == Verdict::kPass ? "P" : check.verdict == Verdict::kFail ? "F" : "S") +
          "\t" + Escape(check.statement) + "\t" + Escape(check.meaning);
  for (const std::string& found : check.found) line += "\t" + Escape(found);
  return line + "\n";
}

std::vector<CheckResult> Decode(std::string_view output) {
  std::vector<CheckResult> checks;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) break;  // a line cut off by a crash
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kLineMark)) continue;
    line.remove_prefix(kLineMark.size());
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(Unescape(line.substr(from, tab == std::string_view::npos ? tab : tab - from)));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.size() < 4) continue;
    CheckResult check{.id = fields[0], .statement = fields[2], .meaning = fields[3]};
    check.verdict = fields[1] == "P" ? Verdict::kPass : fields[1] == "F" ? Verdict::kFail : Verdict::kSkip;
    check.found.assign(fields.begin() + 4, fields.end());
    checks.push_back(std::move(check));
  }
  return checks;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool ModuleValidation::passed() const {
  return readable() && !checks.empty() &&
         std::all_of(checks.begin(), checks.end(), [](const CheckResult& c) { return c.passed(); });
}

const CheckResult* ModuleValidation::Find(const std::string& id) const {
  for (const CheckResult& check : checks) {
    if (check.id == id) return &check;
  }
  return nullptr;
}

std::vector<CheckResult> StaticChecks(std::span<const uint8_t> file) {
  const core::win32::PeParse parsed = core::win32::ParsePe32(file);
  std::vector<CheckResult> checks = {CheckShape(parsed)};
  if (!parsed.ok()) {
    for (const CheckKind* kind : {&kExports, &kImports, &kInstructions, &kTls, &kRelocations, &kRecords}) {
      checks.push_back(Skip(*kind, "not run: the file is not a readable PE32 image (pe.shape)"));
    }
    return checks;
  }
  const PeImage& image = *parsed.image;
  checks.push_back(CheckExports(image));
  checks.push_back(CheckImports(image));
  checks.push_back(CheckInstructions(image, file));
  checks.push_back(CheckTls(image));
  checks.push_back(CheckRelocations(image));
  checks.push_back(CheckRecordsOf(image, file));
  return checks;
}

std::vector<CheckResult> ValidateInProcess(const fs::path& file, const ValidateOptions& options,
                                           const std::function<void(const CheckResult&)>& emit) {
  std::vector<CheckResult> checks;
  auto add = [&](CheckResult check) {
    if (emit) emit(check);
    checks.push_back(std::move(check));
  };
  std::string error;
  const auto bytes = ReadAll(file, &error);
  if (!bytes) {
    add(Fail(kShape, {file.string() + " " + error}, "the file cannot be read"));
    return checks;
  }
  for (CheckResult& check : StaticChecks(*bytes)) add(std::move(check));

  constexpr const CheckKind* kRunKinds[] = {&kInstall, &kRun, &kStack, &kRegisters, &kFlags, &kX87, &kContract};
  const RunReport run = RunThroughHost(file, options);
  if (!run.load_error.empty()) {
    // A module the static checks already condemn is not loaded by the host either; say so
    // once, there, rather than in every run check.
    std::vector<std::string> blockers;
    for (const CheckResult& check : checks) {
      if (check.verdict == Verdict::kFail && (check.id == kShape.id || check.id == kImports.id ||
                              check.id == kTls.id || check.id == kRecords.id)) {
        blockers.push_back(check.id);
      }
    }
    if (!blockers.empty()) {
      std::string names;
      for (const std::string& id : blockers) names += (names.empty() ? "" : ", ") + id;
      for (const CheckKind* kind : kRunKinds) {
        add(Skip(*kind, "not run: the host does not load the module (" + names + ")"));
      }
      return checks;
    }
    add(Skip(kInstall, "not run: the module did not load"));
    std::string meaning = FaultMeaning(run.load_error);
    if (Contains(run.load_error, "entry point")) {
      meaning = "the DLL entry point faulted or refused to load; a gauge module needs no start-up "
                "code (" + meaning + ")";
    }
    add(Fail(kRun, {"the host could not load it: " + run.load_error}, meaning));
    for (const CheckKind* kind : {&kStack, &kRegisters, &kFlags, &kX87, &kContract}) {
      add(Skip(*kind, "not run: the module did not load"));
    }
    return checks;
  }
  add(Judge(kInstall, Tally(run.install)));
  for (const CheckKind* kind : {&kRun, &kStack, &kRegisters, &kFlags, &kX87, &kContract}) {
    auto found = run.breaches.find(kind);
    if (found == run.breaches.end() || found->second.empty()) {
      add(Pass(*kind));
      continue;
    }
    std::vector<std::string> lines = Tally(found->second);
    add(kind == &kRun ? Fail(kRun, lines, FaultMeaning(lines.front())) : Fail(*kind, lines));
  }
  return checks;
}

ModuleValidation ValidateFile(const fs::path& file, const ValidateOptions& options) {
  ModuleValidation validation{.file = file};
  if (!ReadAll(file, &validation.read_error)) return validation;
  if (!options.isolate) {
    validation.checks = ValidateInProcess(file, options);
    validation.checks.push_back(Pass(kProcess));
    return validation;
  }
  const IsolatedRun run = RunIsolated(
      [&] {
        ValidateInProcess(file, options, [](const CheckResult& check) {
          std::cout << Encode(check) << std::flush;
        });
        return 0;
      },
      {.limit = options.limit});
  validation.checks = Decode(run.out);
  if (run.ok()) {
    validation.checks.push_back(Pass(kProcess));
    return validation;
  }
  std::vector<std::string> found = {"the child process " + run.Describe()};
  const std::string last = validation.checks.empty() ? std::string("none") : validation.checks.back().id;
  found.push_back("last check completed: " + last);
  if (!run.err.empty()) {
    std::string tail = run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    found.push_back("its last words: " + tail);
  }
  const char* meaning = run.end == IsolatedRun::End::kTimedOut
                            ? "the module, or the host reading it, hung: an endless loop the "
                              "emulator's budget did not stop, or a host bug"
                            : kProcess.meaning;
  validation.checks.push_back(Fail(kProcess, std::move(found), meaning));
  return validation;
}

std::vector<fs::path> ValidationTargets(const std::vector<std::string>& arguments) {
  std::vector<fs::path> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
      files.emplace_back(argument);
      continue;
    }
    // Every step takes an error code: a symlink loop or a vanished entry is skipped, never
    // an exception. Whatever is named ".gau" (in any case) is validated; one that is not a
    // regular file fails there with its reason.
    std::vector<fs::path> found;
    fs::directory_iterator it(argument, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      if (core::HasExtension(it->path(), ".gau")) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

void WriteValidation(const ModuleValidation& validation, std::ostream& out) {
  out << validation.file.string() << "\n";
  if (!validation.readable()) {
    out << "  cannot read the file: it " << validation.read_error << "\n";
    return;
  }
  size_t width = 0;
  for (const CheckResult& check : validation.checks) width = std::max(width, check.id.size());
  for (const CheckResult& check : validation.checks) {
    const char* verdict = check.verdict == Verdict::kPass ? "PASS" : check.verdict == Verdict::kFail ? "FAIL" : "SKIP";
    out << "  " << check.id << std::string(width - check.id.size() + 2, ' ') << verdict << "  "
        << check.statement << "\n";
    const std::string indent(width + 10, ' ');
    constexpr size_t kShown = 8;
    for (size_t i = 0; i < check.found.size() && i < kShown; ++i) {
      out << indent << (check.verdict == Verdict::kSkip ? "" : "found: ") << check.found[i] << "\n";
    }
    if (check.found.size() > kShown) {
      out << indent << "and " << check.found.size() - kShown << " more\n";
    }
    if (check.verdict == Verdict::kFail && !check.meaning.empty()) {
      out << indent << "likely: " << check.meaning << "\n";
    }
  }
}

int RunValidate(const std::vector<std::string>& arguments, const ValidateOptions& options,
                std::ostream& out) {
  const std::vector<fs::path> files = ValidationTargets(arguments);
  if (files.empty()) {
    out << "validate: no module files among the arguments\n";
    return 2;
  }
  int passed = 0, unreadable = 0;
  std::vector<std::string> failures;
  for (const fs::path& file : files) {
    const ModuleValidation validation = ValidateFile(file, options);
    WriteValidation(validation, out);
    out << "\n" << std::flush;
    if (!validation.readable()) {
      ++unreadable;
      failures.push_back(file.filename().string() + " (unreadable)");
    } else if (validation.passed()) {
      ++passed;
    } else {
      std::string failed;
      for (const CheckResult& check : validation.checks) {
        if (check.verdict == Verdict::kFail) failed += (failed.empty() ? "" : " ") + check.id;
      }
      failures.push_back(file.filename().string() + " (" + failed + ")");
    }
  }
  out << "validate: " << files.size() << (files.size() == 1 ? " module, " : " modules, ") << passed
      << " passed every check";
  if (!failures.empty()) {
    out << "; failed:";
    for (const std::string& failure : failures) out << " " << failure;
  }
  out << "\n";
  if (unreadable > 0) return 2;
  return failures.empty() ? 0 : 1;
}

}  // namespace bench
