// A reader for 32-bit Windows DLL files (PE32, i386), and a resource look-up over an image
// once it is laid out in memory.
//
// Everything here is pure: it reads bytes it is given and never writes, maps or runs
// anything. Each field is decoded from its byte offset, and every error names the field
// that is wrong, so a user who hands over a broken file learns what to look at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::win32 {

// Section characteristics the loader acts on.
inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

struct PeSection {
  std::string name;  // up to 8 characters
  uint32_t rva = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool writable() const { return (characteristics & kSectionWrite) != 0; }
  bool executable() const {
    return (characteristics & (kSectionExecute | kSectionCode)) != 0;
  }
};

// One imported function: by name, or by ordinal when `name` is empty.
struct PeImport {
  std::string dll;       // as the file spells it, e.g. "KERNEL32.dll"
  std::string name;
  uint16_t ordinal = 0;  // the ordinal of an import by ordinal; the hint otherwise
  bool by_ordinal = false;
  uint32_t slot_rva = 0; // the import address table slot the loader fills

  std::string Describe() const;  // "DSOUND.dll!DirectSoundCreate" or "DSOUND.dll!#1"
};

struct PeExport {
  std::string name;
  uint32_t rva = 0;
};

struct PeImage {
  uint32_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t entry_rva = 0;  // 0: no entry point
  uint32_t section_alignment = 0;
  uint16_t characteristics = 0;
  uint16_t dll_characteristics = 0;
  std::vector<PeSection> sections;
  std::vector<PeImport> imports;
  std::vector<PeExport> exports;
  std::vector<uint32_t> relocations;  // RVAs of 32-bit absolute addresses (HIGHLOW)
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;
  bool has_tls = false;
  bool relocations_stripped = false;  // the file says it cannot be moved

  // The export's RVA, or nullopt.
  std::optional<uint32_t> Export(std::string_view name) const;
  // Where a section ends once mapped. The loader maps each section to its virtual size (the
  // parser has put the raw size there when it was 0) rounded up to the section alignment, and
  // gives all of it the section's protection.
  uint64_t MappedEnd(const PeSection& section) const;
  // The section whose mapping holds all of [rva, rva + size), or null; by the rule above,
  // the one rule for which section an address lies in.
  const PeSection* SectionAt(uint64_t rva, uint64_t size) const;
};

// Which kind of rule a file that is no usable image broke, so that a reader can say what
// it most likely is without reading the message.
enum class PeProblem : uint8_t {
  kNone,
  kCutShort,  // something lies beyond the end of the file or the image: cut short or damaged
  kPe32Plus,  // a 64-bit image
  kMachine,   // built for another processor than i386
  kNotDll,    // a program, not a DLL
  kMalformed, // any other field out of order
};

struct PeParse {
  std::optional<PeImage> image;
  std::string error;  // names the field that is wrong when `image` is empty
  PeProblem problem = PeProblem::kNone;
  bool ok() const { return image.has_value(); }
};

PeParse ParsePe32(std::span<const uint8_t> file);

// Lays the headers and every section's raw data out at their RVAs in `memory`, which must be
// size_of_image bytes, zero-filled. ParsePe32 has checked every range this copies.
void LayOut(const PeImage& image, std::span<const uint8_t> file, std::span<uint8_t> memory);

// ---- resources

// A resource type or name: a numeric id, or a string compared without regard to case.
struct ResourceKey {
  uint32_t id = 0;
  std::string name;  // used when non-empty
  static ResourceKey Id(uint32_t id) { return {id, {}}; }
  static ResourceKey Name(std::string name) { return {0, std::move(name)}; }
  std::string Describe() const;  // "#2" or "WAV"
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  uint32_t language = 0;
  uint32_t entry_rva = 0;  // the data entry record; what FindResource hands out
  uint32_t data_rva = 0;
  uint32_t size = 0;
};

// Finds (type, name) in the resource directory of a laid-out image, taking the first
// language. Nullopt when absent, or when any record on the way, or the data itself, lies
// outside the directory or the image.
std::optional<ResourceEntry> FindResource(std::span<const uint8_t> memory, const PeImage& image,
                                          const ResourceKey& type, const ResourceKey& name);

// Every resource of a laid-out image, in directory order; entries that do not fit are left
// out.
std::vector<ResourceEntry> ListResources(std::span<const uint8_t> memory, const PeImage& image);

// Reads a data entry record (the handle FindResource gives out) at `entry_rva`: the data's RVA
// and size, or nullopt when the record or its data is not inside the image.
std::optional<ResourceEntry> ReadResourceDataEntry(std::span<const uint8_t> memory,
                                                   const PeImage& image, uint32_t entry_rva);

}  // namespace core::win32
