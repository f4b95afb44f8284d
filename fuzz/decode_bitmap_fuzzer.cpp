// Fuzz target for the host's bitmap decoder: whatever a module carries as a bitmap, the host
// either decodes an image of the size it reports or gives a reason, and reads nothing past
// the resource.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // exactly sized: over-reads show
  for (bool keyed : {false, true}) {
    const core::DecodedBitmap decoded = core::DecodeBitmap(bytes, keyed);
    const core::Image& image = decoded.image;
    if (!decoded.error.empty()) continue;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != pixels ||
        image.indices.size() != pixels) {
      abort();
    }
  }
  return 0;
}
