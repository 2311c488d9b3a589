/*
 * Resolves a path to its link-free form and opens exactly that path, refusing links met on the
 * way. A caller resolves first, then hands the result to the open functions, which expect a path
 * already resolved. A write target splits such a path and holds its folder open, so that a later
 * rename can work from the descriptor instead of the folder's name. Failures travel as errno
 * values, and one process-wide flag remembers that openat2 cannot be used.
 */
#include "utils/real_path.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace qv {

namespace {

Result<std::string, int> resolved_whole(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return Err{errno};
  return std::string(real.get());
}

std::string joined(const std::string& folder, std::string_view name) {
  return (folder == "/" ? folder : folder + "/") + std::string(name);
}

// Kernels before 5.6 have no openat2; some sandboxes refuse it.
std::atomic<bool> openat2_missing{false};

}  // namespace

Result<std::string, int> real_path_of(std::string_view path) {
  // A NUL inside the text would end the C string early, and a different, shorter path would be
  // resolved.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return Err{EINVAL};
  const std::string text(path);
  auto whole = resolved_whole(text);
  if (whole.ok() || whole.error() != ENOENT) return whole;
  const std::size_t slash = text.rfind('/');
  const std::string_view name = std::string_view(text).substr(slash + 1);
  // A trailing slash leaves an empty name: "/a/new/" fails when "new" is missing.
  if (name.empty() || name == "." || name == "..") return Err{ENOENT};
  // "a/link/../new" has its folder resolved as the kernel would: the link first, then "..".
  auto folder = resolved_whole(slash == 0 ? "/" : text.substr(0, slash));
  if (!folder.ok()) return Err{folder.error()};
  return joined(*folder, name);
}

Result<OwnedFd, int> open_real_path(const std::string& real, int flags, mode_t mode) {
  const bool creates = (flags & O_CREAT) != 0;
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    // openat2 answers EINVAL to a mode without a creating flag, where open would ignore it.
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how);
    if (fd >= 0) return OwnedFd(int(fd));
    if (errno != ENOSYS && errno != EPERM) return Err{errno};
    // Relaxed order is enough: the flag guards no other data, and a thread that misses it merely
    // tries openat2 once more.
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  OwnedFd fd(::open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return Err{errno};
  // O_NOFOLLOW guards the last name only: what was opened must be what was named.
  char opened[PATH_MAX];
  // readlink adds no terminating NUL, so the name is compared by the length returned.
  const ssize_t n = ::readlink(descriptor_path(fd.get()).c_str(), opened, sizeof opened);
  if (n <= 0 || std::string_view(opened, std::size_t(n)) != real) return Err{ELOOP};
  return fd;
}

bool lies_inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  // The slash check keeps siblings out: "/a/bc" starts with "/a/b", but its character at index 4
  // is 'c'.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Result<WriteTarget, int> WriteTarget::open(const std::string& real) {
  const std::size_t slash = real.rfind('/');
  if (slash == std::string::npos) return Err{EINVAL};
  WriteTarget t;
  t.path = real;
  t.folder = slash == 0 ? "/" : real.substr(0, slash);
  t.name = real.substr(slash + 1);
  if (t.name.empty() || t.name == "." || t.name == "..") return Err{ENOENT};
  auto folder = open_real_path(t.folder, O_PATH | O_DIRECTORY);
  if (!folder.ok()) return Err{folder.error()};
  t.folder_fd = std::move(*folder);
  return t;
}

int rename_in_folder(int folder_fd, const std::string& from, const std::string& to, bool exclusive) {
  // RENAME_NOREPLACE lets the kernel test and rename in one step, so no file can appear in
  // between; an existing one gives EEXIST.
  const int rc = exclusive ? ::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE)
                           : ::renameat(folder_fd, from.c_str(), folder_fd, to.c_str());
  return rc == 0 ? 0 : errno;
}

}  // namespace qv
