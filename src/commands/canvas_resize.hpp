// Changing the canvas image in place: a new size with the old picture anchored inside it, and
// the canvas's background colour. Both mark the open project as changed.
#pragma once

#include <optional>
#include <string_view>

#include "commands/command.hpp"
#include "image/image_types.hpp"

namespace qv::commands {

// "#rrggbb" or "#rrggbbaa" with any number of leading "#"s (also none), either letter case.
Result<Rgba8> parse_fill_color(std::string_view text);

CommandResult resize_canvas_extend(const CommandCall& call);
CommandResult set_canvas_background(const CommandCall& call);

}  // namespace qv::commands
