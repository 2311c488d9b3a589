// Expected record texts for the row tables: a record's compact defaults with a few fields
// changed, so a row shows only what it is about.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "../json/record_runner.hpp"

namespace qv::effects::testing {

// The two tree contexts, where errors carry no position.
constexpr unsigned Tree = json::testing::FromValue | json::testing::FromBuffered;

// `compact` with the value of each top-level key replaced by the given JSON text.
inline std::string changed(std::string compact,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [key, value] : fields) {
    const std::string head = "\"" + std::string(key) + "\":";
    std::size_t at = std::string::npos;
    for (const char* before : {"{", ","})
      if (at == std::string::npos) at = compact.find(before + head);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no key " << key << " in " << compact;
      continue;
    }
    const std::size_t begin = at + 1 + head.size();
    std::size_t end = begin;
    int depth = 0;
    bool quoted = false;
    for (; end < compact.size(); ++end) {
      const char c = compact[end];
      if (quoted) {
        if (c == '\\')
          ++end;
        else if (c == '"')
          quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth-- == 0) break;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    compact.replace(begin, end - begin, value);
  }
  return compact;
}

}  // namespace qv::effects::testing
