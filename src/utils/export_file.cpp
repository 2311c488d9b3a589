/*
 * Builds an export beside its destination and swaps it in with one rename. create opens a new file
 * through a duplicate of the target's folder descriptor, the caller writes through write_all or
 * the raw descriptor, and commit copies the mode, flushes, closes and renames. The committed flag
 * decides whether the destructor deletes the temporary name, so a failed step ends with it
 * removed.
 */
#include "utils/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "utils/random.hpp"

namespace qv {

namespace {

std::string system_error(int code = errno) { return std::strerror(code); }

// Six base-62 digits of one random number, lowest first: 63 gives "bbaaaa".
std::string random_name_part() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = random_u64();
  std::string out;
  for (int i = 0; i < 6; ++i, bits /= 62) out += kChars[bits % 62];
  return out;
}

}  // namespace

Result<ExportTempFile> ExportTempFile::create(const WriteTarget& destination, std::string_view suffix) {
  OwnedFd folder(::fcntl(destination.folder_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return Err{system_error()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".quorvane-export-" + random_name_part() + std::string(suffix);
    // O_EXCL makes a taken name fail with EEXIST, the one error another name can cure.
    OwnedFd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() >= 0) {
      std::string path = (destination.folder == "/" ? "" : destination.folder) + "/" + name;
      return ExportTempFile(std::move(folder), destination.name, std::move(name), std::move(path), std::move(fd),
                            destination.exclusive);
    }
    if (errno != EEXIST) return Err{system_error()};
  }
  return Err{system_error(EEXIST)};
}

// The moved-from object counts as committed, so its destructor leaves the file to the new owner.
ExportTempFile::ExportTempFile(ExportTempFile&& o) noexcept
    : folder_(std::move(o.folder_)),
      destination_(std::move(o.destination_)),
      name_(std::move(o.name_)),
      path_(std::move(o.path_)),
      fd_(std::move(o.fd_)),
      exclusive_(o.exclusive_),
      committed_(std::exchange(o.committed_, true)) {}

ExportTempFile::~ExportTempFile() {
  if (!committed_ && folder_.get() >= 0) ::unlinkat(folder_.get(), name_.c_str(), 0);
}

Status<> ExportTempFile::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err{system_error(n < 0 ? errno : EIO)};
    data += n;
    size -= std::size_t(n);
  }
  return ok_unit;
}

Status<> ExportTempFile::commit(std::string_view what) {
  const std::string w(what);
  struct stat st;
  // A link here is judged as itself, so its target's mode is not copied; ENOENT leaves the mode
  // the file was created with.
  if (::fstatat(folder_.get(), destination_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) {
      int rc;
      do {
        rc = ::fchmod(fd_.get(), st.st_mode & 0777);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) return Err{"Failed to set " + w + " permissions: " + system_error()};
    }
  } else if (errno != ENOENT) {
    return Err{"Failed to read " + w + " permissions: " + system_error()};
  }
  int rc;
  do {
    // Flushed before the rename, so the destination's name does not come to stand for data the
    // device never got.
    rc = ::fsync(fd_.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err{"Failed to finish " + w + " temporary file: " + system_error()};
  fd_ = OwnedFd();
  if (const int error = rename_in_folder(folder_.get(), name_, destination_, exclusive_); error != 0)
    return Err{"Failed to replace " + w + " file: " + system_error(error)};
  committed_ = true;
  return ok_unit;
}

}  // namespace qv
