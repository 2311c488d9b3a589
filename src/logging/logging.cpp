#include "logging/logging.hpp"
#include "utils/process.hpp"
#include "utils/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "logging/logging_file.hpp"
#include "logging/logging_filter.hpp"
#include "logging/logging_format.hpp"
#include "logging/logging_glib.hpp"
#include "logging/logging_writer.hpp"

namespace qv::log {

Field::Field(std::string_view n, double v)
    : name(n), value(std::isnan(v) ? std::string("NaN") : fmt::format("{}", v)) {}

namespace {

struct Logger {
  LogFilter console_filter;
  bool console_colour = false;
  std::optional<LogFilter> file_filter;
  LogFileWriter* file = nullptr;  // never released: queued lines are not awaited at exit
};

std::atomic<const Logger*> g_logger{nullptr};
std::atomic<bool> g_console_failing{false};

// Under the standard-output lock; a closed pipe must not end the process, so SIGPIPE is held
// back on this thread for the write.
void write_console(const std::string& line) {
  const HeldPipeSignal held;
  flockfile(stdout);
  bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  ok = std::fflush(stdout) == 0 && ok;
  int error = errno;
  if (!ok) std::clearerr(stdout);
  funlockfile(stdout);
  // Reported once until a write succeeds again, so a closed standard output cannot flood
  // standard error.
  if (!ok && !g_console_failing.exchange(true))
    std::fprintf(stderr, "[logging] failed to write to standard output: %s\n", std::strerror(error));
  if (ok) g_console_failing.store(false, std::memory_order_relaxed);
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->console_filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) return;
  try {
    auto now = std::chrono::system_clock::now();
    if (logger->console_filter.enabled(level, target))
      write_console(format_line(now, level, target, message, fields, logger->console_colour));
    if (logger->file && logger->file_filter->enabled(level, target))
      logger->file->push(format_line(now, level, target, message, fields, false));
  } catch (...) {
    // Logging never fails its caller; an event that cannot be formatted is lost.
  }
}

std::string resolve_log_dir() {
  // Relative XDG values are ignored, as the base-directory rules require.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state) + "/quorvane";
  if (auto home = home_folder()) return *home + "/.local/state/quorvane";
  return "./quorvane_logs";
}

std::optional<std::string> init_logging() {
  static std::mutex once;
  static bool done = false;
  std::lock_guard lock(once);
  if (done) return std::nullopt;

  std::string dir = resolve_log_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) std::fprintf(stderr, "[logging] failed to create log dir %s: %s\n", dir.c_str(), ec.message().c_str());

  auto file = DailyLogFile::open(dir);
  auto* logger = new Logger{build_log_filter(), ::isatty(STDOUT_FILENO) == 1, std::nullopt, nullptr};
  if (!file.ok()) {
    std::fprintf(stderr, "[logging] file appender unavailable, stdout only: %s\n", file.error().c_str());
  } else {
    try {
      logger->file = new LogFileWriter(std::move(*file));
      logger->file_filter = build_log_filter();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[logging] file appender unavailable, stdout only: %s\n", e.what());
    }
  }
  route_glib_logs();
  g_logger.store(logger, std::memory_order_release);
  done = true;
  return dir;
}

}  // namespace qv::log
