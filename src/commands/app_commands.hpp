// Handlers of the commands that start-up and the shell themselves answer.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult ack_webview_alive(const CommandCall& call);
CommandResult approve_app_exit(const CommandCall& call);
CommandResult cancel_render(const CommandCall& call);
CommandResult get_log_directory(const CommandCall& call);
CommandResult log_from_frontend(const CommandCall& call);
CommandResult set_app_exit_guard_ready(const CommandCall& call);
CommandResult simulate_sentry_panic(const CommandCall& call);
CommandResult drain_pending_document_opens(const CommandCall& call);
CommandResult drain_pending_auth_callbacks(const CommandCall& call);

}  // namespace qv::commands
