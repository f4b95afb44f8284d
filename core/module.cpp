/*
 * Picks the back end that loads a module file, and vets the records a module exposes before the
 * host uses them as structures. Every check yields a RecordProblem that is empty on success, and
 * the first problem found ends the run. The order matters throughout: an address is proved
 * reachable before it is read, and a count is bounded before it sizes a table or drives a loop.
 * The public checks pick the module's pointer layout and pass it as a type to shared templates, so
 * one set of rules serves each layout.
 */
#include "core/module.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/native_module.h"
#include "core/win32_module.h"

namespace core {

Module::LoadResult Module::Load(const std::filesystem::path& path) {
  // Only a regular file goes to a loader: dlopen blocks on a FIFO and reads a device for ever.
  const std::string label = path.filename().string();
  std::error_code error;
  // Symbolic links are followed, so a link to a regular file passes and a link to a FIFO is
  // refused.
  const auto status = std::filesystem::status(path, error);
  if (error) return {nullptr, label + ": cannot load: " + error.message(), Check::kModuleFile};
  if (status.type() != std::filesystem::file_type::regular) {
    return {nullptr, label + ": cannot load: not a regular file", Check::kModuleFile};
  }
  // A failed size query returns the largest possible value, so the error is tested first to keep
  // it from being reported as an oversized file. Such a file goes on to the open below.
  if (const auto size = std::filesystem::file_size(path, error); !error && size > kModuleFileLimit) {
    return {nullptr, label + ": cannot load: more than " + std::to_string(kModuleFileLimit >> 20) +
                     " MiB, larger than any module", Check::kModuleFile};
  }
  // The back end follows the file's magic, not its name.
  char magic[4] = {};
  // The file is closed before a back end gets the path. Two bytes are enough to recognize MZ,
  // while ELF needs all four; an empty or one-byte file falls through to the message that it is
  // neither.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    const size_t read = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    if (read >= 2 && magic[0] == 'M' && magic[1] == 'Z') return Win32Module::Load(path);
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // ELF is one.
    if (read == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0) return NativeModule::Load(path);
    return {nullptr, label + ": cannot load: neither a 32-bit Windows module (MZ) nor a native "
                     "one (ELF)", Check::kModuleFile};
  }
  return {nullptr, label + ": cannot load: cannot open the file: " + std::strerror(errno),
          Check::kModuleFile};
}

// The extension to match must be given in lower case with its dot: "A.GAU" matches ".gau".
// Comparing sizes first keeps the index inside both strings.
bool HasExtension(const std::filesystem::path& path, std::string_view lower_extension) {
  const std::string extension = path.extension().string();
  if (extension.size() != lower_extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    if (std::tolower(static_cast<unsigned char>(extension[i])) != lower_extension[i]) return false;
  }
  return true;
}

// Looks at the last extension only, so "a.so.1" is not a module name. Load does not ask this; it
// goes by content.
bool IsModuleFileName(const std::filesystem::path& path) {
  return HasExtension(path, ".gau") || HasExtension(path, ".so");
}

// The limit counts the terminator: with a limit of 4, "abc" is returned but "abcd" is not. A
// string that is cut off gives nothing, not a shortened copy.
std::optional<std::string> ModuleMemory::String(uint64_t address, size_t limit) {
  if (address == 0) return std::nullopt;
  for (size_t length = 0; length < limit; ++length) {
    // Bytes are probed one at a time because the length is unknown and readable memory may end
    // right after the terminator.
    const uint8_t* byte = Bytes(address + length, 1);
    if (byte == nullptr) return std::nullopt;
    // Asking for the terminator too keeps the request at one byte or more, even for an empty
    // string.
    if (*byte == 0) return std::string(reinterpret_cast<const char*>(Bytes(address, length + 1)), length);
  }
  return std::nullopt;
}

}  // namespace core

namespace core {
namespace {

RecordProblem Problem(Check check, std::string message) { return {check, std::move(message)}; }

const char* KindName(int32_t kind) {
  switch (kind) {
    case kStaticImage: return "static image";
    case kNeedle: return "needle";
    case kString: return "string";
    case kIcon: return "icon";
    default: return "unknown kind";
  }
}

// A record of `size` bytes at `address` the host reads and, when `writes`, writes into. Its
// address is a multiple of `alignment`, as a compiler lays every record out.
RecordProblem Reach(ModuleMemory& module, const std::string& record, uint64_t address, size_t size,
                    bool writes, size_t alignment = 4) {
  // Null is tested first because 0 is a multiple of every alignment and would otherwise be
  // reported as a stray address.
  if (address == 0) return Problem(Check::kRecordOutside, record + " is null");
  if (address % alignment != 0) {
    return Problem(Check::kRecordField, record + " at " + Hex(address) + " is not " +
                                            std::to_string(alignment) + "-byte aligned");
  }
  // Readability comes before writability so that the message can tell an address outside the
  // module from one in read-only memory.
  if (module.Bytes(address, size) == nullptr) {
    return Problem(Check::kRecordOutside, record + " at " + Hex(address) + " lies outside the module");
  }
  if (writes && module.WritableBytes(address, size) == nullptr) {
    return Problem(Check::kRecordReadOnly, record + " at " + Hex(address) +
                                               " lies in read-only memory; the host writes into it");
  }
  return {};
}

// A code field: null when `optional`, else in the module's code.
RecordProblem Code(ModuleMemory& module, const std::string& field, uint64_t code, bool optional) {
  if (code == 0) {
    if (optional) return {};
    return Problem(Check::kRecordOutside, field + " is null");
  }
  if (!module.IsCode(code)) {
    return Problem(Check::kRecordOutside, field + " is " + Hex(code) + ", not in the module's code");
  }
  return {};
}

// Both ends are allowed. The 64-bit parameters hold signed and unsigned 32-bit fields alike, so a
// count of 4294967295 is seen as too large and not as -1.
RecordProblem Within(const std::string& field, int64_t value, int64_t low, int64_t high) {
  if (value >= low && value <= high) return {};
  return Problem(Check::kRecordField, field + " is " + std::to_string(value) +
                                          "; the host takes " + std::to_string(low) + ".." +
                                          std::to_string(high));
}

RecordProblem Coordinate(const std::string& field, int32_t value) {
  return Within(field, value, -kCoordinateLimit, kCoordinateLimit);
}

// The size of an element record of `kind`, or 0 for a kind the host does not know.
template <class P>
size_t RecordSize(int32_t kind) {
  switch (kind) {
    case kStaticImage: return sizeof(StaticImageElementOf<P>);
    case kNeedle: return sizeof(NeedleElementOf<P>);
    case kString: return sizeof(StringElementOf<P>);
    case kIcon: return sizeof(IconElementOf<P>);
    default: return 0;
  }
}

// Returns from the enclosing function at the first problem, so it fits only where a RecordProblem
// is returned. The variable lives inside the if, which lets uses follow one another in one scope.
// A comma outside parentheses would split the argument in two.
#define CHECK_RECORD(expression)                       \
  if (RecordProblem problem = (expression); problem) { \
    return problem;                                    \
  }

// One element: readable and writable for its whole kind, every field within bounds.
template <class P>
RecordProblem CheckElement(ModuleMemory& module, int index, uint64_t address) {
  const std::string name = "element " + std::to_string(index);
  // Only the common header is checked at first, since the kind inside it decides how large the
  // whole record is.
  CHECK_RECORD(Reach(module, name, address, sizeof(ElementHeaderOf<P>), true));
  const auto& head = *module.Record<ElementHeaderOf<P>>(address);
  const size_t size = RecordSize<P>(head.kind);
  if (size == 0) {
    return Problem(Check::kRecordField, name + " kind is " + std::to_string(head.kind) +
                                            "; the host knows 0, 1, 2 and 4");
  }
  const std::string record = name + " (" + KindName(head.kind) + ")";
  // The header passed already, but the fields of a needle, string or icon lie beyond it, so the
  // range is checked again at full size.
  CHECK_RECORD(Reach(module, record, address, size, true));
  CHECK_RECORD(Coordinate(record + " x", head.x));
  CHECK_RECORD(Coordinate(record + " y", head.y));
  CHECK_RECORD(Coordinate(record + " offset_x", head.offset_x));
  CHECK_RECORD(Coordinate(record + " offset_y", head.offset_y));
  switch (head.kind) {
    case kNeedle: {
      const auto& needle = *module.Record<NeedleElementOf<P>>(address);
      CHECK_RECORD(Code(module, record + " callback", AddressOf(needle.callback), true));
      CHECK_RECORD(Coordinate(record + " reference_x", needle.reference_x));
      CHECK_RECORD(Coordinate(record + " reference_y", needle.reference_y));
      // The count is bounded before it is multiplied into a table size and used as the loop's end.
      CHECK_RECORD(Within(record + " calibration_count", needle.calibration_count, 0,
                          kCalibrationLimit));
      // Without points the table address is never looked at, so it may be null or stray.
      if (needle.calibration_count == 0) break;
      const uint64_t table = AddressOf(needle.calibration);
      // One check covers the whole table, so the loop can read each entry without testing its
      // address again. The host only reads the table, so read-only memory will do.
      CHECK_RECORD(Reach(module, record + " calibration table", table,
                         needle.calibration_count * sizeof(NonlinearityEntry), false));
      for (uint32_t i = 0; i < needle.calibration_count; ++i) {
        const auto& entry = *module.Record<NonlinearityEntry>(table + i * sizeof(NonlinearityEntry));
        const std::string point = record + " calibration[" + std::to_string(i) + "]";
        CHECK_RECORD(Coordinate(point + ".x", entry.x));
        CHECK_RECORD(Coordinate(point + ".y", entry.y));
      }
      break;
    }
    case kString: {
      const auto& string = *module.Record<StringElementOf<P>>(address);
      // A string has three sources, and each may go without a callback.
      for (int s = 0; s < 3; ++s) {
        CHECK_RECORD(Code(module, record + " source_callbacks[" + std::to_string(s) + "]",
                          AddressOf(string.source_callbacks[s]), true));
      }
      CHECK_RECORD(Code(module, record + " value_callback", AddressOf(string.value_callback), true));
      CHECK_RECORD(Within(record + " width", string.width, 0, kCoordinateLimit));
      CHECK_RECORD(Within(record + " height", string.height, 0, kCoordinateLimit));
      CHECK_RECORD(Within(record + " max_chars", string.max_chars, 0, kTextLimit));
      break;
    }
    case kIcon: {
      const auto& icon = *module.Record<IconElementOf<P>>(address);
      CHECK_RECORD(Code(module, record + " callback", AddressOf(icon.callback), true));
      // Unlike the other counts, this one starts at 1: an icon without states is refused.
      CHECK_RECORD(Within(record + " state_count", icon.state_count, 1, kIconStateLimit));
      break;
    }
    // Only static images get here, as unknown kinds returned above. They have no further checks,
    // since their position and offset were covered with the header.
    default:
      break;
  }
  return {};
}

// Gathers the root and the entries of its next list, then checks each as an element. The lists of
// those entries are not followed. The caller's vector is written only on success, so after a
// problem it still holds what it held before.
template <class P>
RecordProblem CheckTree(ModuleMemory& module, uint64_t root, std::vector<uint64_t>* addresses) {
  std::vector<uint64_t> found{root};
  CHECK_RECORD(Reach(module, "root element", root, sizeof(ElementHeaderOf<P>), true));
  const auto& head = *module.Record<ElementHeaderOf<P>>(root);
  if (head.kind != kStaticImage) return Problem(Check::kRecordField, "root element is not a static image");
  using Entry = PtrOf<P, ElementHeaderOf<P>>;
  // A null list is valid and means the root stands alone.
  if (const uint64_t next = AddressOf(head.next); next != 0) {
    for (int i = 0;; ++i) {
      const std::string field = "root element next[" + std::to_string(i) + "]";
      // The limit includes the closing null. If it were 4, three entries and a null would pass,
      // while four entries would be refused before a fifth is read.
      if (i == kElementListLimit) {
        return Problem(Check::kRecordUnended, "root element next list has no end within " +
                                                  std::to_string(kElementListLimit) + " entries");
      }
      // The list has no stored length, so each entry is tested for reach just before it is read.
      auto* entry = module.Record<Entry>(next + i * sizeof(Entry));
      if (entry == nullptr) {
        return Problem(Check::kRecordUnended, field + " lies outside the module: the list has no end");
      }
      if (AddressOf(*entry) == 0) break;
      found.push_back(AddressOf(*entry));
    }
  }
  // The root is element 0, so next[0] is reported as element 1. Its header was read above only to
  // find the list; its fields are checked here.
  for (size_t i = 0; i < found.size(); ++i) {
    CHECK_RECORD(CheckElement<P>(module, static_cast<int>(i), found[i]));
  }
  if (addresses != nullptr) *addresses = std::move(found);
  return {};
}

// Walks the list entry by entry until the end kind turns up, as nothing else tells its length.
template <class P>
RecordProblem CheckMouse(ModuleMemory& module, uint64_t list, int* entries) {
  using Rect = MouseRectOf<P>;
  for (int i = 0;; ++i) {
    const std::string record = "mouse list entry " + std::to_string(i);
    if (i == kMouseListLimit) {
      return Problem(Check::kRecordUnended, "mouse list has no end entry within " +
                                                std::to_string(kMouseListLimit) + " entries");
    }
    const uint64_t address = list + i * sizeof(Rect);
    // A null list is tested by itself, because adding the offset would turn it into a nonzero
    // address from entry 1 on.
    if (list == 0 || module.Record<Rect>(address) == nullptr) {
      return Problem(Check::kRecordUnended,
                     record + " lies outside the module: the list has no end entry");
    }
    const Rect& rect = *module.Record<Rect>(address);
    // A single range test is enough because the accepted kinds run from the end of the list to the
    // end of a parent.
    CHECK_RECORD(Within(record + " kind", rect.kind, kMouseEndOfList, kMouseEndOfParent));
    CHECK_RECORD(Coordinate(record + " x", rect.x));
    CHECK_RECORD(Coordinate(record + " y", rect.y));
    CHECK_RECORD(Within(record + " width", rect.width, 0, kCoordinateLimit));
    CHECK_RECORD(Within(record + " height", rect.height, 0, kCoordinateLimit));
    CHECK_RECORD(Code(module, record + " handler", AddressOf(rect.handler), true));
    // The end entry is recognized only after its fields have passed, so its sizes, position and
    // handler must be within bounds too.
    if (rect.kind == kMouseEndOfList) {
      // The end entry is counted: two areas and the end give 3.
      if (entries != nullptr) *entries = i + 1;
      return {};
    }
  }
}

}  // namespace

// Follows the pointers from the two exported records down to the element tree, proving each target
// before it is read. A later step relies on the ones before it, so the order can't be changed
// freely.
RecordProblem CheckModuleRecords(ModuleMemory& module) {
  if (module.linkage_address() == 0) return Problem(Check::kRecordMissing, "exports no Linkage record");
  if (module.import_table_address() == 0) {
    return Problem(Check::kRecordMissing, "exports no ImportTable record");
  }
  // The lambda's argument is unnamed because only its type matters: it carries the pointer layout
  // into the record templates.
  return WithLayout(module.layout(), [&]<class P>(P) -> RecordProblem {
    CHECK_RECORD(Reach(module, "Linkage", module.linkage_address(), sizeof(ModuleLinkageOf<P>), false));
    // The import table must be writable, whereas the Linkage record is only read.
    CHECK_RECORD(Reach(module, "ImportTable", module.import_table_address(),
                       sizeof(HostImportTableOf<P>), true));
    auto& linkage = *module.Record<ModuleLinkageOf<P>>(module.linkage_address());
    auto& imports = *module.Record<HostImportTableOf<P>>(module.import_table_address());
    // Both identifiers are compared before any pointer in the records is followed, so a record of
    // another sort is reported as such and not by a stray address.
    if (linkage.identifier != kLinkageIdentifier) {
      return Problem(Check::kRecordField, "Linkage identifier is " + Hex(linkage.identifier) +
                                              ", expected " + Hex(kLinkageIdentifier));
    }
    if (imports.identifier != kPanelServicesRequest) {
      return Problem(Check::kRecordField,
                     "ImportTable does not ask for the panel services (identifier " +
                         Hex(imports.identifier) + ", expected " + Hex(kPanelServicesRequest) + ")");
    }
    // Only the first gauge of the Linkage record is checked.
    const uint64_t gauge_address = AddressOf(linkage.gauges[0]);
    if (gauge_address == 0) return Problem(Check::kRecordField, "Linkage lists no gauge");
    CHECK_RECORD(Reach(module, "Linkage gauges[0]", gauge_address,
                       sizeof(GaugeHeaderOf<P>), false));
    auto& gauge = *module.Record<GaugeHeaderOf<P>>(gauge_address);
    if (gauge.version != kGaugeVersion) {
      return Problem(Check::kRecordField, "gauge header version is " + Hex(gauge.version) +
                                              ", expected " + Hex(kGaugeVersion));
    }
    if (AddressOf(gauge.elements) == 0) return Problem(Check::kRecordField, "gauge header has no element list");
    // The field leads to a pointer, not to an element, so the alignment asked for is that of a
    // pointer in this layout: 8 where pointers take 8 bytes.
    CHECK_RECORD(Reach(module, "gauge header elements", AddressOf(gauge.elements),
                       sizeof(PtrOf<P, ElementHeaderOf<P>>), false,
                       alignof(PtrOf<P, ElementHeaderOf<P>>)));
    // This second step yields the root element's address, which must not be null either.
    auto& list = *module.Record<PtrOf<P, ElementHeaderOf<P>>>(AddressOf(gauge.elements));
    if (AddressOf(list) == 0) return Problem(Check::kRecordField, "gauge element list is empty");
    const struct {
      uint64_t code;
      const char* name;
    } routines[] = {
        {AddressOf(gauge.query), "query"},           {AddressOf(gauge.install), "install"},
        {AddressOf(gauge.initialize), "initialize"}, {AddressOf(gauge.update), "update"},
        {AddressOf(gauge.generate), "generate"},     {AddressOf(gauge.draw), "draw"},
        {AddressOf(gauge.kill), "kill"},
    };
    for (const auto& routine : routines) {
      // Null is handled here and not left to Code, so that a missing routine is reported as a bad
      // header field and named plainly.
      if (routine.code == 0) {
        return Problem(Check::kRecordField, std::string("gauge has no ") + routine.name + " routine");
      }
      CHECK_RECORD(Code(module, std::string("gauge header ") + routine.name, routine.code, false));
    }
    // The addresses are not wanted here; the tree is only checked.
    return CheckTree<P>(module, AddressOf(list), nullptr);
  });
}

// Keeps the message and drops which check failed, for callers that only need the text.
std::string CheckRecords(ModuleMemory& module) { return CheckModuleRecords(module).message; }

// A null root needs no test here, as the reach check of the tree reports it. Pass null for
// addresses to check without collecting.
RecordProblem CheckElementTree(ModuleMemory& module, uint64_t root, std::vector<uint64_t>* addresses) {
  return WithLayout(module.layout(),
                    [&]<class P>(P) { return CheckTree<P>(module, root, addresses); });
}

RecordProblem CheckMouseList(ModuleMemory& module, uint64_t list, int* entries) {
  return WithLayout(module.layout(), [&]<class P>(P) { return CheckMouse<P>(module, list, entries); });
}

}  // namespace core
