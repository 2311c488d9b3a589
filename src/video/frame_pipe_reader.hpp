// Frames of one size read from a decoder's output on a thread of their own, a few ahead of their
// user: a 1080p frame is larger than the pipe, so a decoder whose frames are read only between
// conversions stands still while each one is converted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/owned_fd.hpp"
#include "utils/result.hpp"
#include "video/frame_reader.hpp"

namespace qv {

// Where a frame lies in a buffer read into: at a 64-byte boundary when the buffer has room for
// it (libswscale then reads it in place), else at its start.
std::span<std::uint8_t> frame_bytes_in(Bytes& buffer, std::size_t frame_bytes);

class FramePipeReader {
 public:
  // A buffer to read the next frame into: at least `frame_bytes` long.
  using MakeBuffer = std::function<std::unique_ptr<Bytes>()>;

  // Reads from `fd` (non-blocking; owned from here on) at most `ahead` frames before they are
  // taken, each within `frame_limit`.
  static Result<std::unique_ptr<FramePipeReader>> start(OwnedFd fd, std::size_t frame_bytes, std::size_t ahead,
                                                        MakeBuffer make, std::chrono::milliseconds frame_limit);
  // Stops reading and waits for the thread; the descriptor is closed after it.
  ~FramePipeReader();
  FramePipeReader(const FramePipeReader&) = delete;
  FramePipeReader& operator=(const FramePipeReader&) = delete;

  // The next whole frame (its bytes at frame_bytes_in), waiting while none is read and looking
  // at `stop` every `stop_check`; Failed once the output has ended, failed or timed out before
  // a whole frame.
  ReadOutcome next(std::unique_ptr<Bytes>& frame, const std::atomic<bool>& stop, std::chrono::milliseconds stop_check);
  // A buffer taken and no longer needed, read into again.
  void recycle(std::unique_ptr<Bytes> buffer);

 private:
  FramePipeReader(OwnedFd fd, std::size_t frame_bytes, std::size_t ahead, MakeBuffer make,
                  std::chrono::milliseconds frame_limit);
  void run();

  OwnedFd fd_;
  const std::size_t frame_bytes_, ahead_;
  const MakeBuffer make_;
  const std::chrono::milliseconds frame_limit_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Bytes>> ready_;
  std::vector<std::unique_ptr<Bytes>> free_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace qv
