// Frames read ahead on the reader's own thread: whole frames only, a bounded number of them,
// buffers read into again, and never a wait on a decoder that has gone silent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "utils/process.hpp"
#include "video/frame_pipe_reader.hpp"

namespace qv {
namespace {

constexpr std::size_t kFrame = 5000;

struct Output {
  OwnedFd reader, writer;
};

Output socket_output() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

void write_frames(int fd, int first, std::size_t frames_bytes) {
  Bytes bytes(frames_bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(first + int(i / kFrame));
  ASSERT_TRUE(write_all_fd(fd, bytes.data(), bytes.size()).ok());
}

TEST(FramePipeReader, WholeFramesAReadAheadAtMostAndTheirBuffersComeBack) {
  auto out = socket_output();
  std::atomic<int> made{0};
  auto reader = FramePipeReader::start(std::move(out.reader), kFrame, 2, [&] {
    ++made;
    return std::make_unique<Bytes>(kFrame + 63);
  }, std::chrono::seconds(10));
  ASSERT_TRUE(reader.ok()) << reader.error();
  write_frames(out.writer.get(), 1, kFrame * 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(made.load(), 2) << "read further ahead than asked";

  const std::atomic<bool> stop{false};
  for (int n = 1; n <= 6; ++n) {
    std::unique_ptr<Bytes> frame;
    ASSERT_EQ((*reader)->next(frame, stop, std::chrono::milliseconds(20)), ReadOutcome::Frame) << "frame " << n;
    const auto bytes = frame_bytes_in(*frame, kFrame);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 64, 0u);
    EXPECT_EQ(bytes.front(), n);
    EXPECT_EQ(bytes.back(), n);
    (*reader)->recycle(std::move(frame));
  }
  EXPECT_LE(made.load(), 3) << "recycled buffers were not read into again";

  // Half a frame, then the end of the output: not a frame.
  write_frames(out.writer.get(), 7, kFrame / 2);
  out.writer = OwnedFd();
  std::unique_ptr<Bytes> frame;
  EXPECT_EQ((*reader)->next(frame, stop, std::chrono::milliseconds(20)), ReadOutcome::Failed);
}

TEST(FramePipeReader, ASilentDecoderNeitherHoldsAStoppedReadNorTheReadersEnd) {
  auto out = socket_output();
  auto reader = FramePipeReader::start(std::move(out.reader), kFrame, 2, [] { return std::make_unique<Bytes>(kFrame); },
                                       std::chrono::seconds(30));
  ASSERT_TRUE(reader.ok()) << reader.error();
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
  });
  std::unique_ptr<Bytes> frame;
  EXPECT_EQ((*reader)->next(frame, stop, std::chrono::milliseconds(20)), ReadOutcome::Stopped);
  stopper.join();
  // The writer stays open and silent: only the reader's own stop ends its read.
  const auto t = std::chrono::steady_clock::now();
  reader->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
}

}  // namespace
}  // namespace qv
