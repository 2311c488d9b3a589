// Percent-decoding of URL paths and header values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Decodes %XX escapes; a malformed escape gives nothing.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace qv
