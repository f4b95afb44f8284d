#include "bench/wave_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/sound_device.h"

namespace bench {

using core::kFormatPcm;

namespace {

constexpr uint64_t kLargestWaveData = 0xFFFFFF00u;

// A frame as a 16-bit sample: NaN is silence, the rest is clamped to full scale and rounded
// half to even by the float trick (exact below 2^22), as lrint does in the default mode.
int16_t Sample(float frame) {
  const float clamped = std::max(-1.0f, std::min(1.0f, frame == frame ? frame : 0.0f));
  return static_cast<int16_t>((clamped * 32767.0f + 12582912.0f) - 12582912.0f);
}

// Sample() for `count` frames; four at a time where the machine has SSE2, with the same
// operations in the same order, so the same samples.
void ToSamples(const float* frames, int16_t* samples, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(32767.0f), trick = _mm_set1_ps(12582912.0f);
  for (; i + 8 <= count; i += 8) {
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128 frame = _mm_loadu_ps(frames + i + 4 * h);
      const __m128 number = _mm_and_ps(frame, _mm_cmpeq_ps(frame, frame));  // NaN to 0
      // min_ps(a, b) is a < b ? a : b, as std::min(1, a) is; max_ps likewise.
      const __m128 clamped = _mm_max_ps(_mm_min_ps(number, high), low);
      const __m128 rounded = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(clamped, scale), trick), trick);
      halves[h] = _mm_cvttps_epi32(rounded);
    }
    // Every value is within 16 bits, so the saturating pack only narrows.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_packs_epi32(halves[0], halves[1]));
  }
#endif
  for (; i < count; ++i) samples[i] = Sample(frames[i]);
}

}  // namespace

WaveWriter::~WaveWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WaveWriter::Open(const std::filesystem::path& path, uint32_t rate, std::string* error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  std::vector<uint8_t> header;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    header.push_back(static_cast<uint8_t>(v));
    header.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* id) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(id[i]));
  };
  // The two sizes are written at Close, when they are known.
  tag("RIFF");
  put32(36);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(kFormatPcm);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    if (error) *error = "cannot write " + path.string();
    failed_ = true;
    return false;
  }
  return true;
}

bool WaveWriter::Write(const float* frames, size_t count) {
  if (failed_ || file_ == nullptr) return false;
  if (data_bytes_ + count * 2 > kLargestWaveData) {
    why_ = "mix too long for a WAVE file";
    failed_ = true;
    return false;
  }
  // A stretch at a time through a fixed buffer.
  constexpr size_t kStretch = 16384;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kStretch, count - done);
    int16_t values[kStretch];
    ToSamples(frames + done, values, n);
    // WAVE samples are little-endian, as this machine's own are.
    static_assert(std::endian::native == std::endian::little);
    if (std::fwrite(values, 2, n, file_) != n) {
      failed_ = true;
      return false;
    }
    data_bytes_ += n * 2;
    done += n;
  }
  return true;
}

bool WaveWriter::Close(std::string* error) {
  if (file_ == nullptr) return !failed_;
  const auto put32 = [&](long at, uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return std::fseek(file_, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file_) == 4;
  };
  if (!failed_ &&
      (!put32(4, static_cast<uint32_t>(36 + data_bytes_)) || !put32(40, static_cast<uint32_t>(data_bytes_)))) {
    failed_ = true;
  }
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_ && error) *error = why_.empty() ? "cannot write " + path_.string() : why_;
  return !failed_;
}

}  // namespace bench
