/*
 * Passes the page's sign-in steps to the account service and turns each result into a command
 * reply, with the service's error text kept unchanged.
 */
#include "commands/account_commands.hpp"

#include "services/account_signin.hpp"

namespace qv::commands {

namespace {

// The text is wrapped as JSON without being parsed or escaped here, so the service has to return a
// complete JSON value.
CommandResult json_reply(Result<std::string> text) {
  if (!text.ok()) return Err{std::move(text).error()};
  return Reply(JsonText{std::move(text).value()});
}

}  // namespace

CommandResult start_auth_sign_in(const CommandCall&) { return json_reply(services::start_auth_sign_in()); }

CommandResult complete_auth_callback(const CommandCall& call) {
  QV_TRY(flow_id, arg<std::string>(call, "flowId"));
  QV_TRY(state, arg<std::string>(call, "state"));
  QV_TRY(callback, arg<std::string>(call, "callback"));
  return json_reply(services::complete_auth_callback(call.app, *flow_id, *state, *callback));
}

CommandResult refresh_auth_session(const CommandCall& call) {
  return json_reply(services::refresh_auth_session(call.app));
}

CommandResult sign_out_auth_session(const CommandCall& call) {
  return json_reply(services::sign_out_auth_session(call.app));
}

}  // namespace qv::commands
