/*
 * Compares a run with a stored reference while the run is going, so that neither has to be held in
 * memory whole. Open checks the reference and puts two callbacks into the run's options; they pair
 * each trace line with the reference's next one and strike each picture off the list of expected
 * frames. Finish, called after the run, counts what the reference has left over, and differs and
 * Report then give the result. All of them work on one shared state, and an error recorded there
 * ends the comparison.
 */
#include "bench/run_check.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/counted.h"

namespace bench {

// The largest difference of one colour channel between two 0x00RRGGBB pixels.
static int ChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  // Three steps cover blue, green and red; the top byte is ignored. 0x102030 against 0x112A30
  // differs by 1, 10 and 0, which gives 10. The values are made signed before subtracting so that
  // a negative difference does not wrap.
  for (int shift = 0; shift < 24; shift += 8) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  }
  return worst;
}

// Empty when the pictures agree within the tolerance, which has two parts: a pixel counts when one
// of its channels is off by more than `channel`, and the picture differs when the share of such
// pixels is above `pixel_share`. In a 200 x 100 picture 30 such pixels are a share of 0.0015,
// which passes at 0.002 and fails at 0.001.
std::string FirstFrameDifference(const Canvas& reference, const Canvas& actual,
                                 const CheckTolerance& tolerance) {
  if (reference.width() != actual.width() || reference.height() != actual.height()) {
    return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
           ", reference " + std::to_string(reference.width()) + "x" +
           std::to_string(reference.height());
  }
  uint64_t beyond = 0;
  int first_x = -1, first_y = -1;
  uint32_t first_expected = 0, first_got = 0;
  for (int y = 0; y < reference.height(); ++y) {
    for (int x = 0; x < reference.width(); ++x) {
      const uint32_t a = reference.Pixel(x, y), b = actual.Pixel(x, y);
      const int worst = ChannelDifference(a, b);
      if (worst <= tolerance.channel) continue;
      // The count is tested before it goes up, so this keeps the first pixel in reading order, row
      // by row from the top.
      if (beyond++ == 0) {
        first_x = x;
        first_y = y;
        first_expected = a;
        first_got = b;
      }
    }
  }
  const double share = static_cast<double>(beyond) / (static_cast<double>(reference.width()) * reference.height());
  // The count is tested first because a picture without pixels has a share of 0 / 0, which is NaN
  // and compares as false with everything.
  if (beyond == 0 || share <= tolerance.pixel_share) return {};
  char text[160];
  std::snprintf(text, sizeof text,
                "%llu pixels differ by more than %d (%.3f%%); the first at (%d,%d): reference "
                "#%06X, this run #%06X",
                static_cast<unsigned long long>(beyond), tolerance.channel, share * 100, first_x,
                first_y, first_expected, first_got);
  return text;
}

Canvas DifferenceImage(const Canvas& reference, const Canvas& actual, const CheckTolerance& tolerance) {
  Canvas image(reference.width(), reference.height());
  // Pictures of different sizes have no pixel-by-pixel difference; the image goes back undrawn.
  // The frame callback asks only for equal sizes.
  if (reference.width() != actual.width() || reference.height() != actual.height()) return image;
  // Cairo wants a flush before its pixels are written directly and mark_dirty afterwards;
  // otherwise it may work from stale contents.
  cairo_surface_flush(image.surface());
  unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  for (int y = 0; y < reference.height(); ++y) {
    // Rows are a stride apart, which cairo may make wider than the pixels need.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < reference.width(); ++x) {
      const uint32_t a = reference.Pixel(x, y), b = actual.Pixel(x, y);
      const int worst = ChannelDifference(a, b);
      // Differences in red over a dim grey copy of the reference.
      const uint32_t grey = (((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF)) / 9;
      // Dividing the sum of three channels by 9 gives a third of their mean: white becomes 765 / 9
      // = 85, so even the brightest reference stays dark beside the red.
      row[x] = worst > tolerance.channel ? 0xFF0000u : grey << 16 | grey << 8 | grey;
    }
  }
  cairo_surface_mark_dirty(image.surface());
  return image;
}

namespace {

// Bounds what Next gathers from a file that has no line breaks.
constexpr size_t kLongestReferenceLine = size_t{1} << 20;
// The lists of changed, missing and extra frames stop at this many names, while their counts go
// on.
constexpr size_t kFramesNamed = 10;
constexpr uintmax_t kLargestReferenceFrame = uintmax_t{1} << 30;
// Where an interrupted commit leaves its list (bench/output_folder.cpp).
constexpr const char* kCommitList = ".panelbench-staging/.panelbench-files";

// frame_NNNNN.png, as runs name their frames.
bool RunFrameName(const std::string& name) {
  // The prefix and suffix take 10 characters, so a longer name has something between them. Without
  // that test "frame_.png" would pass, because all_of is true for an empty range.
  if (!name.starts_with("frame_") || !name.ends_with(".png") || name.size() <= 10) return false;
  return std::all_of(name.begin() + 6, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string NameList(const std::vector<std::string>& names, uint64_t count) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  // `names` may hold only the first few of `count`: 10 names with a count of 14 end in ", and 4
  // more".
  if (count > names.size()) text += ", and " + std::to_string(count - names.size()) + " more";
  return text;
}

}  // namespace

// What the RunCheck and its two callbacks share: the place reached in the reference's trace, the
// frames still expected and the tallies for the report. It is held by shared pointer, so the
// callbacks stay usable even if the RunCheck goes first.
struct RunCheck::Reference {
  bool folder = false;
  std::filesystem::path trace_path;
  std::ifstream trace;
  uint64_t line = 0;
  std::string error;  // the comparison cannot go on
  TraceComparison lines;
  std::set<std::string> frames;  // reference frames this run has not made yet
  uint64_t compared = 0;
  std::vector<std::string> changed;
  uint64_t changed_count = 0;
  std::vector<std::string> missing;  // made by this run, not in the reference
  uint64_t missing_count = 0;
  std::vector<std::string> extra;    // in the reference only
  uint64_t extra_count = 0;
  // Not owned: it must outlive the callbacks and the report, which both ask whether it is open.
  OutputFolder* diffs = nullptr;
  bool finished = false;

  // The reference's next line; false at its end or on error.
  bool Next(std::string* text) {
    text->clear();
    if (!error.empty() || !trace.is_open()) return false;
    std::streambuf* buffer = trace.rdbuf();
    // Read character by character so that the length limit applies while the line is coming in,
    // not after it is all in memory.
    int c = buffer->sbumpc();
    // The end of the file right at a line's start means there is no further line, so a closing
    // newline adds no empty one: "a\nb" and "a\nb\n" both give two lines. An empty line in the
    // middle is still returned as a line.
    if (c == std::char_traits<char>::eof()) return false;
    ++line;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer->sbumpc()) {
      if (text->size() >= kLongestReferenceLine) {
        error = trace_path.string() + ":" + std::to_string(line) + ": longer than " +
                std::to_string(kLongestReferenceLine >> 20) + " MiB; not a trace";
        return false;
      }
      text->push_back(static_cast<char>(c));
    }
    return true;
  }
};

RunCheck::RunCheck(std::filesystem::path reference, CheckTolerance tolerance)
    : reference_(std::move(reference)), tolerance_(tolerance), state_(std::make_shared<Reference>()) {}

std::string OutputClashesWithReference(const std::filesystem::path& out,
                                       const std::filesystem::path& reference) {
  std::error_code code;
  // A reference given as a trace file stands for the folder that holds it: for
  // "runs/a/trace.jsonl" the folder compared is "runs/a". A path that does not exist counts as a
  // file here and raises nothing, because the error goes into `code`.
  const std::filesystem::path folder =
      std::filesystem::is_directory(reference, code) ? reference : reference.parent_path();
  if (!SameFolder(out, folder)) return {};
  return out.string() + ": the output folder is the reference's own folder; writing there would "
         "replace the reference run. Choose another --out";
}

bool RunCheck::Open(RunOptions& options, OutputFolder* diffs, std::string* error) {
  Reference& state = *state_;
  std::error_code code;
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (std::filesystem::is_directory(reference_, code)) {
    // A commit cut short leaves its list in the staging folder: the folder then holds parts
    // of two runs, and is no reference.
    if (std::filesystem::exists(reference_ / kCommitList, code)) {
      return fail(reference_.string() + ": a run's final commit into this folder was interrupted, "
                  "so it holds parts of two runs; make the reference again");
    }
    state.folder = true;
    state.trace_path = reference_ / "trace.jsonl";
    // The frames the reference run listed as its own and that are still there: a
    // frame_NNNNN.png of the user's beside them is no frame of that run. A folder without the
    // list (copied without its hidden files, or made by hand) offers every frame it holds.
    if (const auto listed = OutputFolder::Listed(reference_)) {
      for (const std::string& name : *listed) {
        // A listed frame whose file has gone is not expected; if this run makes it, it is reported
        // as not in the reference.
        if (RunFrameName(name) && std::filesystem::exists(reference_ / name, code)) state.frames.insert(name);
      }
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(reference_, code)) {
        const std::string name = entry.path().filename().string();
        if (RunFrameName(name)) state.frames.insert(name);
      }
      if (code) return fail(reference_.string() + ": cannot list the folder: " + code.message());
    }
  } else if (std::filesystem::exists(reference_, code)) {
    // For a single trace file state.folder stays false, and the frame callback then compares
    // nothing.
    state.trace_path = reference_;
  } else {
    return fail(reference_.string() + ": no such reference folder or trace file");
  }
  if (!std::filesystem::exists(state.trace_path, code)) {
    return fail(state.trace_path.string() + ": no such file; the reference is not a run folder");
  }
  // Tested before opening, since opening a FIFO would wait for a writer.
  if (!std::filesystem::is_regular_file(state.trace_path, code)) {
    return fail(state.trace_path.string() + ": no reference trace (not a plain file)");
  }
  state.trace.open(state.trace_path, std::ios::binary);
  if (!state.trace) return fail(state.trace_path.string() + ": cannot read the reference trace");
  // A trace opens with its header; anything else cannot be compared with a run.
  constexpr std::string_view kTraceStart = "{\"trace\":\"panelbench\"";
  std::string start(kTraceStart.size(), '\0');
  state.trace.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the header's start makes the read fail, so it is refused as well. The
  // compared text ends before the version, which is therefore left to the line comparison.
  if (!state.trace || start != kTraceStart) {
    return fail(state.trace_path.string() + ": not a trace (it does not open with the trace header)");
  }
  // Back to the beginning, because the header is compared too: a run with another rate, seed or
  // set of gauges already differs in its first line.
  state.trace.seekg(0);
  state.diffs = diffs;
  auto shared = state_;
  const CheckTolerance tolerance = tolerance_;
  // This replaces a callback the caller had set, and the options must reach the run only after
  // Open. Lines are paired by position, the run's third with the reference's third; once the
  // reference has ended, the rest count as this run's only. After an error no line is counted.
  options.on_trace_line = [shared](const std::string& line) {
    std::string expected;
    if (shared->Next(&expected)) {
      shared->lines.Add(expected, line);
    } else if (shared->error.empty()) {
      shared->lines.AddActualOnly(line);
    }
  };
  options.on_frame = [shared, tolerance](const FrameShot& frame) {
    Reference& state = *shared;
    if (!state.folder || !state.error.empty()) return;
    // Striking the frame off marks it as made; what is left at the end exists in the reference
    // only. Nothing to strike means the reference has no such frame.
    if (state.frames.erase(frame.file) == 0) {
      if (state.missing.size() < kFramesNamed) state.missing.push_back(frame.file);
      ++state.missing_count;
      return;
    }
    const std::filesystem::path path = std::filesystem::path(state.trace_path).parent_path() / frame.file;
    std::string why;
    // A FIFO would block the read for ever; a stored frame is a plain file of bounded size.
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
      state.error = path.string() + ": the reference frame is not a regular file";
      return;
    }
    // A size that cannot be read comes back as the largest value of its type, so such a file is
    // refused here too.
    if (std::filesystem::file_size(path, code) > kLargestReferenceFrame) {
      state.error = path.string() + ": the reference frame is larger than " +
                    std::to_string(kLargestReferenceFrame >> 20) + " MiB";
      return;
    }
    const Canvas stored = Canvas::FromPng(path.string(), &why);
    if (!stored.valid()) {
      state.error = why;
      return;
    }
    // Counts the frames looked at, including those found to differ.
    ++state.compared;
    const std::string difference = FirstFrameDifference(stored, frame.canvas, tolerance);
    if (difference.empty()) return;
    if (state.changed.size() < kFramesNamed) {
      char when[48];
      std::snprintf(when, sizeof when, " (t = %.9g s): ", frame.time);
      state.changed.push_back(frame.file + when + difference);
    }
    ++state.changed_count;
    if (state.diffs != nullptr && state.diffs->open() && stored.width() == frame.canvas.width() &&
        stored.height() == frame.canvas.height()) {
      // A name like diff_frame_00012.png does not pass RunFrameName, so difference images are not
      // taken for frames when their folder later serves as a reference.
      const std::string name = "diff_" + frame.file;
      if (!DifferenceImage(stored, frame.canvas, tolerance).WritePng(state.diffs->Stage(name).string(), &why)) {
        state.error = why;
      }
    }
  };
  return true;
}

// False means that the comparison could not be carried through, not that the runs differ;
// differs() tells that. The tallies are then incomplete.
bool RunCheck::Finish(std::string* error) {
  Reference& state = *state_;
  // The leftovers are counted at the first call only, so calling again does not double them.
  if (!state.finished) {
    state.finished = true;
    // Reads the reference to its end: these are lines this run never got to, for instance because
    // it stopped earlier.
    for (std::string expected; state.Next(&expected);) state.lines.AddReferenceOnly(expected);
    for (const std::string& name : state.frames) {
      if (state.extra.size() < kFramesNamed) state.extra.push_back(name);
      ++state.extra_count;
    }
  }
  if (!state.error.empty()) {
    if (error) *error = state.error;
    return false;
  }
  return true;
}

bool RunCheck::differs() const {
  // Leftover lines and frames are added by Finish, so an answer asked for before that can miss
  // them.
  const Reference& state = *state_;
  return state.lines.differs() || state.changed_count > 0 || state.missing_count > 0 ||
         state.extra_count > 0;
}

std::string RunCheck::Report() const {
  const Reference& state = *state_;
  // `line` counts the lines read from the reference; when none differ, that is the number that
  // matched.
  std::string text = state.lines.differs() ? state.lines.Summary()
                     : state.line == 1        ? "trace: its one line matches"
                                              : "trace: all " + Counted(state.line, "line") + " match";
  if (!state.folder) {
    text += "\nframes: not compared (the reference is a trace file)";
    return text;
  }
  text += "\nframes: " + std::to_string(state.compared) + " compared, " +
          std::to_string(state.changed_count) + " differ";
  for (const std::string& changed : state.changed) text += "\n  " + changed;
  // `changed` holds descriptions of the first few frames only, so the rest are given as a number:
  // 13 changed frames show 10 and "and 3 more".
  if (state.changed_count > state.changed.size()) {
    text += "\n  and " + std::to_string(state.changed_count - state.changed.size()) + " more";
  }
  if (state.changed_count > 0 && state.diffs != nullptr && state.diffs->open()) {
    text += "\n  difference images (diff_frame_*.png) in " + state.diffs->folder().string();
  }
  if (state.missing_count > 0) {
    text += "\n  not in the reference: " + NameList(state.missing, state.missing_count);
  }
  if (state.extra_count > 0) {
    text += "\n  in the reference only: " + NameList(state.extra, state.extra_count);
  }
  return text;
}

}  // namespace bench
