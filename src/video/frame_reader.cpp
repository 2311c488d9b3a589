/*
 * Both loops gather one frame from reads that may return fewer bytes than asked. read_exact_frame
 * reports EAGAIN as an error, so it wants a blocking descriptor; the other polls a non-blocking
 * one.
 */
#include "video/frame_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace qv {

Status<> read_exact_frame(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, std::min<std::size_t>(size - got, INT_MAX));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{std::string(std::strerror(errno))};
    if (n == 0) return Err{std::string("unexpected end of file")};
    got += std::size_t(n);
  }
  return ok_unit;
}

ReadOutcome read_frame_until_stopped(int fd, std::span<std::uint8_t> into, const std::atomic<bool>& stop,
                                     std::chrono::milliseconds stop_check, std::chrono::milliseconds limit) {
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got < into.size()) {
    const ssize_t n = ::read(fd, into.data() + got, std::min<std::size_t>(into.size() - got, INT_MAX));
    if (n > 0) {
      got += std::size_t(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return ReadOutcome::Failed;
    // Reached only when a read brought nothing, so the flag and the clock are not looked at while
    // bytes flow.
    if (stop.load(std::memory_order_acquire)) return ReadOutcome::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) return ReadOutcome::Failed;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, int(stop_check.count())) < 0 && errno != EINTR) return ReadOutcome::Failed;
  }
  // A frame completed after the stop was asked for still counts as Stopped.
  return stop.load(std::memory_order_acquire) ? ReadOutcome::Stopped : ReadOutcome::Frame;
}

}  // namespace qv
