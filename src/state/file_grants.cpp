#include "state/file_grants.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace qv {

namespace {

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::string resolved_grant_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal();
  if (ec) return {};
  if (auto whole = real_path(p.string()); !whole.empty()) return whole;
  if (!p.has_filename()) return {};
  auto folder = real_path(p.parent_path().string());
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / p.filename()).string();
}

void FileGrants::grant_file(std::string_view path) {
  if (auto p = resolved_grant_path(path); !p.empty()) grants_.lock_ignoring_poison()->push_back({std::move(p), false});
}

void FileGrants::grant_folder(std::string_view path) {
  if (auto p = resolved_grant_path(path); !p.empty()) grants_.lock_ignoring_poison()->push_back({std::move(p), true});
}

bool FileGrants::covers(std::string_view path) {
  auto p = resolved_grant_path(path);
  if (p.empty()) return false;
  auto grants = grants_.lock_ignoring_poison();
  for (const auto& g : *grants) {
    if (p == g.path) return true;
    if (!g.folder) continue;
    if (g.path == "/" || (p.size() > g.path.size() && p.starts_with(g.path) && p[g.path.size()] == '/')) return true;
  }
  return false;
}

}  // namespace qv
