// Commands that set the base image of the canvas: load a file, create a blank canvas, clear.
#pragma once

#include "commands/command.hpp"
#include "state/image_state.hpp"

namespace qv::commands {

// The binary image answer: width, height (u32 little-endian), the colour byte (0 sRGB, 1
// Display P3), then the pixels.
Bytes canvas_pixels_response(const ImageCopy& image, CanvasColorSpace space);

CommandResult load_image(const CommandCall& call);
CommandResult load_and_store_image(const CommandCall& call);
CommandResult create_blank_canvas(const CommandCall& call);
CommandResult create_blank_project(const CommandCall& call);
CommandResult get_blank_canvas_asset_meta(const CommandCall& call);
CommandResult clear_image_state(const CommandCall& call);

}  // namespace qv::commands
