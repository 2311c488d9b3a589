/*
 * Keeps a mutex-guarded list of granted paths and tests others against it. Both sides go through
 * realpath first, so a path that is relative or does not exist is neither recorded nor granted.
 */
#include "utils/file_grants.hpp"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

namespace {

struct Grant {
  std::string path;
  bool folder;
};

std::mutex& grants_lock() {
  static std::mutex m;
  return m;
}
std::vector<Grant>& grants() {
  static std::vector<Grant> g;
  return g;
}

std::optional<std::string> resolved(std::string_view path) {
  // A NUL would cut the name short at c_str.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  char buffer[PATH_MAX];
  const std::string p(path);
  if (!::realpath(p.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

void grant_file_path(std::string_view path, bool folder) {
  auto r = resolved(path);
  if (!r) return;
  std::lock_guard lock(grants_lock());
  grants().push_back({std::move(*r), folder});
}

bool file_path_granted(std::string_view path) {
  auto r = resolved(path);
  if (!r) return false;
  std::lock_guard lock(grants_lock());
  for (const Grant& g : grants()) {
    if (*r == g.path) return true;
    // The slash test keeps a grant of "/a/b" from covering "/a/bc"; "/" already ends in its slash,
    // so it needs no such test.
    if (g.folder && r->size() > g.path.size() && r->compare(0, g.path.size(), g.path) == 0 &&
        ((*r)[g.path.size()] == '/' || g.path == "/"))
      return true;
  }
  return false;
}

void clear_file_grants() {
  std::lock_guard lock(grants_lock());
  grants().clear();
}

}  // namespace qv
