// The resource directory: three levels (type, name, language) of directory tables whose
// entries hold either a numeric id or an offset to a counted UTF-16 name, and point either at
// the next table or, at the last level, at a data entry holding the data's RVA and size.
// Every offset except the data RVA is relative to the start of the directory.
#include <cctype>

#include "core/win32/le_bytes.h"
#include "core/win32/pe_image.h"

namespace core::win32 {
namespace {

constexpr uint32_t kTableHeaderSize = 16;
constexpr uint32_t kNamedCountAt = 12;
constexpr uint32_t kIdCountAt = 14;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kMaxNameLength = 256;
// Tables may share sub-tables, so a crafted directory could make a walk visit the same
// entries over and over; a walk reads at most this many entries.
constexpr uint32_t kMaxVisits = 1 << 14;

struct RawEntry {
  ResourceKey key;
  bool subdirectory = false;
  uint32_t offset = 0;  // of the next table or of the data entry
};

class Directory {
 public:
  Directory(std::span<const uint8_t> memory, const PeImage& image) {
    if (image.resource_rva != 0 && Fits(memory, image.resource_rva, image.resource_size)) {
      bytes_ = memory.subspan(image.resource_rva, image.resource_size);
    }
  }

  // Calls `visit` with each entry of the table at `offset` until it returns true; false when
  // none did or the table does not fit.
  template <class Visit>
  bool ForEach(uint32_t offset, Visit visit) const {
    if (!Fits(bytes_, offset, kTableHeaderSize)) return false;
    const uint32_t count = Le16(bytes_, offset + kNamedCountAt) + Le16(bytes_, offset + kIdCountAt);
    if (!Fits(bytes_, offset + kTableHeaderSize, uint64_t{count} * kEntrySize)) return false;
    for (uint32_t i = 0; i < count && visits_ < kMaxVisits; ++i, ++visits_) {
      const uint32_t at = offset + kTableHeaderSize + i * kEntrySize;
      const uint32_t name = Le32(bytes_, at);
      const uint32_t target = Le32(bytes_, at + 4);
      RawEntry entry;
      if ((name & kHighBit) != 0) {
        auto text = Name(name & ~kHighBit);
        if (!text) continue;
        entry.key = ResourceKey::Name(std::move(*text));
      } else {
        entry.key = ResourceKey::Id(name);
      }
      entry.subdirectory = (target & kHighBit) != 0;
      entry.offset = target & ~kHighBit;
      if (visit(entry)) return true;
    }
    return false;
  }

  // A data entry inside the directory whose data lies inside the image.
  std::optional<ResourceEntry> Data(uint32_t offset, const PeImage& image,
                                    size_t memory_size) const {
    if (!Fits(bytes_, offset, kDataEntrySize)) return std::nullopt;
    ResourceEntry entry;
    entry.entry_rva = image.resource_rva + offset;
    entry.data_rva = Le32(bytes_, offset);
    entry.size = Le32(bytes_, offset + 4);
    if (entry.data_rva > memory_size || entry.size > memory_size - entry.data_rva) {
      return std::nullopt;
    }
    return entry;
  }

  bool empty() const { return bytes_.empty(); }

 private:
  // Names are stored as a 16-bit count and UTF-16 characters; resource names are ASCII.
  std::optional<std::string> Name(uint32_t offset) const {
    if (!Fits(bytes_, offset, 2)) return std::nullopt;
    const uint32_t length = Le16(bytes_, offset);
    if (length > kMaxNameLength || !Fits(bytes_, offset + 2, length * 2)) return std::nullopt;
    std::string name;
    for (uint32_t i = 0; i < length; ++i) {
      const uint16_t c = Le16(bytes_, offset + 2 + i * 2);
      name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return name;
  }

  std::span<const uint8_t> bytes_;
  mutable uint32_t visits_ = 0;
};

bool SameKey(const ResourceKey& stored, const ResourceKey& wanted) {
  if (stored.name.empty() != wanted.name.empty()) return false;
  if (wanted.name.empty()) return stored.id == wanted.id;
  if (stored.name.size() != wanted.name.size()) return false;
  for (size_t i = 0; i < stored.name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(stored.name[i])) !=
        std::toupper(static_cast<unsigned char>(wanted.name[i]))) {
      return false;
    }
  }
  return true;
}

// The first language's data entry under a name entry.
std::optional<ResourceEntry> FirstLanguage(const Directory& directory, const RawEntry& name,
                                           const PeImage& image, size_t memory_size) {
  std::optional<ResourceEntry> data;
  if (!name.subdirectory) return data;
  directory.ForEach(name.offset, [&](const RawEntry& language) {
    if (language.subdirectory) return false;
    data = directory.Data(language.offset, image, memory_size);
    if (data) data->language = language.key.id;
    return data.has_value();
  });
  return data;
}

}  // namespace

std::string ResourceKey::Describe() const { return name.empty() ? "#" + std::to_string(id) : name; }

std::optional<ResourceEntry> FindResource(std::span<const uint8_t> memory, const PeImage& image,
                                          const ResourceKey& type, const ResourceKey& name) {
  const Directory directory(memory, image);
  std::optional<ResourceEntry> found;
  directory.ForEach(0, [&](const RawEntry& type_entry) {
    if (!type_entry.subdirectory || !SameKey(type_entry.key, type)) return false;
    return directory.ForEach(type_entry.offset, [&](const RawEntry& name_entry) {
      if (!SameKey(name_entry.key, name)) return false;
      // A broken entry is passed over, as ListResources leaves it out.
      found = FirstLanguage(directory, name_entry, image, memory.size());
      if (!found) return false;
      found->type = type_entry.key;
      found->name = name_entry.key;
      return true;
    });
  });
  return found;
}

std::vector<ResourceEntry> ListResources(std::span<const uint8_t> memory, const PeImage& image) {
  std::vector<ResourceEntry> list;
  const Directory directory(memory, image);
  directory.ForEach(0, [&](const RawEntry& type_entry) {
    if (!type_entry.subdirectory) return false;
    directory.ForEach(type_entry.offset, [&](const RawEntry& name_entry) {
      auto data = FirstLanguage(directory, name_entry, image, memory.size());
      if (data) {
        data->type = type_entry.key;
        data->name = name_entry.key;
        list.push_back(std::move(*data));
      }
      return false;
    });
    return false;
  });
  return list;
}

std::optional<ResourceEntry> ReadResourceDataEntry(std::span<const uint8_t> memory,
                                                   const PeImage& image, uint32_t entry_rva) {
  const Directory directory(memory, image);
  if (directory.empty() || entry_rva < image.resource_rva) return std::nullopt;
  return directory.Data(entry_rva - image.resource_rva, image, memory.size());
}

}  // namespace core::win32
