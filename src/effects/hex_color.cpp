#include "effects/hex_color.hpp"

#include "utils/utf8.hpp"

namespace qv::effects {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::array<float, 4>> parse_hex_color_rgba(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<float, 4> rgba{0, 0, 0, 1};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgba[i] = float(hi * 16 + lo) / 255.0f;
  }
  return rgba;
}

std::array<float, 4> parse_hex_color_rgba_or_black(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return parse_hex_color_rgba(text).value_or(std::array<float, 4>{0, 0, 0, 1});
}

std::array<float, 3> parse_hex_color_or(const std::optional<std::string>& text, std::array<float, 3> fallback) {
  if (!text) return fallback;
  std::string_view digits = trim_unicode_space(*text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6) return fallback;
  const auto rgba = parse_hex_color_rgba(digits);
  return rgba ? std::array<float, 3>{(*rgba)[0], (*rgba)[1], (*rgba)[2]} : fallback;
}

}  // namespace qv::effects
