// Runs a piece of work in a child process, so that a crash or hang inside it (a module's
// code, or the host reading a hostile module) costs only that piece: the caller learns how
// it ended and gets what it printed.
//
// The child is a fork of the caller: it shares nothing with the parent after the fork, and
// its standard output and error are captured. The parent must be single-threaded when it
// calls this (the bench and the tests are).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct IsolatedRun {
  enum class End {
    kExited,      // the work returned or the child called exit; see exit_code
    kSignalled,   // killed by a signal (a crash); see signal
    kTimedOut,    // still running at the limit; the child was killed
    kNotStarted,  // no child could be made; see error
  };
  End end = End::kNotStarted;
  int exit_code = -1;
  int signal = 0;
  std::chrono::milliseconds elapsed{0};
  std::string out;    // what the child wrote to standard output
  std::string err;    // and to standard error
  std::string error;  // why no child ran

  bool ok() const { return end == End::kExited && exit_code == 0; }
  // "exited with 1", "killed by signal 11 (Segmentation fault)", "timed out after 30 s".
  std::string Describe() const;
};

struct IsolateOptions {
  std::chrono::milliseconds limit{60'000};
  // Captured output beyond this many bytes per stream is read and dropped, so a child that
  // prints without end cannot exhaust the parent's memory.
  size_t output_limit = 16u << 20;
  // Address space the child may add to what it inherits; beyond it allocations fail, so a
  // module that asks for memory without end fails alone instead of exhausting the machine.
  // 0 for no limit.
  size_t memory_limit = size_t{2} << 30;
};

// Runs `work` in a child process and waits for it at most `options.limit`. The child's exit
// code is what `work` returns; an exception escaping `work` exits with 70.
IsolatedRun RunIsolated(const std::function<int()>& work, const IsolateOptions& options = {});
// Runs each piece of work in a child of its own, up to `jobs` children at once, each with
// `options.limit` from its own start; the runs come back in the order of `works`.
std::vector<IsolatedRun> RunIsolatedAll(const std::vector<std::function<int()>>& works,
                                        const IsolateOptions& options, int jobs);

}  // namespace bench
