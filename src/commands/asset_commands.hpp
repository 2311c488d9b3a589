// The commands with which the page puts files into the asset store and reads back their
// descriptions.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult import_asset_path(const CommandCall& call);
CommandResult import_asset_bytes(const CommandCall& call);
CommandResult get_asset_meta(const CommandCall& call);
CommandResult import_environment_asset_bytes(const CommandCall& call);
CommandResult import_environment_asset_path(const CommandCall& call);
// The Base64 of a PNG of the picture fitted into `maxDim`, or null for an asset without one.
CommandResult get_asset_thumbnail(const CommandCall& call);
// SVG documents kept as documents, and their PNG previews.
CommandResult import_svg_asset_path(const CommandCall& call);
CommandResult import_svg_asset_bytes(const CommandCall& call);
CommandResult get_svg_asset_preview(const CommandCall& call);

}  // namespace qv::commands
