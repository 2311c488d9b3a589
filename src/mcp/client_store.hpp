// The paired AI clients of this installation: the registry `clients.json`, one connection file
// per client and the lookups the endpoint and the dispatcher make. Every function here is
// called with the `clients` lock of the state held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mcp/control_state.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

inline constexpr std::string_view kClientRevoked = "CLIENT_REVOKED: Reconnect this client in Settings > Integrations";

Result<McpClientStore> load_mcp_client_store();
Status<> save_mcp_clients(const McpClientStore& store);

// The store under its lock, loaded on first use; a load failure caches nothing.
template <class F>
auto with_client_store(AutomationControlState& state, F&& f) -> decltype(f(std::declval<McpClientStore&>())) {
  auto lock = state.clients.lock();
  if (!lock.ok()) return Err{lock.error()};
  if (!**lock) {
    auto loaded = load_mcp_client_store();
    if (!loaded.ok()) return Err{loaded.error()};
    **lock = std::move(loaded).value();
  }
  return f(***lock);
}

// The entry with this id whose token matches; the token compare takes the same time wherever the
// texts differ.
Result<document::Client> find_mcp_client_by_token(const std::vector<document::Client>& clients,
                                                  std::string_view client_id, std::string_view token);

// What the page may see of a client: never the token. Keys sorted.
json::Value mcp_client_view(const document::Client& client);
std::string mcp_connection_file_path(const std::string& data_folder, std::string_view client_id);
std::string discovery_file_path(const McpClientStore& store);
Result<json::Value> mcp_client_config(const McpClientStore& store, std::string_view client_id);

// Pairing and revoking as the settings do them.
Result<json::Value> create_mcp_client(McpClientStore& store, std::string_view name, bool edit,
                                      const std::vector<std::string>& read_roots,
                                      const std::vector<std::string>& write_roots);
Status<> remove_mcp_client(McpClientStore& store, std::string_view client_id);

// A name-based (SHA-1) UUID in the URL namespace.
std::string uuid_v5_url(std::string_view name);

}  // namespace qv::mcp
