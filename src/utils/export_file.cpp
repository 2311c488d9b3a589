#include "utils/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "utils/random.hpp"

namespace qv {

namespace {

std::string system_error(int code = errno) { return std::strerror(code); }

std::string random_name_part() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = random_u64();
  std::string out;
  for (int i = 0; i < 6; ++i, bits /= 62) out += kChars[bits % 62];
  return out;
}

}  // namespace

Result<ExportTempFile> ExportTempFile::create(const std::string& destination, std::string_view suffix) {
  std::filesystem::path folder = std::filesystem::path(destination).parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = (folder / (".quorvane-export-" + random_name_part() + std::string(suffix))).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return ExportTempFile(destination, std::move(path), fd);
    if (errno != EEXIST) return Err{system_error()};
  }
  return Err{system_error(EEXIST)};
}

ExportTempFile::ExportTempFile(ExportTempFile&& o) noexcept
    : destination_(std::move(o.destination_)),
      path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      committed_(std::exchange(o.committed_, true)) {}

ExportTempFile::~ExportTempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

Status<> ExportTempFile::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err{system_error(n < 0 ? errno : EIO)};
    data += n;
    size -= std::size_t(n);
  }
  return ok_unit;
}

void ExportTempFile::release_descriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status<> ExportTempFile::commit(std::string_view what) {
  const std::string w(what);
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return Err{"Failed to finish " + w + " temporary file: " + system_error()};
  struct stat st;
  if (::lstat(destination_.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      int rc;
      do {
        rc = ::fchmod(fd_, st.st_mode & 0777);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) return Err{"Failed to set " + w + " permissions: " + system_error()};
    }
  } else if (errno != ENOENT) {
    return Err{"Failed to read " + w + " permissions: " + system_error()};
  }
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err{"Failed to finish " + w + " temporary file: " + system_error()};
  ::close(std::exchange(fd_, -1));
  if (::rename(path_.c_str(), destination_.c_str()) != 0)
    return Err{"Failed to replace " + w + " file: " + system_error()};
  committed_ = true;
  return ok_unit;
}

}  // namespace qv
