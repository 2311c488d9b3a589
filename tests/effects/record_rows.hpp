// Helpers of the record row tables: a record's compact defaults with a few fields changed, so a
// row names only what it is about; its array form; and reading through the effect's registry
// row, so a row wired to another reader or message name shows in the record's own tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "../json/record_runner.hpp"
#include "effects/effect_registry.hpp"
#include "json/text.hpp"

namespace qv::effects::testing {

using json::testing::FromTree;

// Where the value that starts at `from` in compact text ends: the comma or bracket that closes it.
inline std::size_t value_end(const std::string& written, std::size_t from) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = from; i < written.size(); ++i) {
    const char c = written[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}' || c == ',') {
      if (depth == 0) return i;
      if (c != ',') --depth;
    }
  }
  return written.size();
}

// `written` with the value of each named top-level key replaced by the given JSON text.
inline std::string with(std::string written,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  for (const auto& [key, value] : changes) {
    const std::string head = "\"" + std::string(key) + "\":";
    std::size_t at = std::string::npos;
    for (const char* before : {"{", ","})
      if (at == std::string::npos) at = written.find(before + head);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the record writes no field " << key << ": " << written;
      continue;
    }
    const std::size_t from = at + 1 + head.size();
    written.replace(from, value_end(written, from) - from, value);
  }
  return written;
}

// The record's array form: its values in field order, then `extra` elements if any.
inline std::string as_array(const std::string& written, std::string_view extra = {}) {
  std::string out = "[";
  std::size_t i = 1;  // past the opening brace
  while (i < written.size() && written[i] != '}') {
    const std::size_t colon = written.find("\":", i) + 2;  // keys hold no quote
    const std::size_t end = value_end(written, colon);
    if (out.size() > 1) out += ',';
    out += written.substr(colon, end - colon);
    i = end + 1;
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + std::string(extra);
  return out + "]";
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
