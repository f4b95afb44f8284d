// The picture writer: frames and sheets written on worker threads within a bound of bytes,
// repeated frames written from the bytes already made, and failures reported with the file
// they concern.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <utility>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/picture_writer.h"
#include "bench/run.h"
#include "bench/run_check.h"

namespace bench::testing {
namespace {

std::filesystem::path FreshFolder(const std::string& name) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture told apart by `shade`: a gradient with a square whose place and colour move.
void Paint(Canvas& canvas, int shade) {
  cairo_t* context = cairo_create(canvas.surface());
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, canvas.width(), 0);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.2, 0.3);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.7, 0.2);
  cairo_set_source(context, gradient);
  cairo_paint(context);
  cairo_pattern_destroy(gradient);
  cairo_set_source_rgb(context, shade / 7.0, 1 - shade / 7.0, 0.5);
  cairo_rectangle(context, 3 + 2 * shade, 4 + shade, 9, 7);
  cairo_fill(context);
  cairo_destroy(context);
}

// Each file must hold the pixels its canvas had when handed over, whatever happened to the
// canvas after, and a frame equal to the one before must be the same file.
TEST(PictureWriter, EachFrameFileHoldsItsCanvasAsItWasHandedOver) {
  // Runs of equal frames, a frame equal to one two back (not the one before), and more
  // frames than one worker's queue holds, so that the run's own thread writes some.
  const std::vector<int> shades = {0, 0, 0, 1, 0, 2, 2, 3, 4, 5, 6, 7, 7, 1, 1, 0};
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const auto folder = FreshFolder("picture_writer_frames_" + std::to_string(threads));
    {
      PictureWriter writer(threads);
      Canvas canvas(41, 29);  // one canvas redrawn for every frame, as a run does
      for (size_t i = 0; i < shades.size(); ++i) {
        Paint(canvas, shades[i]);
        writer.WriteFrame(canvas, folder / ("frame_" + std::to_string(i) + ".png"));
      }
      std::string error;
      ASSERT_TRUE(writer.Finish(&error)) << error;
    }
    for (size_t i = 0; i < shades.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      Canvas expected(41, 29);
      Paint(expected, shades[i]);
      std::string error;
      const Canvas written = Canvas::FromPng((folder / ("frame_" + std::to_string(i) + ".png")).string(), &error);
      ASSERT_TRUE(written.valid()) << error;
      EXPECT_EQ(FirstFrameDifference(expected, written, {.channel = 0, .pixel_share = 0}), "");
      if (i > 0 && shades[i] == shades[i - 1]) {
        EXPECT_EQ(FileBytes(folder / ("frame_" + std::to_string(i) + ".png")),
                  FileBytes(folder / ("frame_" + std::to_string(i - 1) + ".png")));
      }
    }
  }
}

// A picture handed over is written with its pixels as they were then, and the bytes in
// flight stay within the writer's bound, with one picture larger than the bound taken alone.
TEST(PictureWriter, PicturesKeepTheirPixelsAndTheBytesInFlightStayBounded) {
  const auto folder = FreshFolder("picture_writer_pictures");
  constexpr int kWidth = 120, kHeight = 80;
  const size_t picture_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
  const struct {
    const char* name;
    size_t bound;
  } cases[] = {
      {"room for two and a half", picture_bytes * 5 / 2},
      {"smaller than one", picture_bytes / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureWriter writer(3, c.bound);
    for (int shade = 0; shade < 8; ++shade) {
      Canvas picture(kWidth, kHeight);
      Paint(picture, shade);
      writer.WritePicture(std::move(picture), folder / ("picture_" + std::to_string(shade) + ".png"));
      Canvas frame(kWidth, kHeight);
      Paint(frame, 7 - shade);
      writer.WriteFrame(frame, folder / ("frame_" + std::to_string(shade) + ".png"));
    }
    std::string error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_LE(writer.most_bytes_in_flight(), std::max(c.bound, picture_bytes));
    for (int shade = 0; shade < 8; ++shade) {
      for (const auto& [name, painted] : {std::pair{"picture_", shade}, std::pair{"frame_", 7 - shade}}) {
        Canvas expected(kWidth, kHeight);
        Paint(expected, painted);
        const auto path = folder / (name + std::to_string(shade) + ".png");
        const Canvas written = Canvas::FromPng(path.string(), &error);
        ASSERT_TRUE(written.valid()) << error;
        EXPECT_EQ(FirstFrameDifference(expected, written, {.channel = 0, .pixel_share = 0}), "") << path;
      }
    }
  }
}

// Copies made for a burst of frames are given back, so that a long run does not keep the
// largest burst it met: once unused for a while after the workers catch up, and all but one
// when the caller waits for every file. The frames after the burst are still right.
TEST(PictureWriter, ABurstsFrameCopiesAreGivenBack) {
  const auto folder = FreshFolder("picture_writer_burst");
  constexpr int kWidth = 200, kHeight = 150;
  const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
  PictureWriter writer(1, 64 * frame_bytes);  // one worker, far behind a run handing frames over
  Canvas canvas(kWidth, kHeight);
  std::string error;
  for (int shade = 0; shade < 8; ++shade) {
    Paint(canvas, shade);
    writer.WriteFrame(canvas, folder / ("burst_" + std::to_string(shade) + ".png"));
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_LE(writer.spare_bytes(), frame_bytes);
  for (int i = 0; i < 4; ++i) {
    Paint(canvas, i);
    writer.WriteFrame(canvas, folder / ("after_" + std::to_string(i) + ".png"));
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  for (const auto& [name, shade] : {std::pair{"burst_7.png", 7}, std::pair{"after_3.png", 3}}) {
    Canvas expected(kWidth, kHeight);
    Paint(expected, shade);
    const Canvas written = Canvas::FromPng((folder / name).string(), &error);
    ASSERT_TRUE(written.valid()) << error;
    EXPECT_EQ(FirstFrameDifference(expected, written, {.channel = 0, .pixel_share = 0}), "") << name;
  }
}

// A file that cannot be written is reported by name, and the others are still written.
TEST(PictureWriter, AFileThatCannotBeWrittenIsNamedAndTheRestAreWritten) {
  const auto folder = FreshFolder("picture_writer_failure");
  const auto unwritable = folder / "no such folder" / "frame_1.png";
  PictureWriter writer(2);
  Canvas canvas(16, 16);
  Paint(canvas, 1);
  writer.WriteFrame(canvas, folder / "frame_0.png");
  writer.WriteFrame(canvas, unwritable);  // a repeat: written from the bytes of frame_0
  Paint(canvas, 2);
  writer.WriteFrame(canvas, folder / "frame_2.png");
  std::string error;
  EXPECT_FALSE(writer.Finish(&error));
  EXPECT_NE(error.find(unwritable.string()), std::string::npos) << error;
  EXPECT_NE(writer.failure(), "");
  EXPECT_TRUE(std::filesystem::exists(folder / "frame_0.png"));
  EXPECT_TRUE(std::filesystem::exists(folder / "frame_2.png"));
}

}  // namespace
}  // namespace bench::testing
