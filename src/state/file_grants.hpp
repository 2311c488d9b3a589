// The files and folders the user gave the editor: picked in a dialog, opened from the system,
// or written by the editor itself for the page (temporary media). Commands that take a path
// from the page read or write it only when a grant covers it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/guarded.hpp"

namespace qv {

class FileGrants {
 public:
  // A file grant covers that one path (which may not exist yet: a save target); a folder
  // grant covers everything below it. Relative paths are taken against the working folder.
  void grant_file(std::string_view path);
  void grant_folder(std::string_view path);
  // Whether a grant covers the path, both taken with symbolic links resolved so that neither
  // ".." nor a link leads from a granted place to another.
  bool covers(std::string_view path);

 private:
  struct Grant {
    std::string path;  // resolved
    bool folder = false;
  };
  Guarded<std::vector<Grant>> grants_{"FileGrants poisoned"};
};

// The path with links resolved as far as it exists: an existing path entirely, a missing one
// through its folder (its last name kept as written). Empty when neither resolves.
std::string resolved_grant_path(std::string_view path);

}  // namespace qv
