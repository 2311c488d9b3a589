// The page's own log lines, written into the backend's log.
#include "logging/logging.hpp"

#include "commands/app_commands.hpp"
#include "commands/frontend_log_record.hpp"
#include "json/text.hpp"

namespace qv::commands {

// A record without a target is logged under the module "quorvane::ui" and one without fields as
// "{}", so both entries are present in every line. Given fields become one compact JSON text, not
// separate log fields.
CommandResult log_from_frontend(const CommandCall& call) {
  auto record = arg<FrontendLogRecord>(call, "record");
  if (!record.ok()) return Err{record.error()};
  std::string module = record->target.value_or("quorvane::ui");
  std::string fields = record->fields ? json::write_compact(*record->fields) : "{}";
  log::write(to_log_level(record->level), "quorvane::frontend", record->message,
             {{"module", module}, {"fields", fields}});
  return Reply();
}

}  // namespace qv::commands
