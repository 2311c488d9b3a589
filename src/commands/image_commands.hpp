// Commands that set the base image of the canvas: load a file, create a blank canvas, clear.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult load_image(const CommandCall& call);
CommandResult load_and_store_image(const CommandCall& call);
CommandResult create_blank_canvas(const CommandCall& call);
CommandResult create_blank_project(const CommandCall& call);
CommandResult get_blank_canvas_asset_meta(const CommandCall& call);
CommandResult clear_image_state(const CommandCall& call);

}  // namespace qv::commands
