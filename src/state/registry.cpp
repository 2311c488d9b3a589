/*
 * Prints the type's name to stderr and aborts, so `get` never returns without a value.
 */
#include "state/registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv {

void StateRegistry::fail_unregistered(std::string_view type) {
  std::fprintf(stderr, "state not managed for type '%.*s'\n", int(type.size()), type.data());
  std::abort();
}

}  // namespace qv
