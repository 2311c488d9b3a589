// Colour texts of the effect parameters: six or eight hexadecimal digits (red, green, blue and an
// optional alpha), the leading number sign optional.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::effects {

// Red, green, blue and alpha as 0..1, or nothing for a text of another form.
std::optional<std::array<float, 4>> parse_hex_color_rgba(std::string_view text);

// The lenient reading of colour stops and the glitch family: surrounding (Unicode) white space and any number of
// leading "#" skipped, and a text of another form opaque black, so an unreadable colour never stops a render.
std::array<float, 4> parse_hex_color_rgba_or_black(std::string_view text);
// The same reading with another colour for a text of another form.
std::array<float, 4> parse_hex_color_rgba_or(std::string_view text, std::array<float, 4> fallback);

// The style colours (layer style, matte key, select fill): every leading "#" removed, then three
// pairs of characters each read as an unsigned hexadecimal number (a leading "+" accepted, so
// "+f" is 15). Fewer than six characters left give `fallback`; a pair that does not read gives
// `unreadable[i]` for its channel; characters after the sixth are ignored.
std::array<std::uint8_t, 3> parse_style_hex_color(std::string_view text, std::array<std::uint8_t, 3> fallback = {},
                                                  std::array<std::uint8_t, 3> unreadable = {});

// The texture generator's reading: surrounding Unicode white space and any number of leading "#"
// skipped, then exactly six digits (no alpha); no text or any other form gives `fallback`.
std::array<float, 3> parse_hex_color_or(const std::optional<std::string>& text, std::array<float, 3> fallback);

}  // namespace qv::effects
