// Palettes of dominant colours, from the loaded image or from pixels the page sends.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// `count`, `method`: the loaded image's palette, or "No image loaded".
CommandResult extract_palette_from_source(const CommandCall& call);
// `rgba` (bytes as numbers), `width`, `height`, `count`, `method`.
CommandResult extract_palette_from_rgba(const CommandCall& call);

}  // namespace qv::commands
