// The font families the renderer can find, and the size of a laid-out text block, for the
// page's font picker and its text alignment.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult list_system_fonts(const CommandCall& call);
CommandResult measure_text_alignment_bounds(const CommandCall& call);

}  // namespace qv::commands
