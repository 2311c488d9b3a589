// The bridge's answers to the agent: server information and protocol revisions, tools,
// resources and prompts. Everything about the project comes from the editor, one call per
// request at most.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/bridge_client.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};

using RpcResult = Result<json::Value, RpcError>;

inline constexpr std::string_view kServerVersion = "1.4.3";
// Oldest first; revisions compare as text, which orders them by date.
inline constexpr std::string_view kProtocolRevisions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                      "2026-07-28"};

json::Value bridge_server_info();
// The revision an initialize answer carries for the one the agent asked for.
std::string settle_protocol_revision(std::string_view requested);

// The tool result of an editor answer or of a failure text.
json::Value tool_result(const Result<json::Value>& answer);

struct BridgeServer {
  McpBridgeClient client;
};

// tools/list, tools/call, resources/list, resources/read, prompts/list and prompts/get; any
// other method is not the handler's.
std::optional<RpcResult> handle_bridge_method(const BridgeServer& server, std::string_view method,
                                              const json::Value& params, const std::atomic<bool>* cancelled);

}  // namespace qv::mcp
