// Rows of a record whose defaults are long: the record's compact defaults with a few values
// changed, so each row shows only what it reads differently.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qv::effects::testing {

// The end of the JSON value that starts at `at` in compact text.
inline std::size_t value_end(const std::string& text, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return text.size();
}

// `written` with the value of each named top-level key replaced; a key it lacks is a fault of
// the test itself.
inline std::string written_with(std::string written,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [key, value] : values) {
    const std::string name = "\"" + std::string(key) + "\":";
    const std::size_t at = written.find(name);
    if (at == std::string::npos) throw std::logic_error("no key " + name);
    const std::size_t start = at + name.size();
    written.replace(start, value_end(written, start) - start, value);
  }
  return written;
}

}  // namespace qv::effects::testing
