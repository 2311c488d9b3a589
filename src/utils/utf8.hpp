#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether the bytes are UTF-8; when not, `why` describes the first fault ("invalid utf-8 sequence
// of N bytes from index I").
bool valid_utf8(std::string_view text, std::string& why);

// The code point starting at `s[i]` and its length in bytes; a malformed byte is one code
// point of its own value.
std::pair<char32_t, std::size_t> utf8_code_point(std::string_view s, std::size_t i);
// The number of Unicode scalars in valid UTF-8 text.
std::size_t utf8_scalar_count(std::string_view text);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// Length of the white space starting at `s[i]` (0 when there is none).
std::size_t unicode_space_at(std::string_view s, std::size_t i);

std::string_view trim_unicode_space_start(std::string_view s);
std::string_view trim_unicode_space(std::string_view s);

}  // namespace qv
