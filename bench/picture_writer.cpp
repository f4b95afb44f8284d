#include "bench/picture_writer.h"

#include <cairo.h>
#include <png.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

constexpr size_t kQueuedPerThread = 2;  // pictures waiting per worker before the run helps
constexpr unsigned kMostThreads = 8;
// Once the workers have caught up, frame copies not used for this many frames go back. A
// run with a frame every update uses its copies over and over and keeps them (a new copy
// costs a page fault per 4 KB); a copy a rare burst needed does not stay for the whole run.
constexpr uint64_t kSpareAge = 64;

// The cores this process may run on, which under taskset or a container's CPU set can be
// fewer than the machine has.
unsigned CoresOfThisProcess() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void NoFlush(png_structp) {}

}  // namespace

// zlib's fastest level on unfiltered rows: on panel pictures this is both the quickest and
// the smallest of the fast settings (the Sub filter with run-length matching made files half
// as large again, no faster). Contact sheets too: on the demo's sheets it takes a third of
// the time of zlib's default level with adaptive filters, for files an eighth larger.
// `file` takes the bytes when not null, else `out` does. False when libpng fails.
static bool EncodeFastPngTo(const uint32_t* pixels, int width, int height, size_t stride,
                            std::FILE* file, std::vector<unsigned char>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (file != nullptr) {
    png_init_io(png, file);
  } else {
    out->reserve(static_cast<size_t>(width) * height / 4);
    png_set_write_fn(png, out, AppendBytes, NoFlush);
  }
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint32_t* line = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<png_byte>(line[x] >> 16);
      row[3 * x + 1] = static_cast<png_byte>(line[x] >> 8);
      row[3 * x + 2] = static_cast<png_byte>(line[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<unsigned char> EncodeFastPng(const uint32_t* pixels, int width, int height, size_t stride) {
  std::vector<unsigned char> out;
  if (!EncodeFastPngTo(pixels, width, height, stride, nullptr, &out)) return {};
  return out;
}

PictureWriter::PictureWriter(unsigned threads, size_t bytes_in_flight) : most_bytes_(bytes_in_flight) {
  if (threads == 0) threads = std::max(2u, CoresOfThisProcess()) - 1;
  threads = std::min(threads, kMostThreads);
  most_queued_ = kQueuedPerThread * threads;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

PictureWriter::~PictureWriter() {
  Finish(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  last_ = Frame{};  // hands its pixels back while the spares are still there
}

void PictureWriter::RunOne(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(queue_.front());
  queue_.pop_front();
  ++busy_;
  lock.unlock();
  task.run();
  task.run = nullptr;  // what it held goes back outside the lock (see Pixels)
  lock.lock();
  --busy_;
  bytes_in_flight_ -= task.bytes;
  // Caught up: the copies a burst needed go back, rather than stay for the rest of the run.
  if (queue_.empty() && busy_ == 0) {
    std::erase_if(spare_pixels_, [this](const auto& pixels) { return copies_made_ - pixels->last_use > kSpareAge; });
  }
  idle_.notify_all();
}

void PictureWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    RunOne(lock);
  }
}

// Tasks start in the order given, so a frame that waits for an earlier frame's bytes never
// waits for a task that has not started. While the queue or its bytes are full the run's
// thread takes the oldest task itself, or with none left waiting, waits for a worker.
void PictureWriter::Submit(std::function<void()> task, size_t bytes) {
  std::unique_lock lock(mutex_);
  auto full = [&] {
    return queue_.size() >= most_queued_ ||
           (bytes_in_flight_ > 0 && bytes_in_flight_ + bytes > most_bytes_);
  };
  while (full()) {
    if (!queue_.empty()) {
      RunOne(lock);
    } else {
      idle_.wait(lock);
    }
  }
  bytes_in_flight_ += bytes;
  most_bytes_in_flight_ = std::max(most_bytes_in_flight_, bytes_in_flight_);
  queue_.push_back({std::move(task), bytes});
  lock.unlock();
  wake_.notify_one();
}

bool PictureWriter::Finish(std::string* error) {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) RunOne(lock);
  idle_.wait(lock, [this] { return busy_ == 0; });
  // A caller that waits for every file is not drawing the next frame: one copy is enough.
  if (spare_pixels_.size() > 1) spare_pixels_.erase(spare_pixels_.begin(), spare_pixels_.end() - 1);
  if (!failure_.empty() && error) *error = failure_;
  return failure_.empty();
}

size_t PictureWriter::most_bytes_in_flight() {
  std::lock_guard lock(mutex_);
  return most_bytes_in_flight_;
}

size_t PictureWriter::spare_bytes() {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  for (const auto& pixels : spare_pixels_) bytes += pixels->bytes();
  return bytes;
}

std::string PictureWriter::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void PictureWriter::Failed(std::string why) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) failure_ = std::move(why);
}

void PictureWriter::WriteBytes(const Bytes& bytes, const std::filesystem::path& path) {
  if (!bytes) return Failed(path.string() + ": cannot encode the PNG");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) Failed(path.string() + ": cannot write the file");
}

bool PictureWriter::SameAsLast(const Canvas& canvas) const {
  if (!last_.pixels || canvas.width() != last_.width || canvas.height() != last_.height) return false;
  cairo_surface_t* surface = canvas.surface();
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const size_t stride = cairo_image_surface_get_stride(surface);
  const size_t row_bytes = static_cast<size_t>(last_.width) * 4;
  for (int y = 0; y < last_.height; ++y) {
    if (std::memcmp(data + y * stride, last_.pixels->data() + static_cast<size_t>(y) * last_.width,
                    row_bytes) != 0) {
      return false;
    }
  }
  return true;
}

PictureWriter::PixelPages::PixelPages(size_t count) {
  if (count == 0) return;
  void* pages = ::mmap(nullptr, count * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  data_ = static_cast<uint32_t*>(pages);
  size_ = count;
}

PictureWriter::PixelPages::~PixelPages() {
  if (data_ != nullptr) ::munmap(data_, bytes());
}

std::shared_ptr<PictureWriter::PixelPages> PictureWriter::Pixels(size_t count) {
  std::unique_ptr<PixelPages> pixels;
  std::vector<std::unique_ptr<PixelPages>> other_sizes;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    while (!pixels && !spare_pixels_.empty()) {
      std::unique_ptr<PixelPages> spare = std::move(spare_pixels_.back());
      spare_pixels_.pop_back();
      (spare->size() == count ? pixels : other_sizes.emplace_back()) = std::move(spare);
    }
  }
  if (!pixels) pixels = std::make_unique<PixelPages>(count);
  if (pixels->data() == nullptr && count > 0) return nullptr;
  {
    std::lock_guard lock(mutex_);
    pixels->last_use = ++copies_made_;
  }
  return {pixels.release(), [this](PixelPages* used) {
            std::lock_guard lock(mutex_);
            spare_pixels_.emplace_back(used);
          }};
}

void PictureWriter::WriteFrame(const Canvas& canvas, std::filesystem::path path) {
  if (!SameAsLast(canvas)) {
    cairo_surface_t* surface = canvas.surface();
    cairo_surface_flush(surface);
    const int width = canvas.width(), height = canvas.height();
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const size_t stride = cairo_image_surface_get_stride(surface);
    std::shared_ptr<PixelPages> pixels = Pixels(static_cast<size_t>(width) * height);
    if (!pixels) {
      last_ = Frame{};
      return Failed(path.string() + ": no memory left to copy the frame");
    }
    for (int y = 0; y < height; ++y) {
      std::memcpy(pixels->data() + static_cast<size_t>(y) * width, data + y * stride,
                  static_cast<size_t>(width) * 4);
    }
    auto promise = std::make_shared<std::promise<Bytes>>();
    last_ = Frame{pixels, width, height, promise->get_future().share()};
    Submit(
        [this, pixels, width, height, promise, path = std::move(path)] {
          auto bytes = std::make_shared<std::vector<unsigned char>>(
              EncodeFastPng(pixels->data(), width, height, static_cast<size_t>(width)));
          Bytes encoded = bytes->empty() ? nullptr : Bytes(std::move(bytes));
          promise->set_value(encoded);
          WriteBytes(encoded, path);
        },
        pixels->bytes());
    return;
  }
  Submit([this, bytes = last_.bytes, path = std::move(path)] { WriteBytes(bytes.get(), path); }, 0);
}

void PictureWriter::WritePicture(Canvas picture, std::filesystem::path path) {
  if (!picture.valid()) return Failed(path.string() + ": no picture to write");
  auto kept = std::make_shared<Canvas>(std::move(picture));
  cairo_surface_t* surface = kept->surface();
  cairo_surface_flush(surface);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  // Straight into the file: a sheet's bytes would take megabytes on the worker's heap,
  // which glibc keeps for that thread once it has them.
  Submit(
      [this, kept, stride, path = std::move(path)] {
        cairo_surface_t* surface = kept->surface();
        const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return Failed(path.string() + ": cannot write the file");
        const bool encoded = EncodeFastPngTo(pixels, kept->width(), kept->height(), stride / 4, file, nullptr);
        const bool written = std::fclose(file) == 0 && encoded;
        if (!written) Failed(path.string() + (encoded ? ": cannot write the file" : ": cannot encode the PNG"));
      },
      stride * static_cast<size_t>(kept->height()));
}

}  // namespace bench
