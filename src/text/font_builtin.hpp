// The twelve display fonts compiled into the program, in the order the cache registers them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::text {

struct BuiltinFont {
  std::string_view family;  // as its name table gives it
  std::span<const std::uint8_t> bytes;
};

std::span<const BuiltinFont> builtin_fonts();

}  // namespace qv::text
