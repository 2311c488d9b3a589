// The daily log file: one file a UTC day in the log folder, at most seven kept, opened for
// appending; the day changes on the first write at or after UTC midnight.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Where the file writer's lines go.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write_line(std::string_view line) = 0;
};

// "quorvane.2025-03-07.log" for any time of that UTC day.
std::string log_file_name(std::chrono::system_clock::time_point t);

// Among the regular files of `folder` whose names begin with "quorvane" and end with "log",
// deletes the oldest by creation time (modification time where the file system keeps no
// creation time) until fewer than `max_files` remain, leaving room for the file about to be
// opened. Problems are reported on standard error; nothing fails.
void prune_log_files(const std::string& folder, std::size_t max_files = 7);

class DailyLogFile final : public LineSink {
 public:
  // Prunes the folder and opens the day's file.
  static Result<std::unique_ptr<DailyLogFile>> open(std::string folder, Clock clock = std::chrono::system_clock::now);
  ~DailyLogFile() override;

  void write_line(std::string_view line) override;
  const std::string& path() const { return path_; }

 private:
  DailyLogFile(std::string folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}
  Status<> open_for(std::chrono::system_clock::time_point now);

  std::string folder_;
  Clock clock_;
  std::string path_;
  int fd_ = -1;
  std::chrono::system_clock::time_point next_rollover_;
  bool failing_ = false;  // a write failure was reported and none has succeeded since
};

}  // namespace qv::log
