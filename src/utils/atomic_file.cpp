/*
 * Replaces a file's content in one step: the bytes go to a uniquely named temporary beside the
 * target, are synced, and a rename swaps it in. Syncing comes before the rename so that the new
 * name cannot end up on data that never reached the disk. Once the temporary exists, any failure
 * leads to one cleanup that unlinks it and returns the first error.
 */
#include "utils/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qv {

namespace {

// Reads errno, so it must run before another call can change it; the write error is therefore
// built before close.
std::string failure(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

Status<> write_file_atomically(const std::string& path, std::string_view bytes) {
  std::filesystem::path target(path);
  auto folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return Err{"cannot write " + path + ": not a file path"};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{"cannot create " + folder.string() + ": " + ec.message()};

  // For "/a/b.txt" the template is "/a/.b.txt.XXXXXX"; mkostemp overwrites the X's in place, so
  // temp then holds the real name. Sharing the folder keeps the rename within one file system.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Err{failure("cannot create a temporary file for", path)};
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  std::string error = written ? std::string() : failure("cannot write", temp);
  if (::close(fd) != 0 && written) {
    written = false;
    error = failure("cannot write", temp);
  }
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    error = failure("cannot replace", path);
  }
  if (!written) {
    ::unlink(temp.c_str());
    return Err{error};
  }
  // The rename itself reaches the disk only with the folder's entry.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_unit;
}

}  // namespace qv
