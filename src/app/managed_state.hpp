// The composition root of the managed state: every state object the editor holds for its life.
#pragma once

#include "state/registry.hpp"
#include "utils/result.hpp"

namespace qv {

// Builds and registers the 31 managed state objects in their start-up order, then the file
// grants. Returns the
// first refusal (a type registered twice).
Status<> register_managed_state(StateRegistry& registry);

}  // namespace qv
