// How the bridge reaches the running editor: the connection file named on its command line,
// the editor's discovery file named inside it, both read afresh for every call, and one HTTP
// POST to the editor's loopback endpoint per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

inline constexpr std::string_view kConnectionUnavailable =
    "CONNECTION_UNAVAILABLE: Create or reconnect this client in quorvane Settings > Integrations.";
inline constexpr std::string_view kAppUnavailable =
    "APP_UNAVAILABLE: Open quorvane and enable AI control in Settings > Integrations.";

struct McpBridgeClient {
  std::string connection_path;
};

struct BridgeConnection {
  std::string client_id;
  std::string token;
  std::string discovery_path;
};

struct BridgeDiscovery {
  std::string url;
  std::string instance_id;
  std::optional<std::int64_t> pid;  // the editor that wrote it, when it says
};

struct BridgeUrl {
  std::string text;  // normalised
  std::uint16_t port = 80;
};

Result<McpBridgeClient> create_mcp_bridge_client(const std::string& connection_path);
Result<BridgeConnection> read_bridge_connection(const std::string& path);
Result<BridgeDiscovery> read_bridge_discovery(const std::string& path);
// Only http://127.0.0.1[:port]/rpc, with no user, query or fragment, after URL normalisation.
Result<BridgeUrl> validate_bridge_url(std::string_view text);

// The editor's result, or the failure text to show the agent. A raised `cancelled` ends the
// exchange and closes its connection, so the editor withdraws the call.
Result<json::Value> forward_bridge_request(const McpBridgeClient& client, std::string_view method,
                                           const json::Value& params, const std::atomic<bool>* cancelled = nullptr);

// The parts of an answer body that matter: its `error` or its `result`.
Result<json::Value> bridge_answer(std::string_view body);

}  // namespace qv::mcp
