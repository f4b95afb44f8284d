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
#include <algorithm>
#include <memory>
#include <vector>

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

namespace {

// One child on its way: started, its streams read as they come, reaped at its end or its
// limit.
class Child {
 public:
  Child(const std::function<int()>& work, const IsolateOptions& options) : options_(options) {
    if (!out_.Open() || !err_.Open()) {
      run_.error = std::string("cannot make a pipe: ") + std::strerror(errno);
      Close();
      return;
    }
    // Whatever the parent has buffered would otherwise be written twice, once by the child.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) {
      run_.error = std::string("cannot fork: ") + std::strerror(errno);
      Close();
      return;
    }
    if (pid_ == 0) RunChild(work, out_, err_, options.memory_limit);
    close(out_.write);
    close(err_.write);
    out_.write = err_.write = -1;
    fcntl(out_.read, F_SETFL, O_NONBLOCK);
    fcntl(err_.read, F_SETFL, O_NONBLOCK);
    out_open_ = err_open_ = true;
  }
  ~Child() { Close(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool streams_open() const { return out_open_ || err_open_; }
  Clock::time_point deadline() const { return start_ + options_.limit; }
  // The streams still open, for poll.
  void Want(std::vector<pollfd>& fds) const {
    if (out_open_) fds.push_back({out_.read, POLLIN, 0});
    if (err_open_) fds.push_back({err_.read, POLLIN, 0});
  }
  // Reads whatever the streams hold now.
  void Read() {
    if (out_open_) out_open_ = Drain(out_.read, run_.out, options_.output_limit);
    if (err_open_) err_open_ = Drain(err_.read, run_.err, options_.output_limit);
  }
  // Waits for the child once its streams have ended (it may close them and go on), or
  // kills it at its limit.
  IsolatedRun Finish(bool timed_out) {
    if (!started()) return std::move(run_);
    int status = 0;
    bool reaped = false;
    while (!timed_out && !reaped) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped = true;
      } else if (done < 0 && errno != EINTR) {
        break;
      } else if (Clock::now() >= deadline()) {
        timed_out = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (timed_out) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      run_.end = IsolatedRun::End::kTimedOut;
    } else if (reaped) {
      Finish(run_, status);
    } else {
      run_.error = std::string("cannot wait for the child: ") + std::strerror(errno);
    }
    // What the child wrote before it was stopped.
    Read();
    Close();
    run_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return std::move(run_);
  }

 private:
  static void Finish(IsolatedRun& run, int status) { bench::Finish(run, status); }
  void Close() {
    out_.Close();
    err_.Close();
    out_open_ = err_open_ = false;
  }
  IsolateOptions options_;
  IsolatedRun run_;
  Pipe out_, err_;
  pid_t pid_ = -1;
  bool out_open_ = false, err_open_ = false;
  Clock::time_point start_ = Clock::now();
};

}  // namespace

IsolatedRun RunIsolated(const std::function<int()>& work, const IsolateOptions& options) {
  return RunIsolatedAll({work}, options, 1).front();
}

std::vector<IsolatedRun> RunIsolatedAll(const std::vector<std::function<int()>>& works,
                                        const IsolateOptions& options, int jobs) {
  std::vector<IsolatedRun> runs(works.size());
  std::vector<std::pair<size_t, std::unique_ptr<Child>>> running;
  size_t next = 0;
  while (next < works.size() || !running.empty()) {
    // Start children up to the number of jobs.
    while (next < works.size() && running.size() < static_cast<size_t>(std::max(jobs, 1))) {
      auto child = std::make_unique<Child>(works[next], options);
      if (!child->started()) {
        runs[next] = child->Finish(false);
      } else {
        running.emplace_back(next, std::move(child));
      }
      ++next;
    }
    // Those whose streams have ended, or whose time is up, are done.
    for (auto it = running.begin(); it != running.end();) {
      Child& child = *it->second;
      const bool late = Clock::now() >= child.deadline();
      if (!child.streams_open() || late) {
        runs[it->first] = child.Finish(late);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (running.empty()) continue;
    // Read both streams of every child until they end or time runs out.
    std::vector<pollfd> fds;
    Clock::time_point soonest = running.front().second->deadline();
    for (const auto& [index, child] : running) {
      child->Want(fds);
      soonest = std::min(soonest, child->deadline());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
    const int wait = static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto& [index, child] : running) child->Read();
  }
  return runs;
}

}  // namespace bench
