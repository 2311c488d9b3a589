// Bytes handed to the page's web process as a sealed memory file: the backend writes one, the
// web process extension maps it once, checks it and copies it into a page buffer. Toolkit-free,
// so both sides and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "utils/result.hpp"

namespace qv::shell {

// The largest memory file either side accepts: a 16384 × 16384 RGBA8 frame.
inline constexpr std::uint64_t kMaxHandedBytes = std::uint64_t(16384) * 16384 * 4;

// An open descriptor, closed when dropped unless released.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A memory file holding exactly `bytes`, sealed against writing, growing and shrinking, so the
// receiver can map it without the writer changing it underneath. Fails with the system's reason.
Result<OwnedFd> seal_into_memory_file(std::span<const std::uint8_t> bytes, const char* name);

// A read-only view of a received memory file, unmapped when dropped.
class MappedFile {
 public:
  MappedFile(const void* data, std::size_t size) : data_(data), size_(size) {}
  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  const void* data_;
  std::size_t size_;
};

// Maps a received memory file and closes the descriptor whatever the outcome (it is handed over
// once). Refuses a file that is not sealed, whose size is not `expected_size`, or that is larger
// than kMaxHandedBytes.
Result<MappedFile> map_handed_file(OwnedFd fd, std::uint64_t expected_size);

}  // namespace qv::shell
