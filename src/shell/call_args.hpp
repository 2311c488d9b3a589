// Reading the arguments of a shell call: optional members of the argument object, with a clear
// error when one is present but of the wrong kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::shell {

inline Result<std::optional<std::string>> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (const std::string* s = v->as_string()) return std::optional<std::string>(*s);
  return Err{"argument " + std::string(key) + " must be a string"};
}

inline Result<bool> bool_arg(const json::Value& args, std::string_view key, bool fallback) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return fallback;
  if (auto b = v->as_bool()) return *b;
  return Err{"argument " + std::string(key) + " must be a boolean"};
}

inline Result<std::string> required_string(const json::Value& args, std::string_view key) {
  auto s = string_arg(args, key);
  if (!s.ok()) return Err{std::move(s).error()};
  if (!*s) return Err{"missing argument " + std::string(key)};
  return std::move(**s);
}

}  // namespace qv::shell
