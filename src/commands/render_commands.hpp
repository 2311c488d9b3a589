// The two commands of every interactive render: the whole stack from the page, or a patch of
// the stack mirror the last full render left. Both answer the binary frame. A probed render's
// path record is collected once afterwards.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult render_effect_stack(const CommandCall& call);
CommandResult update_effect_params(const CommandCall& call);
CommandResult take_render_path_diagnostics(const CommandCall& call);

}  // namespace qv::commands
