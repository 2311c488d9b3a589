/*
 * Looks for a helper program in fixed places around the running executable, then on PATH, and
 * makes the one empty outcome an error for callers that need the program.
 */
#include "animation/sidecar.hpp"

#include <unistd.h>

#include <filesystem>

#include "logging/logging.hpp"
#include "utils/process.hpp"

namespace qv {

std::optional<std::string> resolve_bundled_sidecar(const std::string& program) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto exe_dir = exe.parent_path();
  std::filesystem::path candidates[] = {exe_dir / ".." / "lib" / "quorvane" / program, exe_dir / program,
                                        exe_dir.parent_path() / program};
  // X_OK also holds for a directory that can be entered, hence the second test for a regular file.
  for (const auto& c : candidates)
    if (::access(c.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(c, ec)) return c.string();
  if (auto on_path = find_on_path(program)) return on_path;
  log::warn("quorvane::startup", "sidecar not found; using the resource-folder path",
            {{"program", program}, {"path", candidates[0].string()}});
  // This path failed the test above, so a returned path does not prove that the program exists.
  return candidates[0].string();
}

Result<std::string> required_sidecar(const std::string& program) {
  auto found = resolve_bundled_sidecar(program);
  if (!found) return Err{"bundled " + program + " not found"};
  return *found;
}

}  // namespace qv
