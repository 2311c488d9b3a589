// Reading reports back: an envelope is a header line, an item header line and the event.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"

namespace qv::testing {

struct Envelope {
  json::Value header, item, event;
};

inline Envelope parse_envelope(const std::string& text) {
  Envelope e;
  auto first = text.find('\n');
  auto second = first == std::string::npos ? first : text.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << text;
  if (second == std::string::npos) return e;
  EXPECT_EQ(text.back(), '\n');
  auto part = [&](std::size_t from, std::size_t to) {
    auto v = json::parse(std::string_view(text).substr(from, to - from));
    EXPECT_TRUE(v.ok()) << text.substr(from, to - from);
    return v.ok() ? std::move(*v) : json::Value();
  };
  e.header = part(0, first);
  e.item = part(first + 1, second);
  e.event = part(second + 1, text.size() - 1);
  return e;
}

// The text at a path of object keys, or "" when there is none.
inline std::string text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (auto k : keys) {
    at = at->find(k);
    if (!at) return "";
  }
  return at->as_string() ? *at->as_string() : "";
}

}  // namespace qv::testing
