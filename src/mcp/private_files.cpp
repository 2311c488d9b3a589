/*
 * Writes and reads files that belong to the current user alone, and prepares the folder that holds
 * them. A write goes to a uniquely named temporary file beside the target, is synced and closed,
 * and only then takes the target's name, so a reader opening the path finds either the old content
 * or the complete new one. A read opens first and then judges the opened descriptor, so the checks
 * and the bytes concern the same file. System failures come back as error texts built from errno.
 */
#include "mcp/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "utils/owned_fd.hpp"
#include "utils/random.hpp"

namespace qv::mcp {
namespace {

// errno must be passed in straight after the failing call, before another call can change it.
std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

Status<> write_private_file(const std::string& path, std::string_view bytes) {
  std::filesystem::path target(path);
  std::string name = target.filename().string();
  // A path ending in a slash has an empty filename and is refused here, before anything is
  // created.
  if (name.empty() || name == "." || name == "..") return Err{"automation discovery path must name a file"};
  // The temporary file must share the target's folder because rename cannot move a file across
  // file systems. A bare name means the current folder.
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The fresh uuid keeps two writers of one target from sharing a temporary file; for x.json the
  // name is .x.json.<uuid>.tmp.
  std::string temp = (folder / ("." + name + "." + uuid_v4() + ".tmp")).string();

  // For failures after the temporary file exists. The message argument, with its errno text, is
  // built before the body runs, so unlink cannot change the error reported.
  auto failed = [&](std::string text) -> Status<> {
    ::unlink(temp.c_str());
    return Err{std::move(text)};
  };
  OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Returns without unlinking: open failed, so this call has created no file to remove.
  if (fd.get() < 0) return Err{"failed to create automation discovery temp file: " + errno_text(errno)};
  int r;
  // The mode given to open is reduced by the process umask; fchmod sets exactly 0600 whatever the
  // umask is.
  do r = ::fchmod(fd.get(), 0600);
  while (r < 0 && errno == EINTR);
  if (r < 0) return failed("failed to secure automation discovery temp file: " + errno_text(errno));
  // write may take fewer bytes than asked, so the loop resumes at `at`: of 100 bytes, a first
  // write of 60 leaves 40 for the next. Empty input skips the loop and publishes an empty file.
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("failed to write automation discovery temp file: " + errno_text(errno));
    at += std::size_t(n);
  }
  // Synced before the rename, so that after a crash the new name does not stand for content that
  // never reached the disk.
  do r = ::fsync(fd.get());
  while (r < 0 && errno == EINTR);
  if (r < 0) return failed("failed to sync automation discovery temp file: " + errno_text(errno));
  // Closed by hand because close can report a late write error, which must stop the publication.
  // release gives up ownership first, so the descriptor is not closed a second time.
  if (::close(fd.release()) < 0) return failed("failed to publish automation discovery file: " + errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) < 0)
    return failed("failed to publish automation discovery file: " + errno_text(errno));
  return ok_unit;
}

Status<> ensure_private_directory(const std::string& folder) {
  std::error_code ec;
  // A folder that already exists is not an error here; it goes on to the link check and the mode
  // change below.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{ec.message()};
  struct stat st{};
  // lstat, unlike stat, reports a link as a link. It must come before chmod, which would follow
  // the link and change the mode of its target.
  if (::lstat(folder.c_str(), &st) < 0) return Err{errno_text(errno)};
  if (S_ISLNK(st.st_mode)) return Err{"MCP data directory cannot be a symlink"};
  // Also tightens a folder that existed with wider rights. Parents created above keep their
  // default mode.
  if (::chmod(folder.c_str(), 0700) < 0) return Err{errno_text(errno)};
  return ok_unit;
}

Result<std::string> read_private_file(const std::string& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait; with it the open
  // returns and the file type check below refuses the pipe.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Err{path + ": " + errno_text(errno)};
  struct stat st{};
  if (::fstat(fd.get(), &st) < 0) return Err{path + ": " + errno_text(errno)};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Err{path + ": not a regular file of this user"};
  // The limit is inclusive: a file of exactly `limit` bytes is read.
  if (std::size_t(st.st_size) > limit) return Err{path + ": file is too large"};
  std::string out(std::size_t(st.st_size), '\0');
  std::size_t at = 0;
  // Reads no more than the size seen by fstat, so a file that grows meanwhile cannot exceed the
  // limit.
  while (at < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{path + ": " + errno_text(errno)};
    // The file became shorter after fstat; the resize below drops the unread zero bytes.
    if (n == 0) break;
    at += std::size_t(n);
  }
  out.resize(at);
  return out;
}

}  // namespace qv::mcp
