// A 16-bit mono WAVE file written as frames arrive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// Writes a 16-bit mono WAVE file as frames arrive; the sizes are filled in at Close.
class WaveWriter {
 public:
  ~WaveWriter();
  bool Open(const std::filesystem::path& path, uint32_t rate, std::string* error);
  bool Write(const float* frames, size_t count);
  bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
  std::string why_;
};

}  // namespace bench
