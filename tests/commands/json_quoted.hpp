// A string as the JSON text a command's arguments carry it in: quoted, with its escapes.
#pragma once

#include <string>

#include "json/text.hpp"
#include "json/value.hpp"

namespace qv::testing {

inline std::string quoted(const std::string& s) { return json::write_compact(json::Value(s)); }

}  // namespace qv::testing
