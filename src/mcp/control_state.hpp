// The managed state of the automation server: the endpoint's run state, the paired clients and
// the calls handed to the page. Each table has its own lock; `pending` is taken before `jobs`
// when both are held, and `clients` and `control` are never held together.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/wire_records.hpp"
#include "json/value.hpp"
#include "utils/guarded.hpp"
#include "utils/owned_fd.hpp"

namespace qv::mcp {

class AutomationListener;  // the loopback endpoint's listening thread (endpoint.cpp)

// The paired clients of this installation and where its automation files live.
struct McpClientStore {
  std::string data_folder;
  std::string bridge_executable;
  std::vector<document::Client> clients;  // pairing order
};

struct McpServerState {
  std::shared_ptr<AutomationListener> listener;  // present while the endpoint accepts
  std::optional<std::string> instance_id;
  std::optional<std::string> discovery_path;
  OwnedFd lock_file;  // holds the installation's exclusive lock while enabled
  std::optional<std::uint16_t> port;
  bool enabled = false;
};

// The page's answer to one forwarded call.
struct AutomationReply {
  std::optional<json::Value> result;
  std::optional<std::string> error;
};

struct PendingAutomationRequest {
  std::shared_ptr<std::promise<AutomationReply>> reply;
  document::Client client;
  std::string method;
  std::string instance_id;
  std::chrono::steady_clock::time_point deadline;
  json::Value params;
};

// One recorded answer of a call that carried an operationId. Only a digest of the call is
// kept: the arguments may be large and are not needed again.
struct AutomationRetryEntry {
  std::array<unsigned char, 32> fingerprint{};
  AutomationReply reply;
  std::size_t bytes = 0;  // what the reply costs the cache
};

struct AutomationRetryCache {
  std::unordered_map<std::string, AutomationRetryEntry> entries;  // client id ":" operationId
  std::size_t bytes = 0;
};

class AutomationControlState {
 public:
  Guarded<std::unordered_map<std::string, PendingAutomationRequest>> pending{"MCP pending poisoned"};
  Guarded<McpServerState> control{"MCP state poisoned"};
  Guarded<std::unordered_map<std::string, PendingAutomationRequest>> jobs{"MCP jobs poisoned"};
  Guarded<std::optional<McpClientStore>> clients{"MCP client store poisoned"};
  Guarded<AutomationRetryCache> retries{"MCP retries poisoned"};
  std::mutex request_gate;
  std::atomic<std::uint32_t> active_connections{0};
  std::atomic<bool> editor_ready{false};
};

// Withdraws the retained jobs and pending calls of one client, or of every client; each waiting
// call ends with "CONTROL_STOPPED: Request cancelled".
void cancel_automation_requests(AutomationControlState& state, const std::optional<std::string>& client_id);

}  // namespace qv::mcp
