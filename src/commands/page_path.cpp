#include "commands/page_path.hpp"

#include <sys/stat.h>

namespace qv::commands {

// Nothing grants file roots to the page yet, so a page path must at least be absolute and,
// when it exists, a regular file: no relative lookups, folders, devices or FIFOs. A NUL would
// end the path where the C library reads it, so another file than the one named would open.
Result<std::string> page_file_path(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return path;
  if (path->empty() || path->front() != '/') return Err{"FILE_ACCESS_DENIED: the image path must be absolute"};
  if (path->find('\0') != std::string::npos) return Err{"FILE_ACCESS_DENIED: the path must not hold a NUL byte"};
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Err{"FILE_ACCESS_DENIED: the image path is not a regular file"};
  return path;
}

}  // namespace qv::commands
