// Helpers for the rows of effect records. Large records change a few fields of the written
// defaults: `written_with(defaults, {{"\"seed\":0", "\"seed\":3"}})` is the defaults with that
// entry replaced; a piece that is not there fails the test, so a row cannot silently stop
// checking its change. `row_read_error` reads parameters through an effect's registry row, so
// a row wired to another reader or another message name shows.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"

namespace qv::effects::testing {

inline std::string written_with(std::string written,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  for (const auto& [from, to] : changes) {
    const auto at = written.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << from << " in " << written;
      continue;
    }
    written.replace(at, from.size(), to);
  }
  return written;
}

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
