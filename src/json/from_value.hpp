// The entry points of the record framework for any readable type: from a parsed value and
// from text, and the writers back to text and to a value.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace qv::json {

// Reads T from a parsed value (no position in errors). Nesting is limited as in text, so a
// value built in code fails with "recursion limit exceeded" where its text would.
template <class T>
Result<T, JsonError> from_value(const Value& v) {
  T out{};
  if (auto st = Codec<T>::read(v, out, Ctx::Value); !st) return Err{std::move(st).error()};
  return out;
}

// Reads T directly from JSON text: keys in document order, repeated keys refused, positions
// in errors, only blanks after the value.
template <class T>
Result<T, JsonError> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read_text(r, out) || !r.end()) return Err{r.take_error()};
  return out;
}

template <class T>
std::string to_compact(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

template <class T>
std::string to_indented(const T& v) {
  std::string out;
  Writer w(out, true);
  Codec<T>::write(w, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace qv::json
