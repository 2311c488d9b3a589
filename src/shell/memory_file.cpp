/*
 * Moves a block of bytes between processes through a sealed memory file. The sending side sizes
 * the file, lets a callback fill its mapping, unmaps it and seals it. The receiving side checks
 * seals and size in HandedFile::open, then copies the content out with read_into. Failures come
 * back as error results, and the descriptor is owned throughout, so early returns close it.
 */
#include "shell/memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::shell {

namespace {

// Both sides use this one set: the sender adds it and the receiver requires it. F_SEAL_SEAL fixes
// the set itself, so no further seals can be added.
constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

Err<std::string> system_error(const char* what) { return Err{std::string(what) + ": " + std::strerror(errno)}; }

}  // namespace

Result<OwnedFd> seal_into_memory_file(std::size_t size, const char* name,
                                      const std::function<Status<>(std::span<std::uint8_t>)>& write) {
  if (size > kMaxHandedBytes) return Err{"the memory file would be larger than the hand-off allows"};
  OwnedFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return system_error("cannot create a memory file");
  if (::ftruncate(fd.get(), off_t(size)) != 0) return system_error("cannot size the memory file");
  std::uint8_t* data = nullptr;
  // mmap refuses a length of zero, so for an empty file `write` gets an empty span with a null
  // pointer, and the file is still sealed.
  if (size > 0) {
    // Populated up front: one fault-in for the whole file rather than one fault a page.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return system_error("cannot map the memory file");
    data = static_cast<std::uint8_t*>(mapped);
  }
  auto written = write({data, size});
  // Unmapped before sealing: the write seal refuses a file with a writable mapping left.
  if (data) ::munmap(data, size);
  if (!written.ok()) return Err{written.error()};
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return system_error("cannot seal the memory file");
  return fd;
}

Result<HandedFile> HandedFile::open(OwnedFd fd, std::uint64_t expected_size) {
  OwnedFd file = std::move(fd);
  if (file.get() < 0) return Err{"no memory file was handed over"};
  if (expected_size > kMaxHandedBytes) return Err{"the handed memory file is larger than the hand-off allows"};
  int seals = ::fcntl(file.get(), F_GET_SEALS);
  // Checked before the size: with shrinking and growing sealed off, the size read next can no
  // longer change. Extra seals are accepted, missing ones are not.
  if (seals < 0 || (seals & kSeals) != kSeals) return Err{"the handed memory file is not sealed"};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return system_error("cannot read the handed memory file's size");
  if (std::uint64_t(st.st_size) != expected_size)
    return Err{"the handed memory file holds " + std::to_string(st.st_size) + " bytes, not the announced " +
               std::to_string(expected_size)};
  return HandedFile(std::move(file), expected_size);
}

Status<> HandedFile::read_into(std::span<std::uint8_t> into) const {
  if (into.size() != size_) return Err{"the buffer for the handed memory file is not its size"};
  // pread may return fewer bytes than asked, so `at` advances until the buffer is full. A result
  // of 0 before that has to be an error, or the loop would never end.
  for (std::size_t at = 0; at < into.size();) {
    ssize_t n = ::pread(fd_.get(), into.data() + at, into.size() - at, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("cannot read the handed memory file");
    if (n == 0) return Err{"the handed memory file ended early"};
    at += std::size_t(n);
  }
  return ok_unit;
}

}  // namespace qv::shell
