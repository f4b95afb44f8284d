/*
 * Puts a filtering buffer between std::cout and std::cerr and the buffers they had. Characters and
 * blocks are appended to one pending string, which is converted and handed to the target at once,
 * apart from an unfinished UTF-8 tail. Both streams share one process-wide record of what is
 * installed, and restoring flushes a stream before its old buffer goes back.
 */
#include "bench/terminal_output.h"

#include <iostream>
#include <memory>

#include "common/text.h"

namespace bench {

TerminalSafeBuffer::~TerminalSafeBuffer() { Pass(true); }

bool TerminalSafeBuffer::Pass(bool finish) {
  if (pending_.empty()) return true;
  safe_.clear();
  // `kept` counts the bytes dealt with, so erasing them leaves just the cut character for the next
  // write.
  const size_t kept = common::AppendTerminalSafe(safe_, pending_, !finish);
  pending_.erase(0, kept);
  const auto size = static_cast<std::streamsize>(safe_.size());
  return target_->sputn(safe_.data(), size) == size;
}

TerminalSafeBuffer::int_type TerminalSafeBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return Pass(false) ? c : traits_type::eof();
}

std::streamsize TerminalSafeBuffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<size_t>(count));
  return Pass(false) ? count : 0;
}

int TerminalSafeBuffer::sync() {
  return Pass(false) && target_->pubsync() == 0 ? 0 : -1;
}

namespace {

struct Installed {
  std::unique_ptr<TerminalSafeBuffer> out, err;
};
// Never destroyed: a command that ends by exit() still flushes std::cout through it.
Installed& Current() {
  static Installed* installed = new Installed;
  return *installed;
}

// Puts each stream's own buffer back; what was held goes out first.
void Restore() {
  Installed& installed = Current();
  if (installed.out) {
    std::cout.flush();
    // The stream must let go of the buffer before reset() deletes it. The deletion runs
    // Pass(true), which sends a held tail to the target.
    std::cout.rdbuf(installed.out->target());
    installed.out.reset();
  }
  if (installed.err) {
    std::cerr.flush();
    std::cerr.rdbuf(installed.err->target());
    installed.err.reset();
  }
}

}  // namespace

TerminalSafeStreams::TerminalSafeStreams() {
  Installed& installed = Current();
  if (installed.out) return;
  installed.out = std::make_unique<TerminalSafeBuffer>(std::cout.rdbuf());
  installed.err = std::make_unique<TerminalSafeBuffer>(std::cerr.rdbuf());
  std::cout.rdbuf(installed.out.get());
  std::cerr.rdbuf(installed.err.get());
}

TerminalSafeStreams::~TerminalSafeStreams() { Restore(); }

void RawStandardStreams() { Restore(); }

}  // namespace bench
