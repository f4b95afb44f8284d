// PNG files written beside a run rather than in its way.
//
// A run with a frame after every update spends most of its time compressing PNGs. The
// writer takes each picture as it is made and compresses and writes it on worker threads,
// so the run goes on drawing; when the workers fall behind, the run's own thread takes a
// turn. What waits or is being written is bounded in bytes, not in pictures, so memory does
// not grow with the number of workers or the size of a picture. Frame copies made for a
// burst are given back once the workers catch up and the copies have gone unused for a
// while, so a long run does not keep the largest burst it ever met.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/render.h"

namespace bench {

// Pixels as 0x00RRGGBB, rows `stride` pixels apart, as the bytes of an RGB PNG at zlib's
// fastest level. Empty when libpng fails.
std::vector<unsigned char> EncodeFastPng(const uint32_t* pixels, int width, int height, size_t stride);

class PictureWriter {
 public:
  // Pixel bytes handed over and not yet written, at most (one picture larger than this is
  // taken alone).
  static constexpr size_t kBytesInFlight = 64u << 20;

  // `threads` workers; 0 takes one fewer than the machine's cores, and at least one.
  explicit PictureWriter(unsigned threads = 0, size_t bytes_in_flight = kBytesInFlight);
  ~PictureWriter();  // waits for every picture handed over
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  // Writes the canvas's pixels as they are now as a fast PNG (see EncodeFastPng). A frame
  // equal to the one handed over before it reuses that one's bytes.
  void WriteFrame(const Canvas& canvas, std::filesystem::path path);
  // Writes `picture`, which the writer keeps until then, as EncodeFastPng does.
  void WritePicture(Canvas picture, std::filesystem::path path);
  // The most pixel bytes that were waiting or being written at once so far.
  size_t most_bytes_in_flight();
  // Pixel bytes kept for frames to come, beyond those waiting or being written.
  size_t spare_bytes();
  // The first file that could not be written so far, as an error; empty when none.
  std::string failure();
  // Waits until every file handed over is written, and keeps one spare frame copy at
  // most. False with `error` naming the first that could not be.
  bool Finish(std::string* error);

 private:
  using Bytes = std::shared_ptr<const std::vector<unsigned char>>;  // null when encoding failed
  // A frame's copy in pages of its own, so that a copy given back leaves the process: once
  // a block this size has been freed, malloc serves the next ones from its heap, where
  // freed blocks mostly stay.
  class PixelPages {
   public:
    explicit PixelPages(size_t count);
    ~PixelPages();
    PixelPages(const PixelPages&) = delete;
    PixelPages& operator=(const PixelPages&) = delete;
    uint32_t* data() { return data_; }
    const uint32_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t bytes() const { return size_ * sizeof(uint32_t); }
    uint64_t last_use = 0;  // the number of the frame it last took

   private:
    uint32_t* data_ = nullptr;  // null when the pages could not be had
    size_t size_ = 0;
  };
  struct Frame {
    std::shared_ptr<const PixelPages> pixels;  // packed rows
    int width = 0, height = 0;
    std::shared_future<Bytes> bytes;
  };

  struct Task {
    std::function<void()> run;
    size_t bytes = 0;  // pixel bytes it holds
  };
  void Submit(std::function<void()> task, size_t bytes);
  void Work();
  void RunOne(std::unique_lock<std::mutex>& lock);
  void WriteBytes(const Bytes& bytes, const std::filesystem::path& path);
  void Failed(std::string why);
  bool SameAsLast(const Canvas& canvas) const;
  // A frame's worth of pixels, from those already used when there are any: new memory
  // costs a page fault per 4 KB, more than copying the frame. Null when no memory is left.
  std::shared_ptr<PixelPages> Pixels(size_t count);

  std::mutex mutex_;
  std::condition_variable wake_;   // a task is queued, or the writer stops
  std::condition_variable idle_;   // a task finished
  std::deque<Task> queue_;
  size_t busy_ = 0;                // tasks being run
  size_t most_queued_;
  size_t most_bytes_;
  size_t bytes_in_flight_ = 0;     // of the tasks queued or being run
  size_t most_bytes_in_flight_ = 0;
  bool stopping_ = false;
  std::string failure_;
  std::vector<std::unique_ptr<PixelPages>> spare_pixels_;
  uint64_t copies_made_ = 0;       // frames copied so far
  Frame last_;                     // the run's thread alone touches it
  std::vector<std::thread> threads_;
};

}  // namespace bench
