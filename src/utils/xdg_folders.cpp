/*
 * Works out where per-user data, cache and temporary files belong, from environment variables with
 * fixed fallbacks. The data and cache folders share one helper that turns to the home folder only
 * when their variable is unusable. The functions only build paths; they neither create folders nor
 * check that they exist.
 */
#include "utils/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv {

namespace {

// An environment folder counts only when it is absolute (the XDG rule for relative values).
std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

Result<std::string> home_dir() {
  if (auto home = home_folder()) return *home;
  return Err{"the home folder is unknown (HOME is not set)"};
}

Result<std::string> base_dir(const char* variable, std::string_view fallback, std::string_view identifier) {
  auto base = absolute_env(variable);
  if (base.empty()) {
    auto home = home_dir();
    if (!home.ok()) return home;
    // With home "/h" and identifier "x", an unset XDG_CACHE_HOME gives "/h/.cache/x".
    base = *home + "/" + std::string(fallback);
  }
  return base + "/" + std::string(identifier);
}

}  // namespace

std::optional<std::string> home_folder() {
  // An empty HOME counts as unset, and the user database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with a null result means the user has no entry. The folder text lies in the
  // local buffer, so it is copied before returning.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

Result<std::string> app_data_dir(std::string_view identifier) {
  return base_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::string> app_cache_dir(std::string_view identifier) {
  return base_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::string temp_root() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
  if (auto tmp = absolute_env("TMPDIR"); !tmp.empty()) return tmp;
  return "/tmp";
}

}  // namespace qv
