// Runs a child process with bounded waiting: standard input from bytes (or /dev/null),
// standard output and error collected, killed when the deadline passes.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace qv {

struct ProcessOutput {
  std::optional<int> exit_code;  // none when a signal ended the process
  bool timed_out = false;
  std::string out;
  std::string err;
  // Set when the child stopped reading before it had all of the standard input given to it:
  // what it answered was not made from the whole input.
  std::optional<std::string> input_error;
  bool success() const { return exit_code == 0 && !timed_out && !input_error; }
};

struct ProcessOptions {
  std::optional<std::string> stdin_bytes;  // none: /dev/null
  std::vector<int> files;                  // handed to the child as descriptors 3, 4, …
  std::chrono::milliseconds timeout{10000};
  std::size_t max_output = 16u << 20;  // per stream; the rest is discarded
};

// A started child with the standard streams asked for (each a pipe or /dev/null) and a pidfd,
// so signals reach this child and no later process that reuses its id. Dropping a child that
// still runs kills it and reaps it: nothing is left behind.
class ChildProcess {
 public:
  struct Streams {
    bool in = false, out = false, err = false;  // pipes; /dev/null otherwise
    // Open files the child finds as descriptors 3, 4, … ("/proc/self/fd/3"), so that it reads
    // or writes what the editor opened rather than whatever a name leads to by then.
    std::vector<int> files = {};
  };
  // Fails only when the program cannot be started, with the system's reason.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv, Streams streams);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  // The parent's ends; taking one hands over its closing.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }
  // Whether it ended within the time (it is not reaped yet).
  bool wait_for_exit(std::chrono::milliseconds timeout) const;
  void signal(int sig) const;
  // Blocks until it ends; the wait status of waitpid, or the system's reason.
  Result<int> reap();

 private:
  ChildProcess() = default;
  int pid_ = -1, pidfd_ = -1, in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

// Holds SIGPIPE back on this thread while it writes to a pipe whose reader may have gone, and
// takes away one that was raised: the write answers EPIPE, and a child that exits early is an
// error of its run, never the end of the editor. Nothing process-wide changes.
class HeldPipeSignal {
 public:
  HeldPipeSignal();
  ~HeldPipeSignal();
  HeldPipeSignal(const HeldPipeSignal&) = delete;
  HeldPipeSignal& operator=(const HeldPipeSignal&) = delete;

 private:
  sigset_t pipe_{}, old_{};
};

// Writes everything, retrying interrupted writes, with SIGPIPE held; the system's reason on
// failure.
Status<> write_all_fd(int fd, const std::uint8_t* data, std::size_t size);

// Fails only when the program cannot be started, with the system's reason.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The first existing executable of that name on PATH.
std::optional<std::string> find_on_path(const std::string& program);

}  // namespace qv
