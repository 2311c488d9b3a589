/*
 * Reads and writes the basic JSON types: booleans, integers, floats, strings and opaque values.
 * The basic types share one template for parsed values and buffered content, which reports failure
 * in a JsonStatus, while the text route returns false and leaves the error in the TextReader.
 * Integers from either route end in int_from, so ranges and messages agree. Readers of the basic
 * types assign the output only on success, so a failed read keeps the old value.
 */
#include "json/codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "json/text_tree.hpp"

namespace qv::json {
namespace {

using Kind = Value::Kind;

// Chosen by size and sign rather than by type name, so distinct types of the same width share a
// name: any signed type of 2 bytes gives i16.
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// An integer field takes an integer form within its range; a float form is the wrong type.
template <class I>
JsonStatus int_from(Kind kind, std::uint64_t u, std::int64_t i, double f, I& out) {
  constexpr auto name = int_name<I>();
  switch (kind) {
    case Kind::U64:
      // An unsigned number can only be too large, so one comparison is enough: for u8, 255 passes
      // and 300 is refused.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return Err{invalid_value(found_u64(u), name)};
      out = static_cast<I>(u);
      return ok();
    // Only the lower bound is tested, which relies on non-negative numbers arriving as U64. For
    // i8, -128 passes and -129 is refused; an unsigned target refuses whatever comes this way.
    case Kind::I64:
      if constexpr (std::is_signed_v<I>) {
        if (i >= std::numeric_limits<I>::min()) {
          out = static_cast<I>(i);
          return ok();
        }
      }
      return Err{invalid_value(found_i64(i), name)};
    // Even a whole number in float form, such as 3.0, is refused.
    default:
      return Err{invalid_type(found_f64(f), name)};
  }
}

// Node is Value or Content. The kind is checked first, so each accessor is dereferenced only in
// its matching case, and the unused arguments of int_from are zeros.
template <class I, class Node>
JsonStatus read_int(const Node& v, I& out) {
  switch (v.kind()) {
    case Kind::U64:
      return int_from(Kind::U64, *v.as_u64(), 0, 0, out);
    case Kind::I64:
      return int_from(Kind::I64, 0, *v.as_i64(), 0, out);
    case Kind::F64:
      return int_from(Kind::F64, 0, 0, *v.as_f64(), out);
    default:
      return Err{invalid_type(describe_found(v), int_name<I>())};
  }
}

// A number from text, or the failure that names what stands there instead.
bool text_number(TextReader& r, std::string_view expected, TextNumber& n) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type(expected);
  // A minus is consumed here and reported to parse_number by the flag, while a first digit stays
  // unread. For -12 the parser starts at the 1 with false; for 12 it starts at the 1 with true.
  if (c == '-') r.eat();
  return r.parse_number(c != '-', n);
}

// Errors built by int_from know nothing of the text, so the reader adds the position before it
// keeps the error.
bool fail_positioned(TextReader& r, JsonStatus st) {
  JsonError e = std::move(st).error();
  r.fix_position(e);
  return r.fail_with(std::move(e));
}

template <class I>
bool read_int_text(TextReader& r, I& out) {
  TextNumber n;
  if (!text_number(r, int_name<I>(), n)) return false;
  // Translates the text parser's kinds to those of Value, so that int_from serves both routes; it
  // uses only the one of the three numbers that fits the kind.
  auto kind = n.kind == TextNumber::Kind::U64 ? Kind::U64 : n.kind == TextNumber::Kind::I64 ? Kind::I64 : Kind::F64;
  if (auto st = int_from(kind, n.u, n.i, n.f, out); !st) return fail_positioned(r, std::move(st));
  return true;
}

// The nearest 32-bit float; magnitudes beyond its range become infinities of their sign.
float narrow(double d) {
  // The bound lies midway between the largest float, 0x1.fffffep127, and 2^128. From there on
  // rounding to nearest gives infinity, so the cast is kept for smaller magnitudes. NaN fails the
  // comparison and goes through the cast.
  if (std::fabs(d) >= 0x1.ffffffp127)
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Integer forms are accepted and rounded if the type cannot hold them: 16777217 becomes 16777216
// as a 32-bit float. A 32-bit target is narrowed from the stored double here, unlike in the text
// route, which goes back to the digits.
template <class F, class Node>
JsonStatus read_float(const Node& v, F& out) {
  constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
  switch (v.kind()) {
    case Kind::U64:
      out = static_cast<F>(*v.as_u64());
      return ok();
    case Kind::I64:
      out = static_cast<F>(*v.as_i64());
      return ok();
    case Kind::F64:
      if constexpr (sizeof(F) == 4)
        out = narrow(*v.as_f64());
      else
        out = *v.as_f64();
      return ok();
    default:
      return Err{invalid_type(describe_found(v), name)};
  }
}

template <class Node>
JsonStatus read_bool(const Node& v, bool& out) {
  if (auto b = v.as_bool()) {
    out = *b;
    return ok();
  }
  return Err{invalid_type(describe_found(v), "a boolean")};
}

template <class Node>
JsonStatus read_string(const Node& v, std::string& out) {
  if (auto* s = v.as_string()) {
    out = *s;
    return ok();
  }
  return Err{invalid_type(describe_found(v), "a string")};
}

// JSON has no form for NaN or infinity, so they become the empty Value that the optional codec
// also uses for no value.
Value float_value(double d) { return std::isfinite(d) ? Value(d) : Value(); }

}  // namespace

std::string array_expectation(std::size_t n) { return "an array of length " + std::to_string(n); }
std::string tuple_expectation(std::size_t n) { return "a tuple of size " + std::to_string(n); }

// bool
JsonStatus Codec<bool>::read(const Value& v, bool& out, Ctx) { return read_bool(v, out); }
JsonStatus Codec<bool>::read(const Content& v, bool& out, Ctx) { return read_bool(v, out); }
bool Codec<bool>::read_text(TextReader& r, bool& out) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 't' || c == 'f') {
    r.eat();
    // The first letter is already consumed, so only the rest of the word is matched; out is set
    // once the whole word has been seen.
    if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
    out = c == 't';
    return true;
  }
  return r.fail_invalid_type("a boolean");
}
void Codec<bool>::write(Writer& w, const bool& v) { w.boolean(v); }
Value Codec<bool>::to_value(const bool& v) { return Value(v); }

// integers
#define QV_JSON_INT_CODEC(T)                                                            \
  JsonStatus Codec<T>::read(const Value& v, T& out, Ctx) { return read_int(v, out); }   \
  JsonStatus Codec<T>::read(const Content& v, T& out, Ctx) { return read_int(v, out); } \
  bool Codec<T>::read_text(TextReader& r, T& out) { return read_int_text(r, out); }     \
  void Codec<T>::write(Writer& w, const T& v) {                                         \
    if constexpr (std::is_signed_v<T>)                                                  \
      w.i64(v);                                                                         \
    else                                                                                \
      w.u64(v);                                                                         \
  }                                                                                     \
  Value Codec<T>::to_value(const T& v) { return Value(v); }

// Each line defines the five members declared for that type in the header; the sign of the type
// picks the writer's i64 or u64.
QV_JSON_INT_CODEC(std::uint8_t)
QV_JSON_INT_CODEC(std::uint16_t)
QV_JSON_INT_CODEC(std::uint32_t)
QV_JSON_INT_CODEC(std::uint64_t)
QV_JSON_INT_CODEC(std::int8_t)
QV_JSON_INT_CODEC(std::int16_t)
QV_JSON_INT_CODEC(std::int32_t)
QV_JSON_INT_CODEC(std::int64_t)
#undef QV_JSON_INT_CODEC

// floats
JsonStatus Codec<float>::read(const Value& v, float& out, Ctx) { return read_float(v, out); }
JsonStatus Codec<float>::read(const Content& v, float& out, Ctx) { return read_float(v, out); }
bool Codec<float>::read_text(TextReader& r, float& out) {
  TextNumber n;
  if (!text_number(r, "f32", n)) return false;
  switch (n.kind) {
    case TextNumber::Kind::U64:
      out = static_cast<float>(n.u);
      break;
    case TextNumber::Kind::I64:
      out = static_cast<float>(n.i);
      break;
    case TextNumber::Kind::F64: {
      // Rounded once, from the written digits to the nearest 32-bit value.
      const std::string_view digits = r.text_since(n.start).substr(0, n.end - n.start);
      float f = 0;
      // Going through the parsed double would round twice and could land on the neighbouring
      // float.
      const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), f);
      // from_chars reports overflow and underflow with the same code and leaves f untouched, so
      // the parsed double tells them apart: 1e39 is above 1 and narrows to infinity, while 1e-50
      // is cast and becomes zero.
      if (res.ec == std::errc::result_out_of_range) f = std::fabs(n.f) > 1 ? narrow(n.f) : static_cast<float>(n.f);
      out = f;
      break;
    }
  }
  return true;
}
void Codec<float>::write(Writer& w, const float& v) { w.f32(v); }
// The float is widened to double exactly, so 0.1f is stored as roughly 0.100000001 and not as 0.1.
Value Codec<float>::to_value(const float& v) { return float_value(v); }

JsonStatus Codec<double>::read(const Value& v, double& out, Ctx) { return read_float(v, out); }
JsonStatus Codec<double>::read(const Content& v, double& out, Ctx) { return read_float(v, out); }
bool Codec<double>::read_text(TextReader& r, double& out) {
  TextNumber n;
  if (!text_number(r, "f64", n)) return false;
  // The F64 form needs no second parse, since n.f already has the target's width.
  out = n.kind == TextNumber::Kind::U64   ? static_cast<double>(n.u)
        : n.kind == TextNumber::Kind::I64 ? static_cast<double>(n.i)
                                          : n.f;
  return true;
}
void Codec<double>::write(Writer& w, const double& v) { w.f64(v); }
Value Codec<double>::to_value(const double& v) { return float_value(v); }

// text
JsonStatus Codec<std::string>::read(const Value& v, std::string& out, Ctx) { return read_string(v, out); }
JsonStatus Codec<std::string>::read(const Content& v, std::string& out, Ctx) { return read_string(v, out); }
bool Codec<std::string>::read_text(TextReader& r, std::string& out) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.fail_invalid_type("a string");
  r.eat();
  std::string_view s;
  if (!r.parse_str(s)) return false;
  // Copies the characters out of the view, so the result does not depend on the reader's storage.
  out.assign(s);
  return true;
}
void Codec<std::string>::write(Writer& w, const std::string& v) { w.string(v); }
Value Codec<std::string>::to_value(const std::string& v) { return Value(v); }

// opaque JSON
JsonStatus Codec<Value>::read(const Value& v, Value& out, Ctx) {
  // The tree is copied whole without entering a TreeLevel for each of its levels, so its depth is
  // checked up front against what the enclosing readers have left. With 3 levels entered, the
  // subtree may nest max_depth - 3 more.
  if (!v.nests_within(TreeLevel::room())) return Err{depth_exceeded()};
  out = v;
  return ok();
}
JsonStatus Codec<Value>::read(const Content& v, Value& out, Ctx) {
  out = content_to_value(v);
  return ok();
}
// The reader is handed on with no check of the first character, because an opaque value may be of
// any JSON kind.
bool Codec<Value>::read_text(TextReader& r, Value& out) { return read_text_tree(r, out); }
void Codec<Value>::write(Writer& w, const Value& v) { w.value(v); }
Value Codec<Value>::to_value(const Value& v) { return v; }

}  // namespace qv::json
