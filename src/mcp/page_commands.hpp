// The commands the page uses while it carries out a forwarded automation call: whether it may
// still act, its one answer, background jobs and where an export for the call is written.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "mcp/control_state.hpp"

namespace qv::mcp {

// The command bodies, on the state alone.
Status<> check_request_may_begin(AutomationControlState& state, const std::string& request_id);
Status<> deliver_automation_reply(AutomationControlState& state, const std::string& request_id,
                                  const json::Value* result, const std::optional<std::string>& error);
Status<> retain_automation_job(AutomationControlState& state, const std::string& request_id, const std::string& job_id);

std::string sanitize_export_basename(std::string_view text);
std::string sanitize_export_extension(std::string_view text);

CommandResult begin_automation_request(const CommandCall& call);
CommandResult automation_control_reply(const CommandCall& call);
CommandResult retain_mcp_job(const CommandCall& call);
CommandResult finish_mcp_job(const CommandCall& call);
CommandResult resolve_automation_export_path(const CommandCall& call);

}  // namespace qv::mcp
