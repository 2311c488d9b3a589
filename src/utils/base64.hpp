// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <string>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

std::string base64_encode(const Bytes& bytes);
// Refuses a length that is not a multiple of 4, a symbol outside the alphabet (naming it and
// its offset) and padding anywhere but at the end.
Result<Bytes> base64_decode(const std::string& text);

}  // namespace qv
