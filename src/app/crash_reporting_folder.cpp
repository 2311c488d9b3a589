/*
 * Keeps reports as files in a private folder, reached through one open descriptor that
 * ReportFolder owns. A report is written under a hidden temporary name and renamed when complete,
 * so listing, which skips hidden names, shows finished reports only. Names begin with the time,
 * which lets the sorted list run from old to new. Temporaries left by an interrupted write are
 * cleared separately, by age.
 */
#include "app/crash_reporting_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "app/crash_reporting_consent.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {

namespace {

std::string system_error(int error) { return std::strerror(error); }

// Each missing folder of the path is made private, as the base-directory rules ask.
Status<> make_folders(const std::string& path) {
  // Stops at each slash after the first character and at the end: `/a/b` makes `/a`, then `/a/b`.
  // A folder that already exists is accepted and keeps its mode.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Err{fmt::format("cannot create {}: {}", part, system_error(errno))};
  }
  return ok_unit;
}

bool is_report_name(std::string_view name) { return !name.starts_with('.') && name.ends_with(kReportSuffix); }

// Calls `f` with the name of each entry of the open folder.
template <class F>
void each_entry(int folder_fd, F&& f) {
  // Opens the folder anew instead of duplicating the descriptor, which would share its read
  // position and make a second listing start where the first ended. It also leaves `folder_fd`
  // open, since closedir closes the descriptor it was given.
  int dup = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return;
  }
  while (const dirent* e = ::readdir(dir)) f(e->d_name);
  ::closedir(dir);
}

}  // namespace

Result<std::string> crash_report_folder() {
  auto cache = app_cache_dir(kAppIdentifier);
  if (!cache.ok()) return cache;
  return *cache + "/crash-reports";
}

Result<ReportFolder> ReportFolder::open(const std::string& path) {
  if (auto made = make_folders(path); !made.ok()) return Err{made.error()};
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, so reports do not land in a
  // folder chosen by a link.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Err{fmt::format("{} is not a folder of its own", path)};
    return Err{fmt::format("cannot open {}: {}", path, system_error(errno))};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Err{fmt::format("{} belongs to another user", path)};
  }
  // Any right for group or others is taken away: 0755 & 077 is 055, so the folder is set to 0700.
  // A folder already at 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    // Saved first, because close may change errno.
    int error = errno;
    ::close(fd);
    return Err{fmt::format("cannot make {} private: {}", path, system_error(error))};
  }
  return ReportFolder(fd, path);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
ReportFolder::ReportFolder(ReportFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ReportFolder::~ReportFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Status<> ReportFolder::write_report(std::string_view envelope) const {
  static std::atomic<unsigned> sequence{0};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // The zero-padded milliseconds make text order follow time. The process id and the counter keep
  // names apart when several reports fall in the same millisecond.
  std::string name = fmt::format("{:013}-{}-{}{}", ms, ::getpid(), sequence.fetch_add(1), kReportSuffix);
  std::string temporary = "." + name + ".tmp";
  // O_EXCL fails on an existing file instead of writing into it, and 0600 keeps the report
  // readable by its owner only.
  int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err{fmt::format("cannot write a report in {}: {}", path_, system_error(errno))};
  std::string_view rest = envelope;
  int error = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as an I/O error; otherwise the loop could run forever.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename, or a power loss could leave a finished name on
  // an incomplete report.
  if (!error && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (!error && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) error = errno;
  if (error) {
    ::unlinkat(fd_, temporary.c_str(), 0);
    return Err{fmt::format("cannot write a report in {}: {}", path_, system_error(error))};
  }
  return ok_unit;
}

std::vector<std::string> ReportFolder::pending() const {
  std::vector<std::string> names;
  each_entry(fd_, [&](const char* name) {
    if (is_report_name(name)) names.emplace_back(name);
  });
  // Oldest first, down to the millisecond. Within one millisecond the order is that of text, so
  // for the same process counter 10 comes before 9.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReportFolder::read_report(const std::string& name, std::size_t max_bytes) const {
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  // Checked on the open descriptor, so the file examined is the file read, and the size limit
  // holds before the buffer is allocated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      static_cast<std::size_t>(st.st_size) <= max_bytes) {
    std::string buffer(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t used = 0;
    while (used < buffer.size()) {
      ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    // A file that shrank while being read gives nothing rather than a partial report. An empty
    // file gives an empty string, which is not the same as no answer.
    if (used == buffer.size()) bytes = std::move(buffer);
  }
  ::close(fd);
  return bytes;
}

void ReportFolder::remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

void ReportFolder::remove_stale_temporaries(long age_seconds) const {
  const std::time_t now = std::time(nullptr);
  each_entry(fd_, [&](const char* name) {
    std::string_view n = name;
    struct stat st {};
    // A young temporary may still be in the middle of a write, so only older ones go: with a limit
    // of 60, one aged 60 seconds stays and one aged 61 is removed.
    if (n.starts_with('.') && n.ends_with(".tmp") && ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && now - st.st_mtime > age_seconds)
      ::unlinkat(fd_, name, 0);
  });
}

}  // namespace qv
