// Bytes handed to the page's web process as a sealed memory file: the backend writes one, the
// web process extension checks it and reads it once into a page buffer. Toolkit-free, so both
// sides and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "utils/owned_fd.hpp"
#include "utils/result.hpp"

namespace qv::shell {

// The largest memory file either side accepts: a 16384 × 16384 RGBA8 frame.
inline constexpr std::uint64_t kMaxHandedBytes = std::uint64_t(16384) * 16384 * 4;

// A memory file of `size` bytes that `write` fills in place (mapped: the bytes are written once,
// straight where the receiver reads them), then sealed against writing, growing and shrinking,
// so the receiver can read it without the writer changing it underneath. Fails with the
// system's reason, or with the writer's.
Result<OwnedFd> seal_into_memory_file(std::size_t size, const char* name,
                                      const std::function<Status<>(std::span<std::uint8_t>)>& write);

// A received memory file, checked before anything is made to hold it; its descriptor is closed
// when this is dropped, and at once when the check fails (it is handed over once). Read, not
// mapped: one copy into the page's buffer, and no mapping to fault in and take down again.
class HandedFile {
 public:
  // Refuses a file that is not sealed, whose size is not `expected_size`, or that is larger than
  // kMaxHandedBytes.
  static Result<HandedFile> open(OwnedFd fd, std::uint64_t expected_size);

  std::uint64_t size() const { return size_; }
  // Fills `into`, which must hold exactly size() bytes.
  Status<> read_into(std::span<std::uint8_t> into) const;

 private:
  HandedFile(OwnedFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  OwnedFd fd_;
  std::uint64_t size_;
};

}  // namespace qv::shell
