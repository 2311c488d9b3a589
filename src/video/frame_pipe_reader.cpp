/*
 * A thread reads frames one after another and queues them in ready_; next takes them in order, and
 * recycle hands used buffers back through free_. The mutex guards both lists and ended_, and
 * changed_ wakes whichever side waits. The thread ends at the stop flag or at the first read that
 * gives no whole frame.
 */
#include "video/frame_pipe_reader.hpp"

#include <sys/socket.h>

#include <cstdint>
#include <system_error>

#include "video/native_frames.hpp"

namespace qv {

namespace {

// How often the reading thread looks at its stop flag while the decoder is silent.
constexpr auto kReaderStopCheck = std::chrono::milliseconds(20);

}  // namespace

std::span<std::uint8_t> frame_bytes_in(Bytes& buffer, std::size_t frame_bytes) {
  // An address 16 past a 64-byte boundary gives skew 16 and offset 48, so the buffer needs 48
  // spare bytes. Reader and user each work the place out from the buffer, so it must not be
  // reallocated in between.
  const std::size_t skew = reinterpret_cast<std::uintptr_t>(buffer.data()) % std::size_t(kVideoFrameAlign);
  const std::size_t offset = skew ? std::size_t(kVideoFrameAlign) - skew : 0;
  if (buffer.size() >= frame_bytes + offset) return {buffer.data() + offset, frame_bytes};
  return {buffer.data(), std::min(frame_bytes, buffer.size())};
}

FramePipeReader::FramePipeReader(OwnedFd fd, std::size_t frame_bytes, std::size_t ahead, MakeBuffer make,
                                 std::chrono::milliseconds frame_limit)
    : fd_(std::move(fd)), frame_bytes_(frame_bytes), ahead_(std::max<std::size_t>(ahead, 1)), make_(std::move(make)),
      frame_limit_(frame_limit) {}

Result<std::unique_ptr<FramePipeReader>> FramePipeReader::start(OwnedFd fd, std::size_t frame_bytes,
                                                                std::size_t ahead, MakeBuffer make,
                                                                std::chrono::milliseconds frame_limit) {
  std::unique_ptr<FramePipeReader> reader(
      new FramePipeReader(std::move(fd), frame_bytes, ahead, std::move(make), frame_limit));
  try {
    // The thread starts only once every member is constructed, since run uses them at once. If it
    // cannot start, thread_ stays unjoinable and the destructor skips the join.
    reader->thread_ = std::thread(&FramePipeReader::run, reader.get());
  } catch (const std::system_error& e) {
    return Err{std::string("Failed to start the video frame reader: ") + e.what()};
  }
  return reader;
}

FramePipeReader::~FramePipeReader() {
  {
    // Under the lock, so the thread cannot miss the flag between its look and its wait.
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  // A read waiting on a socket returns at once (a pipe's waits at most a stop check); the
  // decoder's next write fails, so it ends by itself.
  ::shutdown(fd_.get(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void FramePipeReader::run() {
  for (;;) {
    std::unique_ptr<Bytes> buffer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ready_.size() < ahead_ || stopping_.load(std::memory_order_acquire); });
      if (stopping_.load(std::memory_order_acquire)) break;
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    // Made outside the lock, so a slow allocation does not hold up next or recycle.
    if (!buffer) buffer = make_();
    const auto got = buffer && buffer->size() >= frame_bytes_
                         ? read_frame_until_stopped(fd_.get(), frame_bytes_in(*buffer, frame_bytes_), stopping_,
                                                    kReaderStopCheck, frame_limit_)
                         : ReadOutcome::Failed;
    std::lock_guard lock(mutex_);
    if (got != ReadOutcome::Frame) break;
    ready_.push_back(std::move(buffer));
    changed_.notify_all();
  }
  // Each break above has released its own lock on leaving its scope, so taking the mutex again
  // here cannot deadlock.
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

ReadOutcome FramePipeReader::next(std::unique_ptr<Bytes>& frame, const std::atomic<bool>& stop,
                                  std::chrono::milliseconds stop_check) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Looked at before ended_, so frames read ahead of the end are still handed out.
    if (!ready_.empty()) {
      frame = std::move(ready_.front());
      ready_.pop_front();
      changed_.notify_all();
      return ReadOutcome::Frame;
    }
    if (ended_) return ReadOutcome::Failed;
    if (stop.load(std::memory_order_acquire)) return ReadOutcome::Stopped;
    changed_.wait_for(lock, stop_check);
  }
}

void FramePipeReader::recycle(std::unique_ptr<Bytes> buffer) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  // With ahead_ at 3, up to four spare buffers are kept; a further one is freed here.
  if (free_.size() < ahead_ + 1) free_.push_back(std::move(buffer));
}

}  // namespace qv
