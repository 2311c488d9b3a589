// Bytes that outside files and pages reach the editor with, as outside input: a live frame body
// pushed by the page, and a decoder's raw output read frame by frame through a pipe, by both
// readers. A body either refuses with a text or describes exactly width x height x 4 bytes
// after its header; the readers hand back the bytes written, in whole frames, and end at the
// end of the output without error or hang.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "state/live_frame.hpp"
#include "video/frame_reader.hpp"

using namespace qv;

namespace {

// The data through a pipe (it fits the pipe's buffer: libFuzzer inputs are small), read back in
// frames of `frame` bytes by one of the readers; the frames must be the data's whole frames.
void read_through_pipe(std::span<const std::uint8_t> data, std::size_t frame, bool stoppable) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  if (::write(fds[1], data.data(), data.size()) != ssize_t(data.size())) std::abort();
  ::close(fds[1]);
  if (stoppable) ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const std::atomic<bool> stop{false};
  Bytes buffer(frame);
  std::size_t frames = 0;
  for (;;) {
    const bool whole = stoppable ? read_frame_until_stopped(fds[0], buffer, stop, std::chrono::milliseconds(1),
                                                            std::chrono::milliseconds(1000)) == ReadOutcome::Frame
                                 : read_exact_frame(fds[0], buffer.data(), frame).ok();
    if (!whole) break;
    if (std::memcmp(buffer.data(), data.data() + frames * frame, frame) != 0) std::abort();
    ++frames;
  }
  ::close(fds[0]);
  if (frames != data.size() / frame) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto r = parse_live_video_frame_body(rest);
    if (!r.ok()) {
      if (r.error().empty()) std::abort();
      return 0;
    }
    const std::uint64_t pixels = std::uint64_t(r->width) * r->height;
    if (pixels == 0 || pixels > kMaxLiveVideoPixels || r->pixels_at + pixels * 4 != rest.size()) std::abort();
    return 0;
  }
  const std::size_t frame = std::size_t(data[0] >> 1) + 1;  // 1 to 128 bytes a frame
  read_through_pipe(rest, frame, (data[0] >> 7) != 0);
  return 0;
}
