// The background file writer: one thread fed by a bounded queue. A full queue drops the new
// line (and counts it) so that a slow disk never blocks the thread that logs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logging/logging_file.hpp"

namespace qv::log {

class LogFileWriter {
 public:
  static constexpr std::size_t kCapacity = 128'000;

  // Starts the thread; throws std::system_error when it cannot be started.
  explicit LogFileWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = kCapacity);
  // Writes what is still queued, then stops the thread.
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Queues a line; false when the queue already holds `capacity` pending lines (the line is
  // dropped and counted).
  bool push(std::string line);
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run();

  std::unique_ptr<LineSink> sink_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  // Queued lines plus those taken by the thread and not yet written.
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace qv::log
