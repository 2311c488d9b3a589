// The two commands of every interactive render: the whole stack from the page, or a patch of
// the stack mirror the last full render left. Both answer the binary frame.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult render_effect_stack(const CommandCall& call);
CommandResult update_effect_params(const CommandCall& call);

}  // namespace qv::commands
