#pragma once

#include <string>
#include <string_view>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qv
