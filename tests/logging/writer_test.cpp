#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logging_writer.hpp"

namespace qv::log {
namespace {

// A disk that stalls: the first write blocks until the test lets it go. The writer owns its
// sink, so what the sink saw lives in the test.
struct Disk {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::vector<std::string> lines;

  void write(std::string_view line) {
    std::unique_lock lock(m);
    if (!entered) {
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    lines.emplace_back(line);
  }
  void wait_entered() {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

struct StalledSink : LineSink {
  Disk& disk;
  explicit StalledSink(Disk& d) : disk(d) {}
  void write_line(std::string_view line) override { disk.write(line); }
};

TEST(LogFileWriter, DropsAndCountsInsteadOfBlockingWhenFull) {
  Disk sink;
  std::vector<std::string> accepted;
  {
    LogFileWriter writer(std::make_unique<StalledSink>(sink));
    ASSERT_TRUE(writer.push("line 0"));
    accepted.push_back("line 0");
    sink.wait_entered();
    // The line held by the stalled write still counts as pending.
    for (std::size_t i = 1; i < LogFileWriter::kCapacity; ++i) {
      std::string line = "line " + std::to_string(i);
      ASSERT_TRUE(writer.push(line)) << i;
      accepted.push_back(std::move(line));
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(writer.push("overflow"));
    EXPECT_EQ(writer.dropped(), 5u);
    sink.release();
  }  // the writer finishes what was queued before it stops
  EXPECT_EQ(sink.lines, accepted);
}

TEST(LogFileWriter, AcceptsAgainOnceTheQueueDrains) {
  Disk sink;
  LogFileWriter writer(std::make_unique<StalledSink>(sink), 2);
  ASSERT_TRUE(writer.push("a"));
  sink.wait_entered();
  ASSERT_TRUE(writer.push("b"));
  EXPECT_FALSE(writer.push("c"));
  sink.release();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!writer.push("d")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(writer.dropped(), 1u);
}

}  // namespace
}  // namespace qv::log
