#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code point starting at `s[i]` and its length in bytes; a malformed byte counts as one
// code point of its own value.
std::pair<char32_t, std::size_t> utf8_code_point_at(std::string_view s, std::size_t i);

// Unicode white space (the White_Space property): the length of the one starting at `s[i]`, 0
// when there is none, and the text without it at the start, or at both ends.
std::size_t unicode_space_length_at(std::string_view s, std::size_t i);
std::string_view trim_unicode_space_start(std::string_view s);
std::string_view trim_unicode_space(std::string_view s);

}  // namespace qv
