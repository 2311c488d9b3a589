/*
 * Answers short commands by reading or changing state that the program shares through the app's
 * registry or process-wide functions. Arguments are parsed before any state is touched, so a
 * malformed call changes nothing. The two drains hand queued texts to the page, and each text is
 * delivered once.
 */
#include "commands/app_commands.hpp"

#include "logging/logging.hpp"
#include "render_context/cancellation.hpp"
#include "state/app_exit_guard.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "state/webview_health.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// Takes every queued text out of a pending list, oldest first.
CommandResult drain(Guarded<std::vector<std::string>>& pending) {
  // The lock is held until the return, so a text pushed under it lands in this answer or the next
  // and cannot vanish between the copy and the clear.
  auto lock = pending.lock();
  if (!lock.ok()) return Err{lock.error()};
  json::Value::Array out;
  // Moving leaves hollow strings behind, which the next drain would answer again without the
  // clear.
  for (auto& text : **lock) out.emplace_back(std::move(text));
  (*lock)->clear();
  return Reply(json::Value(std::move(out)));
}

}  // namespace

CommandResult ack_webview_alive(const CommandCall& call) {
  auto nonce = arg<std::uint64_t>(call, "nonce");
  if (!nonce.ok()) return Err{nonce.error()};
  acknowledge_liveness(call.app.state().get<WebviewHealth>(), *nonce);
  return Reply();
}

CommandResult approve_app_exit(const CommandCall& call) {
  // The approval is stored first, so whatever the exit request runs already sees it.
  call.app.state().get<AppExitGuard>().approved.store(true, std::memory_order_seq_cst);
  call.app.request_exit(0);
  return Reply();
}

CommandResult cancel_render(const CommandCall&) {
  cancel_all_renders();
  return Reply();
}

CommandResult get_log_directory(const CommandCall&) {
  // A directory name on disk may hold arbitrary bytes, while JSON text must be valid Unicode.
  return Reply(json::Value(to_valid_utf8(log::resolve_log_dir())));
}

CommandResult set_app_exit_guard_ready(const CommandCall& call) {
  auto ready = arg<bool>(call, "ready");
  if (!ready.ok()) return Err{ready.error()};
  call.app.state().get<AppExitGuard>().ready.store(*ready, std::memory_order_seq_cst);
  return Reply();
}

CommandResult simulate_sentry_panic(const CommandCall&) {
  return Err{"simulate_sentry_panic is only enabled in debug builds"};
}

CommandResult drain_pending_document_opens(const CommandCall& call) {
  return drain(call.app.state().get<DocumentOpenState>().pending);
}

CommandResult drain_pending_auth_callbacks(const CommandCall& call) {
  return drain(call.app.state().get<AuthDeeplinkState>().pending);
}

}  // namespace qv::commands
