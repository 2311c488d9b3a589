// What a command handler is given and what it answers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "host/app_handle.hpp"
#include "json/from_value.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"
#include "utils/try.hpp"

namespace qv {

struct CommandCall {
  AppHandle& app;
  std::string_view command;
  std::string_view window_label;
  const json::Value& args;     // the argument object
  const Bytes* raw = nullptr;  // the payload of a raw call
  const std::map<std::string, std::string>* headers = nullptr;  // a raw call's request headers
};

// JSON already written, for records whose key order is their own (a project document).
struct JsonText {
  std::string text;
};

// A handler's answer: a JSON value, JSON text or raw bytes.
struct Reply {
  std::variant<json::Value, Bytes, JsonText> body;
  Reply() : body(json::Value()) {}
  Reply(json::Value v) : body(std::move(v)) {}
  Reply(Bytes b) : body(std::move(b)) {}
  Reply(JsonText t) : body(std::move(t)) {}
};

using CommandResult = Result<Reply>;
using Handler = CommandResult (*)(const CommandCall&);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads the argument under `key` as T. A missing key fails unless T is optional; an optional
// argument also takes null as no value.
template <class T>
Result<T> arg(const CommandCall& call, std::string_view key) {
  const json::Value* v = call.args.find(key);
  if (!v || (is_optional<T>::value && v->is_null())) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(call.command) + "`: command " +
                 std::string(call.command) + " missing required key " + std::string(key)};
    }
  }
  auto r = json::from_value<T>(*v);
  if (!r.ok())
    return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(call.command) +
               "`: " + r.error().message};
  return std::move(r).value();
}

}  // namespace qv
