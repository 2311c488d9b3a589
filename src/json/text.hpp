// JSON text in and out: the strict reader into a value, and the compact and indented writers.
#pragma once

#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace qv::json {

// Strict reader: the whole text is one value with only blanks around it. Nesting is limited
// to 127 levels; where an object repeats a key, the later entry wins.
Result<Value, JsonError> parse(std::string_view text);

// No whitespace anywhere; object entries in key order; non-finite floats as null. Both writers
// take any depth.
std::string write_compact(const Value& v);
// Two spaces per level, ": " after keys, "[]" and "{}" for empty containers.
std::string write_indented(const Value& v);

// How a found value is named in messages: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_found(const Value& v);

}  // namespace qv::json
