/*
 * Keeps one process-wide set of exported files under their canonical paths. Queries are
 * canonicalised too, so a link or relative spelling of a registered file still matches.
 */
#include "state/export_reveal.hpp"

#include <filesystem>
#include <set>

#include "logging/logging.hpp"
#include "utils/guarded.hpp"

namespace qv {

namespace {

Guarded<std::set<std::string>>& scope() {
  static Guarded<std::set<std::string>> s{"export reveal scope poisoned"};
  return s;
}

}  // namespace

void register_export_for_reveal(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) {
    log::warn("quorvane::export", "exported file cannot be registered for reveal", {{"path", path}});
    return;
  }
  auto lock = scope().lock();
  if (!lock.ok()) {
    log::warn("quorvane::export", lock.error(), {{"path", path}});
    return;
  }
  (*lock)->insert(canonical.string());
}

bool export_reveal_scope_contains(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  auto lock = scope().lock();
  // Only a path that still resolves can match: a file deleted since its export answers false, as
  // does a lock that failed.
  return !ec && lock.ok() && (*lock)->contains(canonical.string());
}

}  // namespace qv
