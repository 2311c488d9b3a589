// The sparkle position snapshot: the glints a sparkle effect would place on the picture below it
// right now, as pinned positions the page writes back into the effect to keep them there.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult capture_sparkle_position_snapshot(const CommandCall& call);

}  // namespace qv::commands
