#include "gpu/env_switch.hpp"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace qv::gpu {

bool env_switch_on(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  return std::strcmp(v, "1") == 0 || (std::strlen(v) == 4 && strncasecmp(v, "true", 4) == 0);
}

}  // namespace qv::gpu
