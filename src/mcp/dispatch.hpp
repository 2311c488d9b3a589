// One automation call that passed the endpoint's checks: the JSON-RPC envelope, the methods the
// editor answers itself, the checks before and after the page works on it, and the response.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "document/wire_records.hpp"
#include "json/value.hpp"
#include "mcp/control_state.hpp"
#include "utils/result.hpp"

namespace qv {
class AppHandle;
}

namespace qv::mcp {

inline constexpr std::string_view kAutomationRequestEvent = "quorvane:automation-request";

// Lets the endpoint end a call whose caller went away: the waiting call is answered with the
// cancellation and withdrawn from the page.
class CallerGone {
 public:
  void fire();
  // Whether the caller left already; otherwise `reply` is the one to answer when it does.
  bool watch(std::shared_ptr<std::promise<AutomationReply>> reply);
  void unwatch();

 private:
  std::mutex mutex_;
  bool gone_ = false;
  std::shared_ptr<std::promise<AutomationReply>> reply_;
};

// The JSON-RPC response text, or the refusal text the endpoint answers with 400. Blocks until
// the page answers a forwarded call, its time runs out or the caller goes away.
Result<std::string> handle_automation_rpc(std::string_view body, AppHandle& app, AutomationControlState& state,
                                          const document::Client& client, const std::string& instance_id,
                                          CallerGone* caller = nullptr);

// Whether a call the page holds may still act: its deadline, control on for its instance, the
// page ready, the client still paired with the same token, its arguments and its rights.
Status<> check_pending_request(AutomationControlState& state, const PendingAutomationRequest& entry);

// Whether the body is answered without waiting for the page (connection status, a broken
// envelope), so the endpoint can answer it where it read it.
bool answered_without_page(std::string_view body);

std::chrono::milliseconds automation_request_timeout(std::string_view method, const json::Value& params);

// {"id","jsonrpc","result"} or {"error":{"code":-32000,"message"},"id","jsonrpc"}.
std::string jsonrpc_response_text(const json::Value& id, const AutomationReply& reply);

}  // namespace qv::mcp
