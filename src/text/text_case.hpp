// The text effect's letter case: full Unicode mappings (ß upper-cases to SS, a final sigma
// lower-cases to ς) through ICU, which stays inside the .cpp.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

// "upper", "lower" or "title" (each word's first character upper-cased, the rest lower-cased);
// any other value leaves the text as it is.
std::string apply_letter_case(std::string_view text, std::string_view letter_case);

}  // namespace qv::text
