// One automation call that passed the endpoint's checks: the JSON-RPC envelope, the methods the
// editor answers itself, and the response text.
#pragma once

#include <string>
#include <string_view>

#include "document/wire_records.hpp"
#include "utils/result.hpp"

namespace qv {
class AppHandle;
}

namespace qv::mcp {

class AutomationControlState;

// The JSON-RPC response text, or the refusal text the endpoint answers with 400.
Result<std::string> handle_automation_rpc(std::string_view body, AppHandle& app, AutomationControlState& state,
                                          const document::Client& client, const std::string& instance_id);

}  // namespace qv::mcp
