/*
 * Turns folder patterns into roots and judges paths by their link-free form against those roots.
 * Opening a file builds on resolving its path, which builds on the scope test, and that test runs
 * again on the path the kernel reports for the open descriptor. Nothing is cached between calls:
 * each test resolves the folders anew, so a folder created or relinked later counts from the next
 * check on.
 */
#include "shell/path_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "utils/real_path.hpp"

namespace qv::shell {

namespace {

// realpath needs every component to exist, so a missing file gives nullopt, with the reason left
// in errno for system_error.
std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string system_error(std::string_view path) { return std::string(path) + ": " + std::strerror(errno); }

}  // namespace

Result<std::vector<ScopeRoot>> resolve_scope(std::span<const std::string> patterns, const FolderMap& folders) {
  std::vector<ScopeRoot> roots;
  for (const auto& pattern : patterns) {
    std::string_view name = pattern;
    if (!name.starts_with('$')) return Err{"scope pattern " + pattern + " does not start with a folder name"};
    name.remove_prefix(1);
    bool below = name.ends_with("/**");
    if (below) name.remove_suffix(3);
    if (name.empty() || name.find_first_of("/*") != std::string_view::npos)
      return Err{"scope pattern " + pattern + " is not of the form $NAME or $NAME/**"};
    auto it = folders.find(name);
    if (it == folders.end() || it->second.empty()) continue;
    if (it->second.front() != '/') return Err{"scope folder " + it->second + " is not absolute"};
    roots.push_back({it->second, !below, below});
  }
  return roots;
}

bool canonical_in_scope(std::string_view canonical, std::span<const ScopeRoot> roots) {
  for (const auto& root : roots) {
    auto folder = real_path(root.folder);
    if (!folder) continue;
    if (root.self && canonical == *folder) return true;
    if (root.below && lies_inside(canonical, *folder)) return true;
  }
  return false;
}

Result<std::string> resolve_in_scope(std::string_view path, std::span<const ScopeRoot> roots) {
  if (path.empty() || path.front() != '/') return Err{std::string(path) + " is not an absolute path"};
  auto resolved = real_path(std::string(path));
  if (!resolved) return Err{system_error(path)};
  if (!canonical_in_scope(*resolved, roots)) return Err{std::string(path) + " is outside the allowed scope"};
  return std::move(*resolved);
}

Result<int> open_file_in_scope(std::string_view path, std::span<const ScopeRoot> roots) {
  // The first check keeps files outside the scope from being opened at all (opening a device
  // can have effects); the second one checks what was really opened.
  auto resolved = resolve_in_scope(path, roots);
  if (!resolved.ok()) return Err{std::move(resolved).error()};
  // Non-blocking, so a FIFO cannot hang the open; regular files ignore the flag.
  int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Err{system_error(path)};
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer is about what was really opened. A
  // directory opens read-only without an error and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{std::string(path) + " is not a regular file"};
  }
  char opened[PATH_MAX];
  auto link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the view below is bounded by the length it returns.
  ssize_t n = ::readlink(link.c_str(), opened, sizeof opened - 1);
  if (n <= 0 || !canonical_in_scope(std::string_view(opened, std::size_t(n)), roots)) {
    ::close(fd);
    return Err{std::string(path) + " is outside the allowed scope"};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace qv::shell
