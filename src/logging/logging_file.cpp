/*
 * Appends log lines to one file per UTC day and limits how many such files the folder keeps.
 * Opening creates the object and its first file through open_for, which write_line calls again
 * once the clock reaches next_rollover_; each such call prunes the folder before it opens the
 * day's file. The object has no lock of its own, so calls to write_line must not overlap.
 */
#include "logging/logging_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace qv::log {

namespace {

constexpr std::string_view kPrefix = "quorvane", kSuffix = "log";

// Creation time where the file system records it, else modification time.
std::pair<std::int64_t, std::uint32_t> age_key(const struct statx& st) {
  const auto& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return {t.tv_sec, t.tv_nsec};
}

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // tm counts years from 1900 and months from 0. The date is in UTC, like the day boundary in
  // open_for, so name and rollover agree.
  return fmt::format("quorvane.{:04}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void prune_log_files(const std::string& folder, std::size_t max_files) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;  // no folder: the open that follows reports it
  // On success the stream owns dfd, which stays usable for statx and unlinkat until closedir
  // closes it.
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return;
  }
  struct Entry {
    std::pair<std::int64_t, std::uint32_t> age;
    std::string name;
  };
  std::vector<Entry> files;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    struct statx st {};
    if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &st) != 0) continue;
    // Links are not followed above, so a symbolic link fails this test and is neither counted nor
    // removed.
    if (!S_ISREG(st.stx_mode)) continue;
    files.push_back({age_key(st), std::string(name)});
  }
  if (max_files > 0 && files.size() >= max_files) {
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.age < b.age; });
    // Leaves one place for the file about to be opened: with a limit of 5 and 7 files, the 3
    // oldest go and 4 stay. A limit of 0 removes nothing.
    for (std::size_t i = 0; i + max_files - 1 < files.size(); ++i)
      if (::unlinkat(dfd, files[i].name.c_str(), 0) != 0)
        std::fprintf(stderr, "[logging] failed to remove old log file %s/%s: %s\n", folder.c_str(),
                     files[i].name.c_str(), std::strerror(errno));
  }
  ::closedir(dir);
}

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(std::string folder, Clock clock) {
  std::unique_ptr<DailyLogFile> file(new DailyLogFile(std::move(folder), std::move(clock)));
  if (auto opened = file->open_for(file->clock_()); !opened.ok()) return Err{opened.error()};
  return file;
}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status<> DailyLogFile::open_for(std::chrono::system_clock::time_point now) {
  prune_log_files(folder_);
  std::string path = folder_ + "/" + log_file_name(now);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err{fmt::format("failed to open log file {}: {}", path, std::strerror(errno))};
  // The old descriptor is closed only once the new one is open, so a failed change leaves the
  // object writing as before.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = std::move(path);
  next_rollover_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
  return ok_unit;
}

void DailyLogFile::write_line(std::string_view line) {
  auto now = clock_();
  if (now >= next_rollover_) {
    // On failure the old day's file stays in use and the change is tried again a minute later.
    if (auto opened = open_for(now); !opened.ok()) {
      std::fprintf(stderr, "[logging] %s\n", opened.error().c_str());
      next_rollover_ = now + std::chrono::minutes(1);
    }
  }
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!failing_) std::fprintf(stderr, "[logging] failed to write to %s: %s\n", path_.c_str(), std::strerror(errno));
      failing_ = true;
      return;
    }
    // A write may take only part of the line; the loop goes on with the rest.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  // Reached only when the whole line is written, so a run of failures is reported once.
  failing_ = false;
}

}  // namespace qv::log
