#include "effects/hex_color.hpp"

#include <charconv>
#include <system_error>

namespace qv::effects {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::array<float, 4> parse_hex_color_rgba(std::string_view text) {
  constexpr std::array<float, 4> kBlack{0, 0, 0, 1};
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return kBlack;
  std::array<float, 4> rgba{0, 0, 0, 1};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    unsigned value = 0;
    const char* pair = text.data() + 2 * i;
    const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
    if (error != std::errc() || end != pair + 2) return kBlack;
    rgba[i] = float(value) / 255.0f;
  }
  return rgba;
}

}  // namespace qv::effects
