// Comparing a run with a stored one: trace lines and frames.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bench/output_folder.h"
#include "bench/render.h"
#include "bench/run.h"

namespace bench {

struct CheckTolerance {
  int channel = 8;          // per colour channel, 0..255
  double pixel_share = 0.001;  // share of pixels allowed beyond `channel`
};

// Why a check may not write its difference images into `out`: it is the reference's own
// folder (or holds the reference trace), whose files the commit would replace. Empty when
// the two are apart.
std::string OutputClashesWithReference(const std::filesystem::path& out,
                                       const std::filesystem::path& reference);

// Compares a run, as it goes, with a stored one: a folder written by `panelbench run` (its
// trace.jsonl and frame PNGs), or a trace file alone. Every difference is summed up; each
// frame that differs gets a difference image in the output folder.
class RunCheck {
 public:
  RunCheck(std::filesystem::path reference, CheckTolerance tolerance);
  // Reads what the reference holds and hooks into `options`. False with `error` when it
  // cannot be compared with.
  bool Open(RunOptions& options, OutputFolder* diffs, std::string* error);
  // After the run: the reference's remaining lines and frames. False with `error` when the
  // comparison could not be completed.
  bool Finish(std::string* error);
  bool differs() const;
  // What differs, kind by kind; says so when all matches.
  std::string Report() const;

 private:
  struct Reference;
  void Line(const std::string& line);
  void Frame(const FrameShot& frame);

  std::filesystem::path reference_;
  CheckTolerance tolerance_;
  std::shared_ptr<Reference> state_;
};

// The first pixel difference between two pictures beyond the tolerance, or empty.
std::string FirstFrameDifference(const Canvas& reference, const Canvas& actual,
                                 const CheckTolerance& tolerance);
// The reference dimmed with the pixels beyond the tolerance in red; same size only.
Canvas DifferenceImage(const Canvas& reference, const Canvas& actual, const CheckTolerance& tolerance);

}  // namespace bench
