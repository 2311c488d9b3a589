/*
 * Answers and drops the forwarded calls of one client, or of all clients when no id is given, so
 * that the threads waiting on them wake up.
 */
#include "mcp/control_state.hpp"

namespace qv::mcp {

void cancel_automation_requests(AutomationControlState& state, const std::optional<std::string>& client_id) {
  auto of_client = [&](const PendingAutomationRequest& r) { return !client_id || r.client.id == *client_id; };
  // This lock ends with the if statement, so it is not held when pending is taken.
  if (auto jobs = state.jobs.lock(); jobs.ok())
    std::erase_if(**jobs, [&](const auto& entry) { return of_client(entry.second); });
  auto pending = state.pending.lock();
  if (!pending.ok()) return;
  std::erase_if(**pending, [&](auto& entry) {
    if (!of_client(entry.second)) return false;
    try {
      entry.second.reply->set_value(AutomationReply{std::nullopt, "CONTROL_STOPPED: Request cancelled"});
    } catch (const std::future_error&) {
      // already answered
    }
    return true;
  });
}

}  // namespace qv::mcp
