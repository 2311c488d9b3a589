// Lengths the automation limits count in characters (Unicode scalar values), not bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::mcp {

// Valid UTF-8 in: every byte that does not continue a sequence starts a character.
inline std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace qv::mcp
