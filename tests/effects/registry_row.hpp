// Reads parameters through an effect's registry row, so that a row wired to another reader or
// to another message name shows in the record's own tests.
#pragma once

#include <string>
#include <string_view>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"

namespace qv::effects::testing {

// The row's error for these parameters, or a note that the row is missing, reads nothing or
// read them.
inline std::string row_read_error(std::string_view family, std::string_view id, std::string_view parameters) {
  const EffectEntry* e = find_effect(family, id);
  if (!e) return "no row";
  if (!e->read) return "no reader";
  auto read = e->read(*e, json::parse(parameters).value());
  return read.ok() ? "read" : read.error();
}

}  // namespace qv::effects::testing
