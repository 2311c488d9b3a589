// Colour texts of effect records ("#rrggbb" or "#rrggbbaa").
#pragma once

#include <array>
#include <string_view>

namespace qv::effects {

// Surrounding white space and leading "#" are skipped; six hexadecimal digits give red, green and
// blue with alpha 1, eight give all four. Components are 0..1. Any other text is opaque black:
// this never fails, so an unreadable colour cannot stop a render.
std::array<float, 4> parse_hex_color_rgba(std::string_view text);

}  // namespace qv::effects
