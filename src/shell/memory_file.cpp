#include "shell/memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::shell {

namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

Err<std::string> system_error(const char* what) { return Err{std::string(what) + ": " + std::strerror(errno)}; }

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

MappedFile::~MappedFile() {
  if (data_ && size_ > 0) ::munmap(const_cast<void*>(data_), size_);
}

Result<OwnedFd> seal_into_memory_file(std::span<const std::uint8_t> bytes, const char* name) {
  if (bytes.size() > kMaxHandedBytes) return Err{"the memory file would be larger than the hand-off allows"};
  OwnedFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return system_error("cannot create a memory file");
  if (::ftruncate(fd.get(), off_t(bytes.size())) != 0) return system_error("cannot size the memory file");
  // Written, not mapped: the write seal refuses a file with a writable mapping left.
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::pwrite(fd.get(), bytes.data() + at, bytes.size() - at, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return system_error("cannot write the memory file");
    at += std::size_t(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return system_error("cannot seal the memory file");
  return fd;
}

Result<MappedFile> map_handed_file(OwnedFd fd, std::uint64_t expected_size) {
  const OwnedFd file = std::move(fd);
  if (file.get() < 0) return Err{"no memory file was handed over"};
  if (expected_size > kMaxHandedBytes) return Err{"the handed memory file is larger than the hand-off allows"};
  int seals = ::fcntl(file.get(), F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return Err{"the handed memory file is not sealed"};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return system_error("cannot read the handed memory file's size");
  if (std::uint64_t(st.st_size) != expected_size)
    return Err{"the handed memory file holds " + std::to_string(st.st_size) + " bytes, not the announced " +
               std::to_string(expected_size)};
  if (expected_size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, std::size_t(expected_size), PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) return system_error("cannot map the handed memory file");
  return MappedFile(data, std::size_t(expected_size));
}

}  // namespace qv::shell
