/*
 * Reads environment variables as strict on/off switches or as checked text; an unset variable
 * gives false or nullopt.
 */
#include "gpu/env_switch.hpp"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "utils/utf8.hpp"

namespace qv::gpu {

bool env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  return std::strcmp(v, "1") == 0 || (std::strlen(v) == 4 && strncasecmp(v, "true", 4) == 0);
}

std::optional<std::string> read_env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string text(v);
  // Text that the conversion would change counts as absent, not repaired.
  if (to_valid_utf8(text) != text) return std::nullopt;
  return text;
}

}  // namespace qv::gpu
