/*
 * Reads colour texts at several levels of strictness. `parse_hex_color_rgba` is the exact core,
 * and the forms with a fallback trim the text before calling it; the style reader goes its own
 * way, pair by pair, because one bad pair there must not spoil the other channels.
 */
#include "effects/hex_color.hpp"

#include "utils/utf8.hpp"

namespace qv::effects {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters as an unsigned number's parser reads them: digits, or "+" and one digit.
std::optional<std::uint8_t> hex_pair(char a, char b) {
  // The second character must be a digit in either form, so "+f" reads as 15 but "f+" fails.
  const int lo = hex_digit(b);
  if (lo < 0) return std::nullopt;
  if (a == '+') return std::uint8_t(lo);
  const int hi = hex_digit(a);
  if (hi < 0) return std::nullopt;
  return std::uint8_t(hi * 16 + lo);
}

}  // namespace

std::optional<std::array<float, 4>> parse_hex_color_rgba(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  // Six digits leave the alpha at 1.
  std::array<float, 4> rgba{0, 0, 0, 1};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgba[i] = float(hi * 16 + lo) / 255.0f;
  }
  return rgba;
}

std::array<float, 4> parse_hex_color_rgba_or_black(std::string_view text) {
  return parse_hex_color_rgba_or(text, {0, 0, 0, 1});
}

std::array<float, 4> parse_hex_color_rgba_or(std::string_view text, std::array<float, 4> fallback) {
  // Space goes before the number signs, so " ##ff0000" reads, while "# ff0000" keeps its inner
  // space and gives the fallback.
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return parse_hex_color_rgba(text).value_or(fallback);
}

std::array<std::uint8_t, 3> parse_style_hex_color(std::string_view text, std::array<std::uint8_t, 3> fallback,
                                                  std::array<std::uint8_t, 3> unreadable) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return fallback;
  std::array<std::uint8_t, 3> rgb{};
  // "12zz56" gives 18, `unreadable[1]` and 86.
  for (std::size_t i = 0; i < 3; ++i) rgb[i] = hex_pair(text[2 * i], text[2 * i + 1]).value_or(unreadable[i]);
  return rgb;
}

std::array<float, 3> parse_hex_color_or(const std::optional<std::string>& text, std::array<float, 3> fallback) {
  if (!text) return fallback;
  std::string_view digits = trim_unicode_space(*text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Turns away eight digits, which the core would accept as a colour with alpha.
  if (digits.size() != 6) return fallback;
  const auto rgba = parse_hex_color_rgba(digits);
  return rgba ? std::array<float, 3>{(*rgba)[0], (*rgba)[1], (*rgba)[2]} : fallback;
}

}  // namespace qv::effects
