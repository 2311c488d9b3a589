// The 3D library's thumbnails for the page.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// `kind` and `id`: the entry's preview as a base64 PNG, rendered once per process.
CommandResult generate_scene3d_library_preview(const CommandCall& call);

}  // namespace qv::commands
