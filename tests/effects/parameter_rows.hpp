// Expected records and array inputs of parameter rows, made from a record's defaults written
// compact: a row then names only what it changes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "../json/record_runner.hpp"

namespace qv::effects::parameter_rows {

// Read from a tree, parsed or buffered: the texts carry no position.
constexpr unsigned FromTree = json::testing::FromValue | json::testing::FromBuffered;

// Where the value that starts at `from` ends: the comma or bracket that closes it at its level.
inline std::size_t value_end(const std::string& written, std::size_t from) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = from; i < written.size(); ++i) {
    const char c = written[i];
    if (in_text) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}' || c == ',') {
      if (depth == 0) return i;
      if (c != ',') --depth;
    }
  }
  return written.size();
}

// The record with these fields' values replaced.
inline std::string with(std::string written,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  for (const auto& [key, value] : changes) {
    const std::string at = "\"" + std::string(key) + "\":";
    const std::size_t start = written.find(at);
    if (start == std::string::npos) {
      ADD_FAILURE() << "the record writes no field " << key;
      continue;
    }
    const std::size_t from = start + at.size();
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

}  // namespace qv::effects::parameter_rows
