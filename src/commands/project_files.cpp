/*
 * Reads and writes whole files, hands out private temporary paths, and cleans up after loads and
 * saves. Media paths are built inside one session folder that is checked again on each request.
 * Save files carry the process id in their name, which lets a later sweep tell abandoned files
 * from those of a running process. Failures come back as the system's reason, taken from errno
 * before any clean-up call can change it.
 */
#include "commands/project_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/project_archive.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

// Call it straight after the failing call; any system call in between may overwrite errno.
std::string errno_reason() { return std::strerror(errno); }

namespace {

// Ours, a real folder (not a link), private.
bool is_private_folder(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link fails the folder test. The mask 077 demands
  // that group and others have no permission bits: 0700 passes, 0750 does not.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<Bytes> read_whole_file(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{errno_reason()};
  Bytes data;
  // The reported size only sizes the buffer; the loop reads until end of file or the limit, so a
  // file that grows or shrinks is still read as it is.
  data.reserve(std::size_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), limit)));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    // Bytes still allowed. With a limit of 100000 the first read asks for 65536 and, if that is
    // filled, the next for 34464. Reaching the limit ends the read without an error.
    std::uint64_t room = limit - std::min<std::uint64_t>(limit, data.size());
    if (room == 0) break;
    const ssize_t n = ::read(fd, chunk, std::min<std::uint64_t>(sizeof chunk, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{errno_reason()};
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

Result<std::string> project_temp_folder() {
  static std::mutex mutex;
  static std::string root, folder;
  // Covers both the check and the creation, so two threads asking at once get the same folder.
  std::lock_guard lock(mutex);
  if (!folder.empty() && root == temp_root() && is_private_folder(folder)) return folder;
  root = temp_root();
  std::string pattern = root + "/quorvane-session-XXXXXX";
  // mkdtemp replaces the X characters in place, so afterwards pattern holds the real path.
  if (!::mkdtemp(pattern.data())) return Err{"Failed to create temp folder: " + errno_reason()};
  if (!is_private_folder(pattern)) return Err{std::string("Failed to create temp folder: it is not private")};
  folder = pattern;
  return folder;
}

Result<std::string> embedded_media_temp_path(std::string_view name) {
  auto folder = project_temp_folder();
  if (!folder.ok()) return folder;
  // Only the extension of the given name survives; the random UUID keeps two files of the same
  // name apart.
  std::string path =
      *folder + "/quorvane-temp-" + uuid_v4() + "." + media_extension(archive_safe_file_name(name, "embedded-media"));
  if (auto ok = ensure_direct_child_path(*folder, path, "embedded media temp path"); !ok.ok()) return Err{ok.error()};
  return path;
}

Status<> write_new_file(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err{errno_reason()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from the count already done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close and unlink can change errno.
      std::string why = errno_reason();
      ::close(fd);
      ::unlink(path.c_str());
      return Err{why};
    }
    done += std::size_t(n);
  }
  // Some file systems report a failed write only on close, so that too counts as failure and
  // removes the file.
  if (::close(fd) != 0) {
    std::string why = errno_reason();
    ::unlink(path.c_str());
    return Err{why};
  }
  return ok_unit;
}

namespace {

constexpr std::string_view kSavePrefix = ".quorvane-save-", kSaveSuffix = ".tmp";
constexpr std::time_t kStaleSaveSecs = 3600;

// The process id in a save temporary file's name, when the name is one: the prefix, digits,
// "-", a UUID of 36 characters, the suffix.
std::optional<pid_t> save_file_owner(std::string_view name) {
  if (!name.starts_with(kSavePrefix) || !name.ends_with(kSaveSuffix)) return std::nullopt;
  name.remove_prefix(kSavePrefix.size());
  name.remove_suffix(kSaveSuffix.size());
  const std::size_t dash = name.find('-');
  // For "1234-" plus a UUID, dash is 4 and 41 - 4 - 1 gives the required 36. At most nine digits
  // are accepted, so the number stays below the 32-bit limit of 2147483647.
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 36 || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1))
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for existence. Only ESRCH means the process is gone;
// EPERM means it exists under another user.
bool process_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string save_temp_name() {
  return std::string(kSavePrefix) + std::to_string(::getpid()) + "-" + uuid_v4() + std::string(kSaveSuffix);
}

std::size_t remove_stale_save_files(int folder_fd) {
  // Opening "." gives a separate directory stream position, and the caller's descriptor stays open
  // and unmoved. closedir below closes this one.
  const int listed = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = save_file_owner(entry->d_name);
    if (!owner) continue;
    struct stat st {};
    // The age and the owner process must both allow removal: a file whose process id is in use is
    // kept however old it is.
    if (::fstatat(listed, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || now - st.st_mtime < kStaleSaveSecs || !process_gone(*owner))
      continue;
    // A failed removal is simply not counted; the sweep goes on with the next entry.
    if (::unlinkat(listed, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

TempFiles::~TempFiles() {
  if (keep_) return;
  // Results are ignored because a listed file may never have been created or may already be
  // removed.
  for (const auto& p : paths_) ::unlink(p.c_str());
}

}  // namespace qv::commands
