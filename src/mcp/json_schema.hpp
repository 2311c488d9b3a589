// The JSON Schema checks the tool arguments go through: the keywords the tool manifest uses
// (type, properties, required, additionalProperties, enum, const, the number, length, pattern
// and array bounds, maxProperties, if/then/else, allOf, dependentRequired) and boolean schemas.
// Other keywords are ignored, as the dialect asks of unknown ones.
#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

// Whether the schema itself is well formed; fails with what is wrong and where.
Status<> compile_json_schema(const json::Value& schema);

// The first rule the instance breaks, naming the value and the rule, or nothing when it holds.
// The schema must have compiled.
std::optional<std::string> first_schema_error(const json::Value& schema, const json::Value& instance);

// Equality as the schema keywords see it: numbers by value (1 equals 1.0), objects in any order.
bool json_schema_equal(const json::Value& a, const json::Value& b);

}  // namespace qv::mcp
