// Runs a child process with bounded waiting: standard input from bytes (or /dev/null),
// standard output and error collected, killed when the deadline passes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv {

struct ProcessOutput {
  std::optional<int> exit_code;  // none when a signal ended the process
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

struct ProcessOptions {
  std::optional<std::string> stdin_bytes;  // none: /dev/null
  std::chrono::milliseconds timeout{10000};
  std::size_t max_output = 16u << 20;  // per stream; the rest is discarded
};

// Fails only when the program cannot be started, with the system's reason.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The first existing executable of that name on PATH.
std::optional<std::string> find_on_path(const std::string& program);

}  // namespace qv
