// A setting read from the environment, with the build's value when it is unset or empty.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace qv {

inline std::string env_setting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

}  // namespace qv
