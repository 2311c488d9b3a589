// Colour texts of the effect parameters: six or eight hexadecimal digits (red, green, blue and an
// optional alpha), the leading number sign optional.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::effects {

// Red, green, blue and alpha as 0..1, or nothing for a text of another form.
std::optional<std::array<float, 4>> parse_hex_color_rgba(std::string_view text);

// The glitch family's reading: surrounding white space and any number of leading "#" skipped,
// and a text of another form opaque black, so an unreadable colour never stops a render.
std::array<float, 4> parse_hex_color_rgba_or_black(std::string_view text);

// The texture generator's reading: surrounding Unicode white space and any number of leading "#"
// skipped, then exactly six digits (no alpha); no text or any other form gives `fallback`.
std::array<float, 3> parse_hex_color_or(const std::optional<std::string>& text, std::array<float, 3> fallback);

}  // namespace qv::effects
