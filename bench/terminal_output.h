// What the bench prints reaches the terminal through one gate: standard output and error are
// passed through common::AppendTerminalSafe, so that every message quoting a file (a window
// title, a gauge or module name, a scenario line) shows its control bytes as \xNN instead
// of acting on the terminal, whoever wrote the message.
#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>

namespace bench {

// A stream buffer that writes into `target` what it is given, made safe for a terminal. A
// UTF-8 character cut between two writes is held until the rest comes (or the buffer goes).
class TerminalSafeBuffer : public std::streambuf {
 public:
  explicit TerminalSafeBuffer(std::streambuf* target) : target_(target) {}
  ~TerminalSafeBuffer() override;
  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool Pass(bool finish);

  std::streambuf* target_;
  std::string pending_;  // the start of a character cut at the end of the last write
  std::string safe_;     // scratch, kept to reuse its memory
};

// While alive, std::cout and std::cerr print through TerminalSafeBuffer; panelbench holds one
// for its whole run.
class TerminalSafeStreams {
 public:
  TerminalSafeStreams();
  ~TerminalSafeStreams();
  TerminalSafeStreams(const TerminalSafeStreams&) = delete;
  TerminalSafeStreams& operator=(const TerminalSafeStreams&) = delete;
};

// In a child process whose output its parent reads as data (bench/isolate.h): std::cout and
// std::cerr write raw again. The parent makes safe whatever of it it prints.
void RawStandardStreams();

}  // namespace bench
