// One command call from a page, as the shell hands it to the dispatcher.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "utils/bytes.hpp"

namespace qv {

// The one answer to a call: a JSON value (as compact text), raw bytes, or an error text.
struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text;  // the JSON text, or the error text
  Bytes bytes;

  static Answer json(std::string t) { return {Kind::Json, std::move(t), {}}; }
  static Answer raw(Bytes b) { return {Kind::Bytes, {}, std::move(b)}; }
  static Answer error(std::string e) { return {Kind::Error, std::move(e), {}}; }
};

struct Invocation {
  std::string command;
  // Label of the calling webview's window, taken from the webview itself.
  std::string window_label;
  // The request body: a JSON object of arguments, or, when `raw` is set, the raw payload;
  // the arguments of a raw call then come from its header "x-qv-args" (a percent-encoded
  // JSON object).
  Bytes body;
  bool raw = false;
  std::map<std::string, std::string> headers;
  // Delivers exactly one answer; may be called from any thread.
  std::function<void(Answer)> respond;
};

}  // namespace qv
