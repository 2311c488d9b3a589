// A record's object text as a list of entries, so that each row of a table changes only the
// key it is about: replace or add one entry, or leave one out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::json::testing {

struct ObjectText {
  std::vector<std::pair<std::string, std::string>> entries;  // key, value as JSON text

  std::string text() const {
    std::string out = "{";
    for (const auto& [k, v] : entries) out += (out.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
    return out + "}";
  }
  // The entry's value replaced, or the entry added at the end.
  ObjectText with(std::string_view key, std::string value) const {
    ObjectText o = *this;
    for (auto& [k, v] : o.entries)
      if (k == key) {
        v = std::move(value);
        return o;
      }
    o.entries.emplace_back(key, std::move(value));
    return o;
  }
  ObjectText without(std::string_view key) const {
    ObjectText o = *this;
    std::erase_if(o.entries, [&](const auto& e) { return e.first == key; });
    return o;
  }
};

}  // namespace qv::json::testing
