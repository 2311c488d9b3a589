/*
 * Hands log lines from the calling threads to a sink on one background thread. push queues under
 * the mutex; run swaps the whole queue out and writes it unlocked, so a caller does not wait for
 * the sink.
 */
#include "logging/logging_writer.hpp"

namespace qv::log {

LogFileWriter::LogFileWriter(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity), thread_([this] { run(); }) {}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool LogFileWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (pending_.load(std::memory_order_relaxed) >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    queue_.push_back(std::move(line));
    pending_.fetch_add(1, std::memory_order_relaxed);
  }
  wake_.notify_one();
  return true;
}

void LogFileWriter::run() {
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping; testing the queue, not the flag, gets the remaining
      // lines written first.
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    for (auto& line : batch) {
      try {
        sink_->write_line(line);
      } catch (...) {
        // A line that cannot be written is lost; the writer keeps running.
      }
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    batch.clear();
  }
}

}  // namespace qv::log
