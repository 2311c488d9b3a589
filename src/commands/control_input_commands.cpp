/*
 * Lets the main window drive the control-input service and turns its results into replies. Each
 * command checks the calling window before it reaches the service, and the session commands also
 * pass on the caller's `sessionId`. Start, stop and status share `status_reply`, so they answer
 * with the same record.
 */
#include "commands/control_input_commands.hpp"

#include "control_input/service.hpp"
#include "document/wire_records.hpp"
#include "state/registry.hpp"

namespace qv::commands {
namespace {

namespace ci = control_input;

Status<> check_main_window(const CommandCall& call) {
  if (call.window_label != "main") return Err{"Control input is owned by the main editor window."};
  return ok_unit;
}

ci::ControlInputState& control_state(const CommandCall& call) { return call.app.state().get<ci::ControlInputState>(); }

// Takes the service's result whole, so a failure becomes the command's error and a status is
// written as JSON text.
CommandResult status_reply(Result<ci::ControlInputStatus> status) {
  if (!status.ok()) return Err{std::move(status).error()};
  return Reply(JsonText{ci::serialize_control_input_status(*status)});
}

}  // namespace

CommandResult list_control_midi_ports(const CommandCall& call) {
  QV_TRY(window, check_main_window(call));
  QV_TRY(ports, ci::list_control_midi_ports());
  std::string text = "[";
  // The opening bracket makes the length 1, so a longer text means a port has been written and a
  // comma is due. No ports gives "[]".
  for (const auto& p : *ports) text += (text.size() > 1 ? "," : "") + document::serialize_midi_port(p);
  return Reply(JsonText{text + "]"});
}

CommandResult start_control_input(const CommandCall& call) {
  // The arguments are read before the window check, so a malformed call from another window
  // reports the argument error.
  QV_TRY(config, arg<ci::ControlInputConfig>(call, "config"));
  QV_TRY(window, check_main_window(call));
  return status_reply(ci::start_control_input(control_state(call), *config));
}

CommandResult poll_control_input(const CommandCall& call) {
  QV_TRY(session_id, arg<std::string>(call, "sessionId"));
  QV_TRY(window, check_main_window(call));
  QV_TRY(poll, ci::poll_control_input(control_state(call), *session_id));
  return Reply(JsonText{json::to_compact(*poll)});
}

CommandResult discard_control_input_events(const CommandCall& call) {
  QV_TRY(session_id, arg<std::string>(call, "sessionId"));
  QV_TRY(window, check_main_window(call));
  QV_TRY(generation, ci::discard_control_input_events(control_state(call), *session_id));
  return Reply(json::Value(*generation));
}

CommandResult stop_control_input(const CommandCall& call) {
  QV_TRY(session_id, arg<std::string>(call, "sessionId"));
  QV_TRY(window, check_main_window(call));
  return status_reply(ci::end_control_input_session(control_state(call), *session_id));
}

CommandResult get_control_input_status(const CommandCall& call) {
  QV_TRY(window, check_main_window(call));
  return status_reply(ci::get_control_input_status(control_state(call)));
}

}  // namespace qv::commands
