// The page's product-analytics control: control sessions, configuration, status, activity eligibility, events and early uploads.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult product_analytics_begin_control(const CommandCall& call);
CommandResult product_analytics_configure(const CommandCall& call);
CommandResult product_analytics_status(const CommandCall& call);
CommandResult product_analytics_track(const CommandCall& call);
CommandResult product_analytics_flush(const CommandCall& call);
CommandResult product_analytics_set_activity_eligibility(const CommandCall& call);

}  // namespace qv::commands
