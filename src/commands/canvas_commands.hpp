// Commands that answer what the last render shows: the canvas histogram, and the bytes of a
// layer's mask for the quick-mask overlay.
#pragma once

#include <array>
#include <cstdint>

#include "commands/command.hpp"

namespace qv::commands {

struct CanvasHistogram {
  std::array<std::uint32_t, 256> red{}, green{}, blue{}, luminance{};
};

// Every whole pixel of straight RGBA8 counted (alpha ignored), in parallel chunks of at least
// 65536 pixels; the counts do not depend on the split.
CanvasHistogram count_canvas_histogram(const Bytes& rgba);

CommandResult compute_canvas_histogram(const CommandCall& call);
// Width and height (u32 little-endian) and one byte a pixel; eight zero bytes when there is
// nothing to draw.
CommandResult get_layer_mask_bytes(const CommandCall& call);

}  // namespace qv::commands
