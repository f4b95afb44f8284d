/*
 * Judges whether gauge module files are fit to load and run, and says for each check what was
 * found and what it likely means. Examine reads a file's head to reject what holds no module.
 * ValidateInProcess then runs the static PE checks, loads the module into a host for a full life
 * from install to unload, and goes on to the sweep, random and load-cycle stages, which share one
 * set of cost samples. With isolation on, this happens in a child process that prints each result
 * as a tagged line, so the parent keeps what was completed before a crash.
 */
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
#include "bench/validate_rounds.h"
#include "core/win32/pe_image.h"
#include "core/win32_module.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using core::win32::PeImage;

// ---------------------------------------------------------------------------------------
// The checks, from the host's one table (core/checks.h): id, what a pass proves, and what a
// failure most likely means.

using core::Check;

// The cost check states its budget in words; keep the two in step.
static_assert(core::Describe(Check::kCostUpdate).statement.find("within 833333 instructions") !=
                  std::string_view::npos &&
              kUpdateBudget == 833333);

CheckResult Pass(Check check) {
  return {.check = check, .verdict = Verdict::kPass, .statement = std::string(core::Describe(check).statement)};
}
// Without a `meaning` of its own, a failure carries the likely cause from the check table.
CheckResult Fail(Check check, std::vector<std::string> found, std::string_view meaning = {}) {
  const core::CheckInfo& info = core::Describe(check);
  return {.check = check, .verdict = Verdict::kFail, .statement = std::string(info.statement),
          .found = std::move(found), .meaning = std::string(meaning.empty() ? info.likely : meaning)};
}
// The reason goes into `found`, the same list that holds the findings of a failure, so the verdict
// must be read to tell them apart.
CheckResult Skip(Check check, std::string why) {
  return {.check = check, .verdict = Verdict::kSkip,
          .statement = std::string(core::Describe(check).statement), .found = {std::move(why)}};
}
CheckResult Judge(Check check, std::vector<std::string> found) {
  return found.empty() ? Pass(check) : Fail(check, std::move(found));
}

// What a breach of `check` most likely means, or the lifecycle-run meaning when its own
// message says all there is.
std::string_view Likely(Check check) {
  const std::string_view likely = core::Describe(check).likely;
  return likely.empty() ? core::Describe(Check::kLifecycleRun).likely : likely;
}

// The cast matters: std::toupper is undefined for the negative values a signed char can hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---------------------------------------------------------------------------------------
// Static checks

CheckResult CheckShape(const core::win32::PeParse& parsed) {
  if (parsed.ok()) return Pass(Check::kPeShape);
  std::string_view meaning;
  switch (parsed.problem) {
    case core::win32::PeProblem::kPe32Plus:
      meaning = "a 64-bit build; the simulator loads only 32-bit (PE32, i386) modules";
      break;
    case core::win32::PeProblem::kMachine:
      meaning = "built for another processor than i386";
      break;
    case core::win32::PeProblem::kNotDll:
      meaning = "linked as a program; a gauge module is a DLL";
      break;
    case core::win32::PeProblem::kCutShort:
      meaning = "the file is cut short or damaged (an incomplete copy or download?)";
      break;
    case core::win32::PeProblem::kNone:
    // These two leave the meaning empty, so Fail falls back on the table's likely cause.
    case core::win32::PeProblem::kMalformed:
      break;
  }
  return Fail(Check::kPeShape, {parsed.error}, meaning);
}

// Reports both sides of a mismatch: a module that exports Linkage and Foo gets one line for the
// surplus Foo and one for the missing ImportTable. Names are compared with case.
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
  return Judge(Check::kPeExports, std::move(found));
}

// The DLL name is compared without case and without its extension, so "kernel32.dll" and
// "KERNEL32" are the same entry. Function names must match exactly.
bool ImportAllowed(const core::win32::PeImport& import) {
  std::string dll = Upper(import.dll);
  if (dll.ends_with(".DLL")) dll.resize(dll.size() - 4);
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"KERNEL32", {"GetModuleFileNameA", "GetModuleHandleA", "FindResourceA", "LoadResource",
                    "LockResource", "SizeofResource"}},
      {"USER32", {"GetActiveWindow", "wsprintfA"}},
      {"DSOUND", {"DirectSoundCreate"}},
  };
  // An import by ordinal has no name to look up in the table; ordinal 1 of DSOUND is the one
  // accepted.
  if (import.by_ordinal) return dll == "DSOUND" && import.ordinal == 1;
  auto functions = kAllowed.find(dll);
  return functions != kAllowed.end() && functions->second.contains(import.name);
}

CheckResult CheckImports(const PeImage& image) {
  std::vector<std::string> found;
  for (const auto& import : image.imports) {
    if (!ImportAllowed(import)) found.push_back("imports " + import.Describe());
  }
  return Judge(Check::kPeImports, std::move(found));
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
  // The groups come first because they name the extension most exactly. The register and mnemonic
  // tests below them give broader answers, and a null result means that nothing beyond i686 was
  // recognised.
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
  // The operand count and type are tested before the immediate is read, since the operand is a
  // union and `imm` has meaning only for an immediate.
  if (mnemonic == "int" && detail.x86.op_count == 1 && detail.x86.operands[0].type == X86_OP_IMM &&
      detail.x86.operands[0].imm == 0x2E) {
    return "a direct system call";
  }
  return nullptr;
}

// Lists the first instruction beyond i686 in full and only counts the others: three of them give
// one detailed line and "and 2 more beyond i686". The sweep follows no jumps, so data inside an
// executable section that happens to decode is judged like code.
CheckResult CheckInstructions(const PeImage& image, std::span<const uint8_t> file) {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
    return Fail(Check::kPeInstructions, {"the disassembler could not start"},
                "a fault of this tool, not of the module");
  }
  // Detail must be on before cs_malloc, which allocates the detail record only then. ExtensionOf
  // reads that record for every instruction.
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
      // On success Capstone moves code, left and address past the instruction. On failure it
      // leaves them, so all three must be stepped by hand; otherwise the loop would not end, or
      // the reported addresses would drift from the bytes.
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
  return Judge(Check::kPeInstructions, std::move(found));
}

CheckResult CheckTls(const PeImage& image) {
  if (!image.has_tls) return Pass(Check::kPeTls);
  return Fail(Check::kPeTls, {"data directory 9 (TLS) is present"});
}

// The two findings are independent, and a module can get both: the header flag says relocations
// were removed, the list shows whether there are any.
CheckResult CheckRelocations(const PeImage& image) {
  std::vector<std::string> found;
  if (image.relocations_stripped) {
    found.push_back("Characteristics " + Hex(image.characteristics) +
                    " has IMAGE_FILE_RELOCS_STRIPPED (0x1)");
  }
  if (image.relocations.empty()) found.push_back("no base relocation directory, or it lists no relocations");
  return Judge(Check::kPeRelocations, std::move(found));
}

// A module's image laid out as it loads at its preferred base, never run: enough for the
// host's record check, which only reads.
class LaidOutImage final : public core::ModuleMemory {
 public:
  // Keeps a reference to `image`, which must outlive this object. The bytes are copied into memory
  // of the image's full size, so addresses are image_base plus RVA, as for a module loaded where
  // it asks to be.
  LaidOutImage(const PeImage& image, std::span<const uint8_t> file)
      : ModuleMemory(RecordLayout::k32), image_(image), base_(image.image_base),
        memory_(image.size_of_image) {
    core::win32::LayOut(image, file, memory_);
    if (auto rva = image.Export("Linkage")) linkage_ = base_ + *rva;
    if (auto rva = image.Export("ImportTable")) import_table_ = base_ + *rva;
  }
  uint8_t* Bytes(uint64_t address, size_t size) override {
    // The size is compared with what is left after the offset instead of adding it to the address,
    // where a huge size could wrap round and pass. With 0x3000 bytes of image, offset 0x2FF0
    // allows up to 0x10 bytes.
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
    // The base is tested first because the subtraction is unsigned: an address below it would
    // become a very large RVA.
    return address < base_ ? nullptr : image_.SectionAt(address - base_, size);
  }
  const PeImage& image_;
  uint64_t base_;
  std::vector<uint8_t> memory_;
};

CheckResult CheckRecordsOf(const PeImage& image, std::span<const uint8_t> file) {
  LaidOutImage laid_out(image, file);
  const std::string problem = core::CheckRecords(laid_out);
  if (problem.empty()) return Pass(Check::kRecords);
  return Fail(Check::kRecords, {problem});
}

// ---------------------------------------------------------------------------------------
// The run through the host

// Identical reports once, with how often they came.
std::vector<std::string> Tally(const std::vector<std::string>& messages) {
  // Keeps the order of first appearance, which the map alone would lose. The reports A, B, A
  // become "A (2 times)" and "B".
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

// The reports that fail one validate check, and the check of the first, whose likely cause
// the failure names.
struct Found {
  Check first = Check::kLifecycleRun;
  std::vector<std::string> messages;
  void Add(Check check, std::string message) {
    // Only the first report sets `first`, so the meaning shown fits the first line of the findings
    // even when later ones come from other checks.
    if (messages.empty()) first = check;
    messages.push_back(std::move(message));
  }
};

struct RunReport {
  core::Module::LoadResult load;  // load.module is null when the host refused the module
  std::map<Check, Found> breaches;  // by the validate check each breach counts toward
  std::vector<uint32_t> inputs;     // the variables the gauge read, as it described them
};

// Takes the module through one whole life: load, install, initialise, updates, a click on each
// active area, as many updates again, kill and unload. With options.updates at 10 the gauge is
// stepped 20 times. Breaches are collected under the check they count toward, and verdicts are
// left to the caller. A module that is refused returns at once with only `load` filled in.
RunReport RunThroughHost(const fs::path& file, const ValidateOptions& options, CostSamples& costs) {
  RunReport report;
  PanelHost host;
  report.load = host.LoadModule(file);
  if (!report.load.module) return report;
  // Registered before the gauge is added, so that its very first routine is counted as well.
  host.ObserveRoutineCosts([&costs](const GaugeInstance&, core::Routine routine, uint64_t count) {
    costs.Add(routine, count);
  });
  costs.where = "the first run";
  GaugeInstance* gauge = host.Add(std::move(report.load.module));
  // Null for a native module, which has no emulated machine. The block budget and the explicit
  // unload below then do not apply.
  auto* module = dynamic_cast<core::Win32Module*>(&gauge->module());
  if (module != nullptr && options.block_budget != 0) module->machine().set_block_budget(options.block_budget);
  const int updates = options.updates;
  size_t seen = 0;
  // Sorts the reports since the last call by the check each counts toward; contract checks
  // count toward `contract`, which is records-install while the host reads the records.
  auto sort = [&](Check contract) {
    // `seen` persists between calls, so each violation is sorted once, under the contract check of
    // the phase in which it was reported.
    for (; seen < host.violations().size(); ++seen) {
      const Violation& violation = host.violations()[seen];
      Check toward = core::Describe(violation.check).counts_toward;
      // Asking for too much sound memory, or too many buffers, is misuse of a service, not a
      // malformed record, even while the host reads the records.
      if (toward == Check::kLifecycleContract && violation.check != Check::kSoundMemory &&
          violation.check != Check::kSoundBuffers) {
        toward = contract;
      }
      report.breaches[toward].Add(violation.check, violation.what);
    }
  };
  host.Install(*gauge);
  // Must come straight after Install. Later the same contract breaches would be sorted under
  // lifecycle-contract and records-install would pass wrongly.
  sort(Check::kRecordsInstall);
  host.Initialize(*gauge);
  for (int i = 0; i < updates; ++i) host.Step();
  // A copy: a handler may install another list.
  const std::span<const MouseArea> active = gauge->active_areas();
  for (const MouseArea& area : std::vector<MouseArea>(active.begin(), active.end())) {
    const auto centre = [](int32_t at, int32_t size) {
      // The sum is made in 64 bits because a record can hold any coordinates: an x near INT32_MAX
      // plus half a width would overflow an int. An area at 10 of width 5 is clicked at 12.
      return static_cast<int>(std::clamp<int64_t>(int64_t{at} + size / 2, INT32_MIN, INT32_MAX));
    };
    host.Click(*gauge, centre(area.x, area.width), centre(area.y, area.height));
  }
  for (int i = 0; i < updates; ++i) host.Step();
  // Read while the gauge is still there, before Kill and Unload. The sweep and the random round
  // take their variables from this list.
  report.inputs = gauge->description().InputTokens();
  // A gauge that has already failed is not killed, so its first fault stays the finding.
  if (!gauge->failed()) host.Kill(*gauge);
  sort(Check::kLifecycleContract);
  // Unload now, while the host is there to see it; the module's own unload then does nothing.
  if (module != nullptr) {
    // The result of the unload is returned rather than reported to the host, so its fault and
    // breaches are added here by hand. A fault counts toward lifecycle-run whatever its own check,
    // which is still kept as the cause.
    const auto detach = module->machine().Unload();
    if (detach.fault) {
      report.breaches[Check::kLifecycleRun].Add(detach.fault->check, detach.fault->Message());
    }
    for (const core::Breach& breach : detach.breaches) {
      report.breaches[core::Describe(breach.check).counts_toward].Add(breach.check, breach.Message());
    }
  }
  sort(Check::kLifecycleContract);
  return report;
}

// The file's bytes, or its first 4 KiB only; nullopt with `error` saying why not.
std::optional<std::vector<uint8_t>> ReadAll(const fs::path& file, std::string* error, bool head_only = false) {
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
  // An error from file_size is not reported here: a missing file goes on to the open below, which
  // says that it does not exist.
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
  // One read of the size the file has (or of its head only), not a byte at a time.
  std::vector<uint8_t> bytes(std::min<uintmax_t>(fs::file_size(file, code), head_only ? 4096 : UINTMAX_MAX));
  // `code` is set if the size could not be taken, and the read fails when the file shrank after
  // that, so a short buffer is not returned as the whole. An empty file reads zero bytes and
  // succeeds.
  if (code || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    *error = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------
// What the child tells the parent, one line each, fields separated by tabs: each check as it
// completes, the cost figures, and the step about to run (so that a crash can be placed).

constexpr std::string_view kCheckMark = "\x1e" "check\t";
constexpr std::string_view kCostMark = "\x1e" "cost\t";
constexpr std::string_view kStepMark = "\x1e" "step\t";

// Tabs separate fields and newlines end lines, so both must be escaped in free text. The backslash
// is doubled so that a text holding a backslash and a t does not come back as a tab.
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
    // A backslash at the very end has nothing to escape and is copied as it is, so a field that
    // was cut short does not read past its end.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

// The fixed fields are id, verdict letter, statement and meaning; any number of findings follow.
// Decode relies on this order and on at least four fields.
std::string Encode(const CheckResult& check) {
  std::string line(kCheckMark);
  line += Escape(std::string(check.id())) + "\t" + (check.verdict == Verdict::kPass ? "P" : check.verdict == Verdict::kFail ? "F" : "S") +
          "\t" + Escape(check.statement) + "\t" + Escape(check.meaning);
  for (const std::string& found : check.found) line += "\t" + Escape(found);
  return line + "\n";
}

std::string Encode(const RoutineCost& cost) {
  // The routine name is written without Escape, so it must hold no tab, newline or backslash. The
  // names RoutineCosts gives do not.
  return std::string(kCostMark) + cost.routine + "\t" + std::to_string(cost.calls) + "\t" +
         std::to_string(cost.median) + "\t" + std::to_string(cost.worst) + "\n";
}

void ReportStep(const std::string& where) {
  // Flushed before the step starts. Text still in the stream's buffer would be lost if the step
  // killed the process, and the step is told just for that case.
  std::cout << kStepMark << Escape(where) << "\n" << std::flush;
}

struct ChildReport {
  std::vector<CheckResult> checks;
  std::vector<RoutineCost> costs;
  std::string step;  // the last step begun
};

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    // With no further tab, npos as the count takes the rest of the line. An empty field is kept,
    // so an empty meaning does not shift the findings after it.
    fields.push_back(Unescape(line.substr(from, tab == std::string_view::npos ? tab : tab - from)));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  return fields;
}

// Lines that begin with none of the marks are passed over, so other text on the child's standard
// output does not disturb the report. Malformed lines and unknown check ids are dropped as well.
// Of the steps only the last stays, the one the child was in when it ended.
ChildReport Decode(std::string_view output) {
  ChildReport report;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) break;  // a line cut off by a crash
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(kStepMark)) {
      report.step = Unescape(line.substr(kStepMark.size()));
      continue;
    }
    if (line.starts_with(kCostMark)) {
      const std::vector<std::string> fields = Fields(line.substr(kCostMark.size()));
      if (fields.size() != 4) continue;
      report.costs.push_back({.routine = fields[0], .calls = std::strtoull(fields[1].c_str(), nullptr, 10),
                              .median = std::strtoull(fields[2].c_str(), nullptr, 10),
                              .worst = std::strtoull(fields[3].c_str(), nullptr, 10)});
      continue;
    }
    if (!line.starts_with(kCheckMark)) continue;
    const std::vector<std::string> fields = Fields(line.substr(kCheckMark.size()));
    if (fields.size() < 4) continue;
    const std::optional<Check> known = core::FindCheck(fields[0]);
    if (!known) continue;
    CheckResult check{.check = *known, .statement = fields[2], .meaning = fields[3]};
    check.verdict = fields[1] == "P" ? Verdict::kPass : fields[1] == "F" ? Verdict::kFail : Verdict::kSkip;
    // Everything after the four fixed fields is a finding; with exactly four the list stays empty.
    check.found.assign(fields.begin() + 4, fields.end());
    report.checks.push_back(std::move(check));
  }
  return report;
}

bool IsElf(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}
bool IsMz(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// What a file is that holds no module: a guess from its first bytes, for one line.
std::string WhatFileIs(std::span<const uint8_t> bytes) {
  auto starts = [&](std::string_view magic) {
    // The signature is compared as uint8_t, because a signed char holding 0x89 would be negative
    // and not equal the file's byte.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  if (bytes.empty()) return "an empty file";
  if (starts("\x89PNG")) return "a PNG picture";
  if (starts("BM")) return "a bitmap picture";
  if (starts("RIFF")) return "a RIFF file (sound?)";
  if (starts("PK\x03\x04")) return "a zip archive";
  if (starts("%PDF")) return "a PDF document";
  const size_t sample = std::min<size_t>(bytes.size(), 4096);
  const bool text = std::all_of(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(sample), [](uint8_t b) {
    // Bytes of 0x80 and above count as text, so UTF-8 passes; a zero byte or most other control
    // characters make it data.
    return b >= 0x20 || b == '\n' || b == '\r' || b == '\t';
  });
  return text ? "a text file" : "a data file";
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool ModuleValidation::passed() const {
  // A check skipped for a reason of its own (native code has no instruction count) is no
  // failure; one skipped because another failed comes with that failure.
  return readable() && !checks.empty() &&
         std::none_of(checks.begin(), checks.end(),
                      [](const CheckResult& c) { return c.verdict == Verdict::kFail; });
}

// The pointer leads into `checks` and is void once that vector changes. Null means that the check
// was not reported at all, which is different from skipped.
const CheckResult* ModuleValidation::Find(core::Check id) const {
  for (const CheckResult& check : checks) {
    if (check.check == id) return &check;
  }
  return nullptr;
}

std::vector<CheckResult> StaticChecks(std::span<const uint8_t> file) {
  const core::win32::PeParse parsed = core::win32::ParsePe32(file);
  std::vector<CheckResult> checks = {CheckShape(parsed)};
  // The other checks need the parsed image, so each is reported as skipped and points to the one
  // that failed. The result has the same seven checks in the same order either way.
  if (!parsed.ok()) {
    for (Check check : {Check::kPeExports, Check::kPeImports, Check::kPeInstructions, Check::kPeTls,
                        Check::kPeRelocations, Check::kRecords}) {
      checks.push_back(Skip(check, "not run: the file is not a readable PE32 image (" +
                                       std::string(core::CheckId(Check::kPeShape)) + ")"));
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
                                           const std::function<void(const CheckResult&)>& emit,
                                           std::vector<RoutineCost>* costs_out) {
  std::vector<CheckResult> checks;
  // Checks the options leave out are neither run nor reported.
  auto add = [&](CheckResult check) {
    // The filter sits in one place, so the code below may offer results freely. `emit` gets a
    // check as soon as it is complete, before it is moved into the list.
    if (!options.Runs(check.check)) return;
    if (emit) emit(check);
    checks.push_back(std::move(check));
  };
  std::string error;
  const auto bytes = ReadAll(file, &error);
  if (!bytes) {
    add(Fail(Check::kPeShape, {file.string() + " " + error}, "the file cannot be read"));
    return checks;
  }
  // A native module has no PE file to check; its run is checked all the same.
  const bool native = IsElf(*bytes);
  if (!native) {
    for (CheckResult& check : StaticChecks(*bytes)) add(std::move(check));
  }

  constexpr Check kAfterLoad[] = {Check::kLifecycleStack, Check::kLifecycleRegisters,
                                  Check::kLifecycleFlags, Check::kLifecycleX87,
                                  Check::kLifecycleContract};
  constexpr Check kRun[] = {Check::kRecordsInstall, Check::kLifecycleRun,      Check::kLifecycleStack,
                            Check::kLifecycleRegisters, Check::kLifecycleFlags, Check::kLifecycleX87,
                            Check::kLifecycleContract, Check::kSweepInputs,   Check::kRandomRound,
                            Check::kCostUpdate,         Check::kLoadCycles};
  // When no check that needs a run is wanted, the module is not loaded at all.
  if (std::none_of(std::begin(kRun), std::end(kRun), [&](Check check) { return options.Runs(check); })) {
    return checks;
  }
  CostSamples costs;
  RunReport run = RunThroughHost(file, options, costs);
  // The stages after the first run cannot run without a module the host loads.
  auto skip_stages = [&](const std::string& why) {
    for (Check check : {Check::kSweepInputs, Check::kRandomRound, Check::kCostUpdate, Check::kLoadCycles}) {
      add(Skip(check, why));
    }
  };
  if (!run.load.error.empty()) {
    // A module the static checks already condemn is not loaded by the host either; say so
    // once, there, rather than in every run check.
    std::vector<std::string> blockers;
    // `checks` holds only what the options let through. If the static check that explains the
    // refusal was left out, there is no blocker, and the load error is reported as a lifecycle-run
    // failure instead.
    for (const CheckResult& check : checks) {
      if (check.verdict == Verdict::kFail &&
          (check.check == Check::kPeShape || check.check == Check::kPeImports ||
           check.check == Check::kPeTls || check.check == Check::kRecords)) {
        blockers.emplace_back(check.id());
      }
    }
    if (!blockers.empty()) {
      std::string names;
      for (const std::string& id : blockers) names += (names.empty() ? "" : ", ") + id;
      const std::string why = "not run: the host does not load the module (" + names + ")";
      for (Check check : {Check::kRecordsInstall, Check::kLifecycleRun}) add(Skip(check, why));
      for (Check check : kAfterLoad) add(Skip(check, why));
      skip_stages(why);
      return checks;
    }
    add(Skip(Check::kRecordsInstall, "not run: the module did not load"));
    std::string meaning(Likely(run.load.check));
    // The table's likely cause is kept in brackets behind this more precise one.
    if (run.load.in_entry_point) {
      meaning = "the DLL entry point faulted or refused to load; a gauge module needs no start-up "
                "code (" + meaning + ")";
    }
    add(Fail(Check::kLifecycleRun, {"the host could not load it: " + run.load.error}, meaning));
    for (Check check : kAfterLoad) add(Skip(check, "not run: the module did not load"));
    skip_stages("not run: the module did not load");
    return checks;
  }
  const auto found = [&](Check check) -> const Found* {
    auto at = run.breaches.find(check);
    return at == run.breaches.end() || at->second.messages.empty() ? nullptr : &at->second;
  };
  const Found* install = found(Check::kRecordsInstall);
  add(install == nullptr ? Pass(Check::kRecordsInstall)
                         : Fail(Check::kRecordsInstall, Tally(install->messages)));
  for (Check check : {Check::kLifecycleRun, Check::kLifecycleStack, Check::kLifecycleRegisters,
                      Check::kLifecycleFlags, Check::kLifecycleX87, Check::kLifecycleContract}) {
    const Found* breaches = found(check);
    if (breaches == nullptr) {
      add(Pass(check));
      continue;
    }
    std::vector<std::string> lines = Tally(breaches->messages);
    // Reports of many kinds count toward lifecycle-run, so its meaning is taken from the first of
    // them. The other checks use their own.
    add(check == Check::kLifecycleRun ? Fail(check, lines, Likely(breaches->first))
                                      : Fail(check, lines));
  }

  // The stages beyond the first run, each on a host of its own.
  const StageSetting setting{
      .file = file, .block_budget = options.block_budget, .costs = &costs,
      .progress = options.isolate ? std::function<void(const std::string&)>(ReportStep)
                                  : std::function<void(const std::string&)>()};
  auto judge = [&](Check check, const StageFindings& findings) {
    if (findings.empty()) return Pass(check);
    return Fail(check, findings.Lines(), Likely(findings.first()));
  };
  if (options.Runs(Check::kSweepInputs)) {
    StageFindings findings;
    SweepInputs(setting, run.inputs, findings);
    CheckResult result = judge(Check::kSweepInputs, findings);
    // A sweep over no variables passes without having tested anything, so the result says so.
    if (result.passed() && run.inputs.empty()) {
      result.found.push_back("the gauge reads no variable; nothing to sweep");
    }
    add(std::move(result));
  }
  // From here on the figures stay those of the deterministic rounds; every update is still
  // judged against the budget.
  costs.measuring = false;
  if (options.Runs(Check::kRandomRound)) {
    StageFindings findings;
    RandomRound(setting, run.inputs, options.seed, RandomSteps(options.level), findings);
    CheckResult result = judge(Check::kRandomRound, findings);
    if (result.passed()) {
      // The seed and step count are added to a pass as well, so that the same round can be run
      // again.
      result.found.push_back("seed " + std::to_string(options.seed) + ", " +
                             std::to_string(RandomSteps(options.level)) + " steps");
    }
    add(std::move(result));
  }
  if (options.Runs(Check::kLoadCycles)) {
    StageFindings findings;
    LoadCycles(setting, LoadCycleCount(options.level), findings);
    add(judge(Check::kLoadCycles, findings));
  }
  // Comes last because the earlier stages can still raise the worst update. The budget itself is
  // allowed: 833333 instructions pass and 833334 fail.
  if (options.Runs(Check::kCostUpdate)) {
    if (!costs.measured) {
      add(Skip(Check::kCostUpdate, "not run: native code is not counted; validate the 32-bit "
                                   "module for its cost"));
    } else if (costs.worst_update > kUpdateBudget) {
      add(Fail(Check::kCostUpdate,
               {"an update took " + std::to_string(costs.worst_update) + " instructions (" +
                costs.worst_update_where + "), over the budget of " + std::to_string(kUpdateBudget)}));
    } else {
      add(Pass(Check::kCostUpdate));
    }
  }
  // Moves the samples out, so `costs` must not be read after this. For native code the caller's
  // list is left as it was.
  if (costs_out != nullptr && costs.measured) *costs_out = RoutineCosts(std::move(costs.figures));
  return checks;
}

namespace {

// What the file holds, before anything runs: read errors and files that hold no module end
// here.
ModuleValidation Examine(const fs::path& file) {
  ModuleValidation validation{.file = file};
  // The head is enough to tell the kinds apart. ValidateInProcess reads the whole file again later
  // and reports its own error if that fails by then.
  const auto bytes = ReadAll(file, &validation.read_error, true);
  if (!bytes) return validation;
  if (IsElf(*bytes)) {
    validation.kind = "native module";
  } else if (IsMz(*bytes) || core::IsModuleFileName(file)) {
    // A file named as a module is judged as one, however damaged.
    validation.kind = "32-bit module";
  } else {
    validation.not_a_module = WhatFileIs(*bytes);
  }
  return validation;
}

// The checks a child process completed, and how it ended.
void TakeChildRun(ModuleValidation& validation, const IsolatedRun& run) {
  ChildReport report = Decode(run.out);
  validation.checks = std::move(report.checks);
  validation.costs = std::move(report.costs);
  if (run.ok()) {
    validation.checks.push_back(Pass(Check::kProcess));
    return;
  }
  std::vector<std::string> found = {"the child process " + run.Describe()};
  const std::string last = validation.checks.empty() ? std::string("none")
                                                    : std::string(validation.checks.back().id());
  found.push_back("last check completed: " + last);
  if (!report.step.empty()) found.push_back("while: " + report.step);
  if (!run.err.empty()) {
    // Keeps at most the last 400 bytes: of 1000, those from offset 600 on. A crash message usually
    // stands at the end.
    std::string tail = run.err.substr(run.err.size() > 400 ? run.err.size() - 400 : 0);
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    found.push_back("its last words: " + tail);
  }
  const std::string_view meaning = run.end == IsolatedRun::End::kTimedOut
                            ? "the module, or the host reading it, hung: an endless loop the "
                              "emulator's budget did not stop, or a host bug"
                            : core::Describe(Check::kProcess).likely;
  validation.checks.push_back(Fail(Check::kProcess, std::move(found), meaning));
}

int ValidateInChild(const fs::path& file, const ValidateOptions& options) {
  std::vector<RoutineCost> costs;
  // Each check is flushed by itself, so the parent has it even if the next one kills this process.
  // Cost lines follow after all checks and are absent when the run ends early.
  ValidateInProcess(file, options, [](const CheckResult& check) { std::cout << Encode(check) << std::flush; },
                    &costs);
  for (const RoutineCost& cost : costs) std::cout << Encode(cost);
  std::cout << std::flush;
  // The exit code says that the process survived, not that the module passed; failed checks travel
  // in the output lines.
  return 0;
}

}  // namespace

RoutineCost SummariseCost(std::string routine, std::vector<uint64_t> samples) {
  RoutineCost cost{.routine = std::move(routine), .calls = samples.size()};
  if (samples.empty()) return cost;
  std::sort(samples.begin(), samples.end());
  // With an even count this is the upper of the two middle samples: 1, 2, 3 and 9 give 3. No
  // samples means zero calls, and the function has returned before this index would be out of
  // range.
  cost.median = samples[samples.size() / 2];
  cost.worst = samples.back();
  return cost;
}

std::vector<RoutineCost> RoutineCosts(std::map<core::Routine, std::vector<uint64_t>> samples) {
  const std::pair<core::Routine, const char*> kShown[] = {
      {core::Routine::kInitialize, "initialize"}, {core::Routine::kUpdate, "update"},
      {core::Routine::kDraw, "draw"}, {core::Routine::kMouseHandler, "click"}};
  std::vector<RoutineCost> costs;
  // operator[] makes an empty entry for a routine that was not called, so the result has the same
  // four rows in the same order for each module. The map is taken by value because its samples are
  // moved out here.
  for (const auto& [routine, name] : kShown) costs.push_back(SummariseCost(name, std::move(samples[routine])));
  return costs;
}

std::span<const ValidateCheck> ValidateChecks() {
  // Static, because the span returned refers to this array and must stay valid for the caller.
  static constexpr ValidateCheck kChecks[] = {
      {Check::kPeShape, kLevelToday},          {Check::kPeExports, kLevelToday},
      {Check::kPeImports, kLevelToday},        {Check::kPeInstructions, kLevelToday},
      {Check::kPeTls, kLevelToday},            {Check::kPeRelocations, kLevelToday},
      {Check::kRecords, kLevelToday},          {Check::kRecordsInstall, kLevelToday},
      {Check::kLifecycleRun, kLevelToday},     {Check::kLifecycleStack, kLevelToday},
      {Check::kLifecycleRegisters, kLevelToday}, {Check::kLifecycleFlags, kLevelToday},
      {Check::kLifecycleX87, kLevelToday},     {Check::kLifecycleContract, kLevelToday},
      {Check::kSweepInputs, kLevelSweeps},     {Check::kRandomRound, kLevelSweeps},
      {Check::kLoadCycles, kLevelLong},        {Check::kCostUpdate, kLevelSweeps},
      {Check::kProcess, kLevelToday},
  };
  return kChecks;
}

int CheckLevel(Check check) {
  for (const ValidateCheck& entry : ValidateChecks()) {
    if (entry.check == check) return entry.level;
  }
  // No listed check has level 0; ValidateOptions::Runs takes it to mean that validate does not
  // report this check.
  return 0;
}

// `only` narrows what the level allows and does not widen it: a check of a higher level stays out
// even when named. A check in both `only` and `skip` does not run.
bool ValidateOptions::Runs(Check check) const {
  const int level_of = CheckLevel(check);
  return level_of != 0 && level_of <= level && (only.empty() || only.contains(check)) &&
         !skip.contains(check);
}

ModuleValidation ValidateFile(const fs::path& file, const ValidateOptions& options) {
  return ValidateFiles({file}, options).front();
}

std::vector<ModuleValidation> ValidateFiles(const std::vector<fs::path>& files,
                                            const ValidateOptions& options) {
  std::vector<ModuleValidation> validations;
  std::vector<size_t> to_run;
  for (const fs::path& file : files) {
    validations.push_back(Examine(file));
    // One validation is added per file, so this index serves for both `files` and `validations`.
    // Files that cannot be read or hold no module keep their place in the result but are not run.
    if (validations.back().readable()) to_run.push_back(validations.size() - 1);
  }
  auto finish = [&](ModuleValidation& validation) {
    // Without a child, getting this far is the proof that the process survived, so the check can
    // only pass here.
    if (options.Runs(Check::kProcess)) validation.checks.push_back(Pass(Check::kProcess));
  };
  if (!options.isolate) {
    for (size_t index : to_run) {
      validations[index].checks = ValidateInProcess(files[index], options, {}, &validations[index].costs);
      finish(validations[index]);
    }
    return validations;
  }
  std::vector<std::function<int()>> works;
  for (size_t index : to_run) {
    works.push_back([&files, &options, index] { return ValidateInChild(files[index], options); });
  }
  const std::vector<IsolatedRun> runs =
      RunIsolatedAll(works, {.limit = options.limit}, std::max(options.jobs, 1));
  // The runs are matched to the works by position, and the works were made in the order of to_run.
  for (size_t i = 0; i < to_run.size(); ++i) {
    ModuleValidation& validation = validations[to_run[i]];
    TakeChildRun(validation, runs[i]);
    if (!options.Runs(Check::kProcess)) {
      // TakeChildRun adds the process check whatever the options say, so it is taken out here when
      // it was not asked for.
      std::erase_if(validation.checks, [](const CheckResult& check) { return check.check == Check::kProcess; });
    }
  }
  return validations;
}

// An argument that is not a folder is passed on unchecked, even if it does not exist; Examine then
// reports why it cannot be read. Folders are searched one level deep, and a file named twice is
// listed twice.
std::vector<fs::path> ValidationTargets(const std::vector<std::string>& arguments) {
  std::vector<fs::path> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
      files.emplace_back(argument);
      continue;
    }
    // Every step takes an error code: a symlink loop or a vanished entry is skipped, never
    // an exception. Whatever is named ".gau" or ".so" (in any case) is validated; one that
    // is not a regular file fails there with its reason.
    std::vector<fs::path> found;
    fs::directory_iterator it(argument, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      if (core::IsModuleFileName(it->path())) found.push_back(it->path());
    }
    // Directory order is unspecified, so each folder's files are sorted to give the same report
    // every time. The order of the arguments themselves is kept.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

}  // namespace bench
