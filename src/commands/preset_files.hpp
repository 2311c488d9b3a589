// Preset files: user presets written out to a file the user picked, and a picked file's presets
// added to the user presets under fresh ids.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult export_presets_to_file(const CommandCall& call);
CommandResult import_presets_from_file(const CommandCall& call);

}  // namespace qv::commands
