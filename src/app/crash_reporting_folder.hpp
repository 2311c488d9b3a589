// The private folder where reports wait to be sent: mode 0700, ours, never a symbolic link;
// each report is one file, mode 0600, that appears whole (written under a temporary name,
// then renamed).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv {

// $XDG_CACHE_HOME/software.trovanel.quorvane/crash-reports (default ~/.cache/…).
Result<std::string> crash_report_folder();

class ReportFolder {
 public:
  // Creates the folder (and missing parents, 0700) or opens it. Refuses a symbolic link and
  // a folder of another user; one that others may enter is made private again.
  static Result<ReportFolder> open(const std::string& path);

  ReportFolder(ReportFolder&& other) noexcept;
  ReportFolder& operator=(ReportFolder&&) = delete;
  ~ReportFolder();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  Status<> write_report(std::string_view envelope) const;
  // Names of the waiting reports, oldest first.
  std::vector<std::string> pending() const;
  // A report's bytes; nothing when it is not a regular file of ours or exceeds `max_bytes`.
  std::optional<std::string> read_report(const std::string& name, std::size_t max_bytes) const;
  void remove(const std::string& name) const;
  // Temporary files older than `age_seconds`, left by a process that ended mid-write.
  void remove_stale_temporaries(long age_seconds) const;

 private:
  ReportFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

inline constexpr std::string_view kReportSuffix = ".envelope";

}  // namespace qv
