// Writes the records fuzzer's seeds: a well-formed image in each layout (fuzz/record_image.h).
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/record_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_record_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  auto write = [&](const char* name, char layout, const std::vector<uint8_t>& image) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(layout);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
  };
  bool ok = write("native.bin", 0, fuzz::WellFormedImage<NativePointers>()) &&
            write("layout32.bin", 1, fuzz::WellFormedImage<Pointers32>());
  // The re-entrant mode: each element service called back from the callbacks, per layout.
  for (int operation = 1; operation <= 6; ++operation) {
    const std::string suffix = "_reentrant_" + std::to_string(operation) + ".bin";
    ok = ok && write(("native" + suffix).c_str(), static_cast<char>(operation << 1),
                     fuzz::WellFormedImage<NativePointers>()) &&
         write(("layout32" + suffix).c_str(), static_cast<char>(operation << 1 | 1),
               fuzz::WellFormedImage<Pointers32>());
  }
  return ok ? 0 : 1;
}
