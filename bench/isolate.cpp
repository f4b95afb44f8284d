#include "bench/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench/terminal_output.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1, write = -1;
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void Close() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
    read = write = -1;
  }
};

// Bounds the child's address space to what it has now plus `budget` bytes. Relative, so
// that a sanitizer runtime's large reservations, already made, do not count against it.
void LimitMemory(size_t budget) {
  if (budget == 0) return;
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  if (pages == 0) return;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + budget;
  const rlimit bound{.rlim_cur = limit, .rlim_max = limit};
  setrlimit(RLIMIT_AS, &bound);
}

[[noreturn]] void RunChild(const std::function<int()>& work, const Pipe& out, const Pipe& err,
                           size_t memory_limit) {
  if (dup2(out.write, STDOUT_FILENO) < 0 || dup2(err.write, STDERR_FILENO) < 0) _exit(71);
  close(out.read);
  close(out.write);
  close(err.read);
  close(err.write);
  // What the child prints is the parent's to read, as data; the parent makes safe what of it
  // reaches the terminal.
  RawStandardStreams();
  // A crash ends the child by its signal, so the parent can name it, even where a sanitizer
  // runtime would catch the signal and exit with a code instead.
  for (int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(crash, SIG_DFL);
  LimitMemory(memory_limit);
  int code = 70;
  try {
    code = work();
  } catch (const std::exception& exception) {
    std::cerr << "uncaught exception: " << exception.what() << "\n";
  } catch (...) {
    std::cerr << "uncaught exception\n";
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No exit handlers or static destructors: they belong to the parent's process image.
  _exit(code);
}

// Reads what is there without blocking; false once the stream has ended.
bool Drain(int fd, std::string& into, size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const size_t room = into.size() < limit ? limit - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void Finish(IsolatedRun& run, int status) {
  if (WIFSIGNALED(status)) {
    run.end = IsolatedRun::End::kSignalled;
    run.signal = WTERMSIG(status);
  } else {
    run.end = IsolatedRun::End::kExited;
    run.exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

std::string IsolatedRun::Describe() const {
  switch (end) {
    case End::kExited:
      return "exited with " + std::to_string(exit_code);
    case End::kSignalled: {
      const char* name = strsignal(signal);
      return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    case End::kTimedOut: {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3g", elapsed.count() / 1000.0);
      return std::string("timed out after ") + seconds + " s and was killed";
    }
    case End::kNotStarted:
      return "did not start: " + error;
  }
  return "?";
}

IsolatedRun RunIsolated(const std::function<int()>& work, const IsolateOptions& options) {
  IsolatedRun run;
  Pipe out, err;
  if (!out.Open() || !err.Open()) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    out.Close();
    err.Close();
    return run;
  }
  // Whatever the parent has buffered would otherwise be written twice, once by the child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    run.error = std::string("cannot fork: ") + std::strerror(errno);
    out.Close();
    err.Close();
    return run;
  }
  if (pid == 0) RunChild(work, out, err, options.memory_limit);

  close(out.write);
  close(err.write);
  out.write = err.write = -1;
  fcntl(out.read, F_SETFL, O_NONBLOCK);
  fcntl(err.read, F_SETFL, O_NONBLOCK);
  const auto deadline = start + options.limit;
  auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int64_t>(0, left.count());
  };

  // Read both streams until they end or time runs out.
  bool out_open = true, err_open = true, timed_out = false;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
    const int64_t left = remaining_ms();
    if (left == 0) {
      timed_out = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (out_open && fds[0].revents != 0) out_open = Drain(out.read, run.out, options.output_limit);
    if (err_open && fds[1].revents != 0) err_open = Drain(err.read, run.err, options.output_limit);
  }

  // The streams can end before the child does (it may close them and go on).
  int status = 0;
  bool reaped = false;
  while (!timed_out && !reaped) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped = true;
    } else if (done < 0 && errno != EINTR) {
      break;
    } else if (remaining_ms() == 0) {
      timed_out = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.end = IsolatedRun::End::kTimedOut;
  } else if (reaped) {
    Finish(run, status);
  } else {
    run.error = std::string("cannot wait for the child: ") + std::strerror(errno);
  }
  // What the child wrote before it was stopped.
  if (out_open) Drain(out.read, run.out, options.output_limit);
  if (err_open) Drain(err.read, run.err, options.output_limit);
  out.Close();
  err.Close();
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
}

}  // namespace bench
