// A module's memory as bytes, for the records fuzzer: where the fake module serves it, where
// its exported records sit, and a well-formed image (one gauge with a needle, a string, an
// icon and a mouse list) in either record layout, for the seed corpus.
//
// Input: byte 0 picks the layout (even: native, odd: 32-bit); the rest is the image, served
// at kImageBase. The Linkage record is at image offset 0, ImportTable at kImportsAt; the
// fake's install routine takes its mouse list address from kMouseListAt, and its string
// callbacks write kTextLengthAt's byte count of characters into each text buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/records.h"

namespace fuzz {

inline constexpr uint64_t kImageBase = 0x10000;
inline constexpr uint64_t kCodeBase = 0x400000;  // addresses the fake treats as code
inline constexpr uint64_t kCodeSize = 0x1000;
inline constexpr uint64_t kBlockBase = 0x1000000;  // host blocks, one per 64 KiB
inline constexpr size_t kImportsAt = 0x40;
inline constexpr size_t kMouseListAt = 0x60;      // a pointer-sized address, or 0
inline constexpr size_t kTextLengthAt = 0x68;     // one byte
inline constexpr size_t kHandlerResultAt = 0x69;  // one byte
inline constexpr size_t kReadOnlyFrom = 0xC00;    // image bytes from here on are read-only

template <class T>
void SetAddress(T*& field, uint64_t address) {
  field = reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}
template <class R, class... A>
void SetAddress(R (*&field)(A...), uint64_t address) {
  field = reinterpret_cast<R (*)(A...)>(static_cast<uintptr_t>(address));
}
template <class T>
void SetAddress(Address32<T>& field, uint64_t address) {
  field.address = static_cast<uint32_t>(address);
}

template <class P>
std::vector<uint8_t> WellFormedImage() {
  std::vector<uint8_t> image(0x1000, 0);
  size_t cursor = 0x80;
  auto place = [&](const auto& record) {
    const size_t at = cursor;
    std::memcpy(image.data() + at, &record, sizeof record);
    cursor = (cursor + sizeof record + 7) & ~size_t{7};
    return kImageBase + at;
  };
  auto code = [](int n) { return kCodeBase + 16 * n; };
  using ElementPtr = PtrOf<P, ElementHeaderOf<P>>;

  NonlinearityEntry scale[2] = {{10, 10, 0.0, {}}, {20, 10, 1.0, {}}};
  const uint64_t scale_at = place(scale);
  const char name[] = "seed";
  const uint64_t name_at = place(name);

  NeedleElementOf<P> needle{};
  needle.header.kind = kNeedle;
  needle.header.resource_id = 2;
  needle.source.token = 0x9B;
  SetAddress(needle.callback, code(8));
  SetAddress(needle.calibration, scale_at);
  needle.calibration_count = 2;
  const uint64_t needle_at = place(needle);

  StringElementOf<P> string{};
  string.header.kind = kString;
  string.header.resource_id = -1;
  string.width = 40;
  string.height = 10;
  SetAddress(string.value_callback, code(9));
  string.max_chars = 6;
  const uint64_t string_at = place(string);

  IconElementOf<P> icon{};
  icon.header.kind = kIcon;
  icon.header.resource_id = 3;
  icon.state_count = 2;
  const uint64_t icon_at = place(icon);

  ElementPtr over[4] = {};
  SetAddress(over[0], needle_at);
  SetAddress(over[1], string_at);
  SetAddress(over[2], icon_at);
  const uint64_t over_at = place(over);

  StaticImageElementOf<P> root{};
  root.header.kind = kStaticImage;
  root.header.resource_id = 1;
  SetAddress(root.header.next, over_at);
  const uint64_t root_at = place(root);
  ElementPtr list[2] = {};
  SetAddress(list[0], root_at);
  const uint64_t list_at = place(list);

  MouseRectOf<P> mouse[4] = {};
  mouse[0].kind = kMouseParent;
  mouse[1] = {.kind = kMouseChild, .x = 0, .y = 0, .width = 20, .height = 20, .cursor = 1,
              .help_id = 0, .event_flags = 0, .key_event = 0, .handler = {}, .data = 0};
  SetAddress(mouse[1].handler, code(10));
  mouse[2].kind = kMouseEndOfParent;
  const uint64_t mouse_at = place(mouse);

  GaugeHeaderOf<P> header{};
  header.version = kGaugeVersion;
  SetAddress(header.name, name_at);
  SetAddress(header.elements, list_at);
  SetAddress(header.query, code(1));
  SetAddress(header.install, code(2));
  SetAddress(header.initialize, code(3));
  SetAddress(header.update, code(4));
  SetAddress(header.generate, code(5));
  SetAddress(header.draw, code(6));
  SetAddress(header.kill, code(7));
  header.nominal_width = 40;
  const uint64_t header_at = place(header);

  ModuleLinkageOf<P> linkage{};
  linkage.identifier = kLinkageIdentifier;
  SetAddress(linkage.gauges[0], header_at);
  std::memcpy(image.data(), &linkage, sizeof linkage);
  HostImportTableOf<P> imports{};
  imports.identifier = kPanelServicesRequest;
  std::memcpy(image.data() + kImportsAt, &imports, sizeof imports);
  PtrOf<P, MouseRectOf<P>> mouse_pointer{};
  SetAddress(mouse_pointer, mouse_at);
  std::memcpy(image.data() + kMouseListAt, &mouse_pointer, sizeof mouse_pointer);
  image[kTextLengthAt] = 9;  // past the 7-byte buffer
  image[kHandlerResultAt] = 0;
  image.resize(cursor);
  return image;
}

}  // namespace fuzz
