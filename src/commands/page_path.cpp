#include "commands/page_path.hpp"

#include <sys/stat.h>

#include "state/file_grants.hpp"
#include "state/registry.hpp"

namespace qv::commands {

// No relative lookups, folders, devices or FIFOs. A NUL would end the path where the C library
// reads it, so another file than the one named would open.
namespace {

Status<> check_access(const CommandCall& call, const std::string& path, bool regular_only) {
  if (path.empty() || path.front() != '/') return Err{"FILE_ACCESS_DENIED: the path must be absolute"};
  if (path.find('\0') != std::string::npos) return Err{"FILE_ACCESS_DENIED: the path must not hold a NUL byte"};
  struct stat st {};
  if (regular_only && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Err{"FILE_ACCESS_DENIED: the path is not a regular file"};
  auto* grants = call.app.state().find<FileGrants>();
  if (!grants || !grants->covers(path)) return Err{"FILE_ACCESS_DENIED: " + path + " was not chosen by the user"};
  return ok_unit;
}

}  // namespace

Status<> check_page_file_path(const CommandCall& call, const std::string& path) {
  return check_access(call, path, true);
}

Result<std::string> page_file_path_to_read(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return path;
  if (auto checked = check_access(call, *path, false); !checked.ok()) return Err{std::move(checked).error()};
  return path;
}

Result<std::string> page_file_path(const CommandCall& call, std::string_view key) {
  auto path = arg<std::string>(call, key);
  if (!path.ok()) return path;
  if (auto checked = check_page_file_path(call, *path); !checked.ok()) return Err{std::move(checked).error()};
  return path;
}

}  // namespace qv::commands
