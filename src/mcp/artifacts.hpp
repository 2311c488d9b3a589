// Each client's own folder for what the editor generates for it (captures, exports without a
// chosen path); always allowed to that client, never to another.
#pragma once

#include <string>
#include <string_view>

#include "mcp/control_state.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

// Created 0700 when missing; answered canonical. Called with the `clients` lock held.
Result<std::string> mcp_client_artifact_dir(const McpClientStore& store, std::string_view client_id);

}  // namespace qv::mcp
