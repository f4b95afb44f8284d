// Fuzz target for the 32-bit module reader: whatever file a user hands over, ParsePe32 either
// gives an image whose every range lies inside it or a reason, and the resource look-ups
// over the laid-out image read nothing outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/win32/pe_image.h"

using namespace core::win32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);  // exactly sized: over-reads show
  const PeParse parsed = ParsePe32(file);
  if (!parsed.ok()) {
    if (parsed.error.empty()) abort();
    return 0;
  }
  const PeImage& image = *parsed.image;
  for (const PeSection& section : image.sections) {
    if (section.rva > image.size_of_image ||
        section.virtual_size > image.size_of_image - section.rva ||
        section.raw_size > section.virtual_size) {
      abort();
    }
  }
  for (uint32_t rva : image.relocations) {
    if (rva > image.size_of_image - 4) abort();
  }
  // Laying out needs SizeOfImage bytes; big images teach the reader nothing new.
  if (image.size_of_image > (1u << 20)) return 0;
  std::vector<uint8_t> memory(image.size_of_image, 0);
  LayOut(image, file, memory);
  const std::vector<ResourceEntry> list = ListResources(memory, image);
  for (size_t i = 0; i < list.size(); ++i) {
    const ResourceEntry& entry = list[i];
    if (entry.data_rva > memory.size() || entry.size > memory.size() - entry.data_rva) abort();
    if (i >= 16) continue;  // look-ups of a few are enough; each walks the directory again
    auto found = FindResource(memory, image, entry.type, entry.name);
    if (!found) abort();
    if (!ReadResourceDataEntry(memory, image, found->entry_rva)) abort();
  }
  FindResource(memory, image, ResourceKey::Id(2), ResourceKey::Id(255));
  FindResource(memory, image, ResourceKey::Name("wav"), ResourceKey::Name("click"));
  return 0;
}
