// The automation bridge: a Model Context Protocol server on standard input and output that
// forwards every call to the running editor.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace qv::mcp {

// Serves one protocol session on standard input and output until the input ends; fails with
// the bridge's error text when it cannot start or the handshake fails.
Status<> run_mcp_bridge(const std::string& connection_file);

}  // namespace qv::mcp
