// Paths as the kernel walks them: every symbolic link resolved before "." and ".." fold, and
// opened exactly as resolved, so that a link put in the way afterwards cannot redirect the open.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/owned_fd.hpp"
#include "utils/result.hpp"

namespace qv {

// The absolute path with every link resolved, then "." and "..". A missing last name resolves
// through its folder and stays as written (a save's new file); any other missing part, or a
// last name of "." or "..", fails with ENOENT. The error is the errno.
Result<std::string, int> real_path_of(std::string_view path);

// Opens a path that holds no link (as real_path_of gives it), O_CLOEXEC added: with openat2's
// RESOLVE_NO_SYMLINKS where the kernel has it, else with O_NOFOLLOW and the opened file's own
// name compared with the path. A link met on the way fails with ELOOP.
Result<OwnedFd, int> open_real_path(const std::string& real, int flags, mode_t mode = 0);

// Whether a real path lies below a real folder (not the folder itself).
bool lies_inside(std::string_view path, std::string_view folder);

// The name under which programs and libraries that want a path reach this open file.
std::string descriptor_path(int fd);

// Renames `from` onto `to`, both names in the folder: never over an existing entry when
// `exclusive`. Returns 0 or the errno.
int rename_in_folder(int folder_fd, const std::string& from, const std::string& to, bool exclusive);

// A file to write, judged by its real path: its folder held open (O_PATH), so that the new
// file is created and renamed into place in that folder whatever happens to the names above.
struct WriteTarget {
  std::string path;  // real: folder + "/" + name
  std::string folder;
  std::string name;
  OwnedFd folder_fd;
  // A write that may only create: the new file must not exist when it takes its place (a
  // one-time grant for automation, whose files are always new).
  bool exclusive = false;

  // The real path's folder opened; fails with the errno.
  static Result<WriteTarget, int> open(const std::string& real);
};

}  // namespace qv
