/*
 * Parses the bytes of a 32-bit PE DLL into a PeImage and copies its headers and sections to their
 * places in memory. ParsePe32 drives the work in a fixed order: headers first, then the section
 * table, then the bounds of the data directories, then imports, exports and relocations. The last
 * three read through an ImageView, which resolves RVAs with the header size and section list that
 * the earlier steps filled in, so they cannot run sooner. Each step returns a PeFault, and the
 * first one that is not empty ends the parse with no image. LayOut does no checks of its own and
 * relies on those made during the parse.
 */
#include "core/win32/pe_image.h"

#include <algorithm>

#include "core/win32/le_bytes.h"

namespace core::win32 {
namespace {

// DOS header.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosMagicAt = 0x00;
constexpr uint32_t kNewHeaderAt = 0x3C;  // e_lfanew

// File header, after the 4-byte signature.
constexpr uint32_t kFileHeaderAt = 4;
constexpr uint32_t kMachineAt = 0;
constexpr uint32_t kSectionCountAt = 2;
constexpr uint32_t kOptionalSizeAt = 16;
constexpr uint32_t kCharacteristicsAt = 18;
constexpr uint32_t kFileHeaderSize = 20;

// Optional header (PE32).
constexpr uint32_t kMagicAt = 0;
constexpr uint32_t kEntryAt = 16;
constexpr uint32_t kImageBaseAt = 28;
constexpr uint32_t kSectionAlignmentAt = 32;
constexpr uint32_t kSizeOfImageAt = 56;
constexpr uint32_t kSizeOfHeadersAt = 60;
constexpr uint32_t kDllCharacteristicsAt = 70;
constexpr uint32_t kDirectoryCountAt = 92;
// Also the smallest optional header accepted, so every fixed field above, up to the directory
// count at 92..95, can be read without a further check. Entries are 8 bytes each: the relocation
// directory, index 5, sits at 96 + 5 * 8 = 136.
constexpr uint32_t kDirectoriesAt = 96;

// Data directories.
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint32_t kTlsDirectory = 9;

constexpr uint32_t kSectionHeaderSize = 40;

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kFileRelocsStripped = 0x0001;

// Far more than any gauge needs, and small enough that nothing a bad file says makes us
// allocate or loop without end.
constexpr uint32_t kMaxSections = 96;
// 256 MiB. With RVAs held below this, the sum of an RVA and a size inside the image cannot wrap 32
// bits.
constexpr uint32_t kMaxImageSize = 256u << 20;
// Counts the imports of all DLLs together, and so also bounds the slot index within one lookup
// table.
constexpr uint32_t kMaxImports = 4096;
constexpr uint32_t kMaxExports = 4096;
constexpr uint32_t kMaxName = 256;
constexpr uint32_t kMaxImportDescriptors = 256;

// An RVA of 0 means the directory is absent, whatever its size says.
struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// Reads from the image as it will be laid out, straight from the file: an RVA resolves to the
// headers or to one section's raw data; past a section's raw data, up to its virtual size,
// the image holds zeros.
class ImageView {
 public:
  // Keeps a reference to the image, so the image must outlive the view. The parsers append
  // imports, exports and relocations to that same image while reading through the view; this works
  // because At uses just the header size and the sections, which are settled by then.
  ImageView(std::span<const uint8_t> file, const PeImage& image) : file_(file), image_(image) {}

  // Bytes [rva, rva + length) when they lie wholly in the file data of one place.
  std::optional<std::span<const uint8_t>> At(uint32_t rva, uint32_t length) const {
    // Within the headers an RVA is also the file offset. With headers of 0x400 bytes, 4 bytes at
    // 0x3FE are refused because only 2 remain; a range is not continued into a section.
    if (rva < image_.size_of_headers) {
      if (length > image_.size_of_headers - rva) return std::nullopt;
      if (!Fits(file_, rva, length)) return std::nullopt;
      return file_.subspan(rva, length);
    }
    for (const PeSection& section : image_.sections) {
      // The first test keeps the subtraction from wrapping. raw_size has already been cut to the
      // virtual size, so padding in the file is not reachable. An RVA in the zero-filled tail
      // matches nothing here and ends as nullopt, the same answer as for an address outside the
      // image.
      if (rva < section.rva || rva - section.rva >= section.raw_size) continue;
      const uint32_t offset = rva - section.rva;
      if (length > section.raw_size - offset) return std::nullopt;
      // Needs no check against the file: ParseSections refused raw data outside it and afterwards
      // only shrank raw_size.
      return file_.subspan(section.raw_offset + offset, length);
    }
    return std::nullopt;
  }

  std::optional<uint32_t> U32(uint32_t rva) const {
    auto bytes = At(rva, 4);
    if (!bytes) return std::nullopt;
    return Le32(*bytes, 0);
  }

  std::optional<uint16_t> U16(uint32_t rva) const {
    auto bytes = At(rva, 2);
    if (!bytes) return std::nullopt;
    return Le16(*bytes, 0);
  }

  // A NUL-terminated name of at most kMaxName characters.
  std::optional<std::string> Name(uint32_t rva) const {
    std::string name;
    // Runs to kMaxName inclusive, leaving room for 256 characters and the NUL. Each byte is
    // resolved separately, so a name may cross from one section's data into an adjoining one, but
    // its NUL must be present in the file data, not in a zero-filled tail.
    for (uint32_t i = 0; i <= kMaxName; ++i) {
      // Stops rva + i from wrapping to 0, which would continue the name in the headers.
      if (rva > UINT32_MAX - i) return std::nullopt;
      auto byte = At(rva + i, 1);
      if (!byte) return std::nullopt;
      if ((*byte)[0] == 0) return name;
      name.push_back(static_cast<char>((*byte)[0]));
    }
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> file_;
  const PeImage& image_;
};

// Comparing before subtracting avoids overflow for any input. In an image of 0x5000 bytes the last
// RVA with room for 4 bytes is 0x4FFC.
bool InImage(const PeImage& image, uint32_t rva, uint32_t length) {
  return rva <= image.size_of_image && length <= image.size_of_image - rva;
}

// The field has no NUL when the name fills all 8 bytes, hence the two limits. The caller passes a
// whole section header, which starts with the name.
std::string SectionName(std::span<const uint8_t> header) {
  std::string name;
  for (int i = 0; i < 8 && header[i] != 0; ++i) name.push_back(static_cast<char>(header[i]));
  return name;
}

// What a rule of the reader found wrong: its kind and a message naming the field. Most are
// plain malformations, so a message alone makes one.
struct PeFault {
  // kNone marks success, so `return {}` in a parser means no fault; empty() looks at this field
  // and not at the message.
  PeProblem problem = PeProblem::kNone;
  std::string error;
  PeFault() = default;
  // Implicit on purpose, so a parser can return a std::string as its fault. A bare string literal
  // would need two user-defined conversions, which is why fixed messages are wrapped in
  // std::string.
  PeFault(std::string message) : problem(PeProblem::kMalformed), error(std::move(message)) {}  // NOLINT
  PeFault(PeProblem kind, std::string message) : problem(kind), error(std::move(message)) {}
  bool empty() const { return problem == PeProblem::kNone; }
};

// Marks faults where something runs past the file's data or the image, so that a caller can tell
// them from the plain malformation a bare message makes.
PeFault CutShort(std::string message) { return {PeProblem::kCutShort, std::move(message)}; }

// The caller must have checked that the whole table lies in the file, and the image must already
// hold its header and image sizes. Sections are kept in table order.
PeFault ParseSections(std::span<const uint8_t> file, uint32_t table_at, uint32_t count,
                      PeImage& image) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = table_at + i * kSectionHeaderSize;
    const auto header = file.subspan(at, kSectionHeaderSize);
    PeSection section;
    section.name = SectionName(header);
    section.virtual_size = Le32(header, 8);
    section.rva = Le32(header, 12);
    section.raw_size = Le32(header, 16);
    section.raw_offset = Le32(header, 20);
    section.characteristics = Le32(header, 36);
    const std::string label = "section " + (section.name.empty() ? "#" + std::to_string(i + 1)
                                                                  : section.name);
    // Tests the size as the file states it, before it is cut below, so the padding must be present
    // too. With no raw data the offset is ignored.
    if (section.raw_size != 0 && !Fits(file, section.raw_offset, section.raw_size)) {
      return CutShort(label + " raw data " + Hex(section.raw_offset) + "+" + Hex(section.raw_size) +
             " lies outside the " + std::to_string(file.size()) + "-byte file");
    }
    // Raw data is padded to the file alignment; only what fits the virtual size is laid out.
    if (section.virtual_size == 0) section.virtual_size = section.raw_size;
    // Must follow the replacement of a zero virtual size, or such a section would lose all its
    // data. Virtual size 0x1234 with 0x1400 raw bytes keeps 0x1234; virtual size 0x3000 with 0x200
    // raw bytes keeps 0x200 and the rest stays zero.
    section.raw_size = std::min(section.raw_size, section.virtual_size);
    if (section.rva < image.size_of_headers || section.rva > image.size_of_image ||
        section.virtual_size > image.size_of_image - section.rva) {
      return CutShort(label + " at RVA " + Hex(section.rva) + "+" + Hex(section.virtual_size) +
             " lies outside the image (headers end at " + Hex(image.size_of_headers) +
             ", SizeOfImage " + Hex(image.size_of_image) + ")");
    }
    for (const PeSection& other : image.sections) {
      // Half-open ranges: a section at 0x1000 of size 0x1000 and one at 0x2000 only touch. Neither
      // sum can wrap, since both sections have passed the image bounds. Testing each new section
      // against those accepted before covers every pair.
      if (section.rva < other.rva + other.virtual_size &&
          other.rva < section.rva + section.virtual_size) {
        return label + " overlaps section " + other.name;
      }
    }
    image.sections.push_back(std::move(section));
  }
  return {};
}

// Walks descriptors up to the terminator and does not use the directory's size. For each DLL it
// walks one table of entries, recording what is imported and the slot where its address belongs.
PeFault ParseImports(const ImageView& view, Directory directory, PeImage& image) {
  if (directory.rva == 0) return {};
  for (uint32_t index = 0;; ++index) {
    if (index >= kMaxImportDescriptors) return std::string("more than 256 import descriptors");
    const uint32_t at = directory.rva + index * 20;
    auto descriptor = view.At(at, 20);
    const std::string label = "import descriptor " + std::to_string(index);
    if (!descriptor) return CutShort(label + " at RVA " + Hex(at) + " lies outside the file's data");
    const uint32_t lookup = Le32(*descriptor, 0);
    const uint32_t name_rva = Le32(*descriptor, 12);
    const uint32_t slots = Le32(*descriptor, 16);
    if (name_rva == 0 && slots == 0) return {};  // the all-zero terminator
    auto dll = view.Name(name_rva);
    if (!dll) return label + " Name RVA " + Hex(name_rva) + " is not a readable name";
    // The lookup table is optional; without it the slots themselves hold the same entries in the
    // file.
    const uint32_t table = lookup != 0 ? lookup : slots;
    // Rules out wrapping in the `+ slot * 4` sums below. The slot index cannot pass kMaxImports,
    // because each turn of the inner loop adds an import and the total is checked first.
    if (slots == 0 || table > UINT32_MAX - kMaxImports * 4 || slots > UINT32_MAX - kMaxImports * 4) {
      return label + " (" + *dll + ") FirstThunk " + Hex(slots) + " or its lookup table " +
             Hex(table) + " is not a usable RVA";
    }
    for (uint32_t slot = 0;; ++slot) {
      if (image.imports.size() >= kMaxImports) return std::string("more than 4096 imports");
      auto entry = view.U32(table + slot * 4);
      if (!entry) {
        return CutShort(label + " (" + *dll + ") lookup table entry " + std::to_string(slot) +
               " lies outside the file's data");
      }
      // Ends this DLL's table; the outer loop goes on to the next descriptor.
      if (*entry == 0) break;
      PeImport import;
      import.dll = *dll;
      import.slot_rva = slots + slot * 4;
      // The slot needs a place in the image but not in the file data, as its address is just
      // recorded here.
      if (!InImage(image, import.slot_rva, 4)) {
        return CutShort(label + " (" + *dll + ") FirstThunk slot " + Hex(import.slot_rva) +
               " lies outside the image");
      }
      // The top bit selects import by ordinal: 0x80000011 is ordinal 17. Otherwise the entry is
      // the RVA of a 2-byte hint followed by the name.
      if ((*entry & 0x80000000u) != 0) {
        import.by_ordinal = true;
        import.ordinal = static_cast<uint16_t>(*entry & 0xFFFF);
      } else {
        // The clear top bit keeps *entry + 2 from wrapping. The hint is stored in `ordinal` with
        // by_ordinal left unset, so that field is a true ordinal only when by_ordinal is set.
        auto hint = view.U16(*entry);
        auto name = hint ? view.Name(*entry + 2) : std::nullopt;
        if (!name) {
          return label + " (" + *dll + ") entry " + std::to_string(slot) + " name RVA " +
                 Hex(*entry) + " is not a readable name";
        }
        import.ordinal = *hint;
        import.name = *name;
      }
      image.imports.push_back(std::move(import));
    }
  }
}

// Records exports by name. A function that has an ordinal but no name gets no entry, although it
// counts towards function_count.
PeFault ParseExports(const ImageView& view, Directory directory, PeImage& image) {
  if (directory.rva == 0) return {};
  auto header = view.At(directory.rva, 40);
  if (!header) return CutShort("export directory at RVA " + Hex(directory.rva) + " lies outside the file's data");
  const uint32_t function_count = Le32(*header, 20);
  const uint32_t name_count = Le32(*header, 24);
  const uint32_t functions = Le32(*header, 28);
  const uint32_t names = Le32(*header, 32);
  const uint32_t ordinals = Le32(*header, 36);
  if (name_count > kMaxExports || function_count > kMaxExports) {
    return "export directory NumberOfNames " + std::to_string(name_count) +
           " or NumberOfFunctions " + std::to_string(function_count) + " is absurd";
  }
  // Keeps the indexed addresses below from wrapping, given the limits on both counts just checked.
  // The ordinal table has 2-byte entries, the other two 4-byte ones.
  if (functions > UINT32_MAX - kMaxExports * 4 || names > UINT32_MAX - kMaxExports * 4 ||
      ordinals > UINT32_MAX - kMaxExports * 2) {
    return "export directory tables at " + Hex(functions) + ", " + Hex(names) + ", " +
           Hex(ordinals) + " are not usable RVAs";
  }
  // Names and ordinals are parallel tables, and the ordinal entry is a zero-based index into the
  // functions, without the export base added. For i = 2 the name RVA is at names + 8 and the index
  // at ordinals + 4; if that index is 5, the address is at functions + 20.
  for (uint32_t i = 0; i < name_count; ++i) {
    auto name_rva = view.U32(names + i * 4);
    auto index = view.U16(ordinals + i * 2);
    if (!name_rva || !index) return CutShort("export name table entry " + std::to_string(i) + " lies outside the file's data");
    auto name = view.Name(*name_rva);
    if (!name) return "export name " + std::to_string(i) + " at RVA " + Hex(*name_rva) + " is not a readable name";
    if (*index >= function_count) {
      return "export " + *name + " ordinal index " + std::to_string(*index) +
             " is past NumberOfFunctions " + std::to_string(function_count);
    }
    auto rva = view.U32(functions + *index * 4);
    if (!rva) return CutShort("export " + *name + " address entry lies outside the file's data");
    if (*rva >= image.size_of_image) {
      return CutShort("export " + *name + " RVA " + Hex(*rva) + " lies outside the image");
    }
    image.exports.push_back({*name, *rva});
  }
  return {};
}

// Here the directory's size, not a terminator, ends the walk. The result is a flat list of RVAs in
// file order, duplicates included.
PeFault ParseRelocations(const ImageView& view, Directory directory, PeImage& image) {
  if (directory.rva == 0) return {};
  uint32_t done = 0;
  // `done` never exceeds the size, so the subtraction cannot wrap. A tail shorter than a block
  // header is ignored.
  while (done < directory.size && directory.size - done >= 8) {
    auto block = view.At(directory.rva + done, 8);
    if (!block) return CutShort("relocation block at RVA " + Hex(directory.rva + done) + " lies outside the file's data");
    const uint32_t page = Le32(*block, 0);
    const uint32_t size = Le32(*block, 4);
    // The minimum of 8 guarantees progress; a block of size 0 would otherwise repeat forever. An
    // even size means the entries are whole 16-bit values.
    if (size < 8 || size > directory.size - done || size % 2 != 0) {
      return "relocation block at RVA " + Hex(directory.rva + done) + " SizeOfBlock " +
             Hex(size) + " does not fit the relocation directory";
    }
    auto entries = view.At(directory.rva + done + 8, size - 8);
    if (!entries) return CutShort("relocation block at RVA " + Hex(directory.rva + done) + " lies outside the file's data");
    for (uint32_t i = 0; i + 2 <= entries->size(); i += 2) {
      // The top 4 bits are the type, the low 12 the offset in the page: entry 0x3A10 in the block
      // for page 0x2000 is type 3 at RVA 0x2A10.
      const uint16_t entry = Le16(*entries, i);
      const uint32_t type = entry >> 12;
      const uint32_t rva = page + (entry & 0xFFF);
      if (type == 0) continue;  // padding
      if (type != 3) {
        return "relocation type " + std::to_string(type) + " at RVA " + Hex(rva) +
               " is not supported (only HIGHLOW)";
      }
      // HIGHLOW adjusts a 32-bit value, so all 4 bytes must be in the image, not just the first.
      if (!InImage(image, rva, 4)) {
        return CutShort("relocation at RVA " + Hex(rva) + " lies outside the image");
      }
      image.relocations.push_back(rva);
    }
    done += size;
  }
  return {};
}

}  // namespace

// Gives "x.dll!#17" for an import by ordinal and "x.dll!Name" otherwise; the hint of a named
// import is not shown.
std::string PeImport::Describe() const {
  return dll + "!" + (by_ordinal ? "#" + std::to_string(ordinal) : name);
}

// Compares exactly, case included, in the order of the export name table; of duplicate names the
// first wins.
std::optional<uint32_t> PeImage::Export(std::string_view name) const {
  for (const PeExport& entry : exports) {
    if (entry.name == name) return entry.rva;
  }
  return std::nullopt;
}

// Rounds the virtual size up to the section alignment: RVA 0x1000, size 0x1234 and alignment
// 0x1000 end at 0x3000. Division is used because nothing requires the alignment to be a power of
// two, and an alignment of 0 counts as 1. The 64-bit arithmetic keeps a large alignment from
// wrapping.
uint64_t PeImage::MappedEnd(const PeSection& section) const {
  const uint64_t alignment = std::max<uint32_t>(section_alignment, 1);
  return section.rva + (uint64_t{section.virtual_size} + alignment - 1) / alignment * alignment;
}

// The whole range must lie in one section, counting the rounding up to its mapped end. Headers
// belong to no section and give null. Rounded ends can reach into a following section, in which
// case the earlier one in the table is returned.
const PeSection* PeImage::SectionAt(uint64_t rva, uint64_t size) const {
  if (rva >= size_of_image) return nullptr;
  for (const PeSection& section : sections) {
    const uint64_t end = MappedEnd(section);
    if (rva >= section.rva && rva < end && size <= end - rva) return &section;
  }
  return nullptr;
}

namespace {

// What ParsePe32 reads past the headers from.
struct Headers {
  // Both spans point into the caller's file bytes. The offset is kept beside them because the
  // section table is located from it.
  std::span<const uint8_t> file_header;
  std::span<const uint8_t> optional;
  uint32_t optional_at = 0;
};

// The DOS, NT and optional headers, checked, into `headers` and `image`; the error, or empty.
PeFault ReadHeaders(std::span<const uint8_t> file, Headers& headers, PeImage& image) {
  if (file.size() < kDosHeaderSize) {
    return CutShort("file is " + std::to_string(file.size()) +
        " bytes, too short for the 64-byte DOS header");
  }
  if (Le16(file, kDosMagicAt) != 0x5A4D) {
    return "e_magic is " + Hex(Le16(file, kDosMagicAt)) + ", expected 0x5A4D (\"MZ\")";
  }
  const uint32_t nt = Le32(file, kNewHeaderAt);
  if (!Fits(file, nt, kFileHeaderAt + kFileHeaderSize)) {
    return CutShort("e_lfanew " + Hex(nt) + " points past the end of the " +
        std::to_string(file.size()) + "-byte file");
  }
  if (Le32(file, nt) != 0x00004550) {
    return "signature at e_lfanew " + Hex(nt) + " is " + Hex(Le32(file, nt)) +
        ", expected \"PE\\0\\0\"";
  }
  headers.file_header = file.subspan(nt + kFileHeaderAt, kFileHeaderSize);
  const auto header = headers.file_header;
  const uint16_t machine = Le16(header, kMachineAt);
  // Tested before the optional header's magic, so a file for another processor is reported as
  // kMachine; kPe32Plus is reached only when Machine says i386.
  if (machine != kMachineI386) {
    return {PeProblem::kMachine, "Machine is " + Hex(machine) + ", expected 0x14C (i386)"};
  }
  const uint32_t optional_at = nt + kFileHeaderAt + kFileHeaderSize;
  headers.optional_at = optional_at;
  const uint16_t optional_size = Le16(header, kOptionalSizeAt);
  if (optional_size < kDirectoriesAt || !Fits(file, optional_at, optional_size)) {
    return CutShort("SizeOfOptionalHeader " + std::to_string(optional_size) +
        " is too small for a PE32 optional header or runs past the end of the file");
  }
  headers.optional = file.subspan(optional_at, optional_size);
  const auto optional = headers.optional;
  const uint16_t magic = Le16(optional, kMagicAt);
  if (magic != kMagicPe32) {
    return {magic == kMagicPe32Plus ? PeProblem::kPe32Plus : PeProblem::kMalformed,
            "optional header Magic is " + Hex(magic) +
                (magic == kMagicPe32Plus ? " (PE32+, a 64-bit image)" : "") +
                ", expected 0x10B (PE32)"};
  }
  image.characteristics = Le16(header, kCharacteristicsAt);
  if ((image.characteristics & kFileDll) == 0) {
    return {PeProblem::kNotDll, "Characteristics " + Hex(image.characteristics) +
                                    " lack IMAGE_FILE_DLL (0x2000): not a DLL"};
  }
  image.relocations_stripped = (image.characteristics & kFileRelocsStripped) != 0;
  image.entry_rva = Le32(optional, kEntryAt);
  image.image_base = Le32(optional, kImageBaseAt);
  image.section_alignment = Le32(optional, kSectionAlignmentAt);
  image.size_of_image = Le32(optional, kSizeOfImageAt);
  image.size_of_headers = Le32(optional, kSizeOfHeadersAt);
  image.dll_characteristics = Le16(optional, kDllCharacteristicsAt);
  // Comes before the checks that subtract from SizeOfImage and before anything is sized by it.
  if (image.size_of_image == 0 || image.size_of_image > kMaxImageSize) {
    return "SizeOfImage " + Hex(image.size_of_image) + " is absurd";
  }
  // The end of the image at its preferred base must itself fit in 32 bits, so base + RVA cannot
  // wrap.
  if (image.image_base % 0x10000 != 0 || image.image_base > UINT32_MAX - image.size_of_image) {
    return "ImageBase " + Hex(image.image_base) +
        " is not 64 KiB aligned or leaves no room for SizeOfImage " +
        Hex(image.size_of_image);
  }
  // Both limits matter later: ImageView reads header RVAs as file offsets, and LayOut copies this
  // many bytes from the file to the image.
  if (image.size_of_headers > image.size_of_image || !Fits(file, 0, image.size_of_headers)) {
    return "SizeOfHeaders " + Hex(image.size_of_headers) +
        " exceeds SizeOfImage or the file";
  }
  // An entry RVA of 0 passes; in a DLL it means there is no entry point.
  if (image.entry_rva >= image.size_of_image) {
    return CutShort("AddressOfEntryPoint " + Hex(image.entry_rva) + " lies outside the image");
  }
  return {};
}

}  // namespace

PeParse ParsePe32(std::span<const uint8_t> file) {
  auto fail = [](PeFault fault) {
    return PeParse{std::nullopt, std::move(fault.error), fault.problem};
  };
  PeImage image;
  Headers headers;
  if (PeFault fault = ReadHeaders(file, headers, image); !fault.empty()) return fail(std::move(fault));
  const auto header = headers.file_header;
  const auto optional = headers.optional;
  const uint32_t optional_at = headers.optional_at;
  const uint16_t optional_size = static_cast<uint16_t>(optional.size());

  const uint32_t section_count = Le16(header, kSectionCountAt);
  // The table follows the optional header at its declared size, not at a fixed one. With e_lfanew
  // 0x80 the optional header starts at 0x98, and a size of 0xE0 puts the table at 0x178.
  const uint32_t table_at = optional_at + optional_size;
  if (section_count > kMaxSections) {
    return fail("NumberOfSections " + std::to_string(section_count) + " is absurd");
  }
  if (!Fits(file, table_at, uint64_t{section_count} * kSectionHeaderSize)) {
    return fail(CutShort("section table (" + std::to_string(section_count) +
                         " entries) runs past the end of the file"));
  }
  if (PeFault fault = ParseSections(file, table_at, section_count, image); !fault.empty()) {
    return fail(std::move(fault));
  }

  const uint32_t directory_count = Le32(optional, kDirectoryCountAt);
  // An entry must be within both the declared count and the actual header. One that is not reads
  // as absent, so a short directory table is no error.
  auto directory = [&](uint32_t index) {
    const uint32_t at = kDirectoriesAt + index * 8;
    if (index >= directory_count || !Fits(optional, at, 8)) return Directory{};
    return Directory{Le32(optional, at), Le32(optional, at + 4)};
  };
  // Validates the directories used below, and no others, before any of them is read. The parsers
  // depend on this: a start inside the image keeps their sums of RVA and offset from wrapping.
  for (uint32_t index : {kExportDirectory, kImportDirectory, kResourceDirectory,
                         kRelocationDirectory, kTlsDirectory}) {
    const Directory d = directory(index);
    if (d.rva != 0 && (d.rva >= image.size_of_image || d.size > image.size_of_image - d.rva)) {
      return fail(CutShort("data directory " + std::to_string(index) + " at RVA " + Hex(d.rva) + "+" +
                  Hex(d.size) + " lies outside the image"));
    }
  }
  const ImageView view(file, image);
  PeFault fault = ParseImports(view, directory(kImportDirectory), image);
  if (fault.empty()) fault = ParseExports(view, directory(kExportDirectory), image);
  if (fault.empty()) fault = ParseRelocations(view, directory(kRelocationDirectory), image);
  if (!fault.empty()) return fail(std::move(fault));
  // Resources and TLS are noted without reading their contents.
  image.resource_rva = directory(kResourceDirectory).rva;
  image.resource_size = directory(kResourceDirectory).size;
  image.has_tls = directory(kTlsDirectory).rva != 0;
  return {std::move(image), {}};
}

// `file` must be the bytes the image was parsed from, and `memory` must hold at least SizeOfImage
// bytes. Gaps and the tails of sections are not written, so the memory must be zeroed beforehand.
// Relocations and import slots are left as they are in the file.
void LayOut(const PeImage& image, std::span<const uint8_t> file, std::span<uint8_t> memory) {
  std::copy_n(file.begin(), image.size_of_headers, memory.begin());
  for (const PeSection& section : image.sections) {
    std::copy_n(file.begin() + section.raw_offset, section.raw_size,
                memory.begin() + section.rva);
  }
}

}  // namespace core::win32
