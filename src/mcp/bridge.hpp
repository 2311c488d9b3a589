// The automation bridge: a Model Context Protocol server on standard input and output that
// forwards every call to the running editor.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace qv {
class TaskRuntime;
}

namespace qv::mcp {

// Serves one protocol session on the runtime's workers; fails with the bridge's error text.
Status<> run_mcp_bridge(TaskRuntime& runtime, const std::string& connection_file);

}  // namespace qv::mcp
