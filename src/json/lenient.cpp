/*
 * Reads unsigned integers from any JSON number, rounding fractions and clamping to the target's
 * range instead of failing. The readers all end in one template that works on parsed values and
 * buffered content alike, and the optional ones wrap it to accept null. Reading from text first
 * builds a parsed value and then converts that, while the free functions at the end return a
 * result instead of filling a reference.
 */
#include "json/lenient.hpp"

#include <cmath>
#include <limits>

#include "json/text_tree.hpp"

namespace qv::json {
namespace {

constexpr std::string_view expected_number = "expected numeric value";
constexpr std::string_view expected_number_or_null = "expected numeric value or null";

// Fails only for a value that is not a number, a string such as "5" included, and then leaves out
// untouched.
template <class U, class Node>
JsonStatus rounded(const Node& v, U& out, std::string_view failure) {
  constexpr U max = std::numeric_limits<U>::max();
  switch (v.kind()) {
    case Value::Kind::U64: {
      const std::uint64_t n = *v.as_u64();
      // The comparison is made in 64 bits, so 300 read as uint8_t gives 255 rather than the
      // wrapped 44.
      out = n > max ? max : static_cast<U>(n);
      return ok();
    }
    // The signed form gives 0 whatever it holds, so -5 is no error.
    case Value::Kind::I64:
      out = 0;
      return ok();
    case Value::Kind::F64: {
      // Halves round away from zero: 2.5 gives 3, and -0.5 gives -1, which then becomes 0. The
      // test for not being above zero also sends NaN to 0. The range is settled before the cast
      // because converting an out-of-range double to an integer is undefined.
      const double r = std::round(*v.as_f64());
      // 2^64 and above saturate for the 64-bit readers; the others clamp at their maximum.
      if (!(r > 0))
        out = 0;
      else if (r >= static_cast<double>(max))
        out = max;
      else
        out = static_cast<U>(r);
      return ok();
    }
    default:
      return Err{custom_error(failure)};
  }
}

template <class U, class Node>
JsonStatus rounded_optional(const Node& v, std::optional<U>& out, std::string_view failure) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  // Converting into a local leaves out unchanged on failure.
  U n = 0;
  if (auto st = rounded(v, n, failure); !st) return st;
  out = n;
  return ok();
}

// The whole value is parsed before its type is looked at, so a syntax error inside an array is
// reported ahead of the complaint that an array is not a number.
template <class T>
bool read_parsed(TextReader& r, T& out) {
  Value v;
  if (!read_text_tree(r, v)) return false;
  if (auto st = Lenient<T>::read(v, out, Ctx::Value); !st) return r.fail_with(std::move(st).error());
  return true;
}

template <class T>
Result<T, JsonError> read_lenient(const Value& v) {
  T out{};
  if (auto st = Lenient<T>::read(v, out, Ctx::Value); !st) return Err{std::move(st).error()};
  return out;
}

}  // namespace

// The context plays no part in these readers: parsed and buffered numbers convert alike.
JsonStatus Lenient<std::uint8_t>::read(const Value& v, std::uint8_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
JsonStatus Lenient<std::uint8_t>::read(const Content& v, std::uint8_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
bool Lenient<std::uint8_t>::read_text(TextReader& r, std::uint8_t& out) { return read_parsed(r, out); }

JsonStatus Lenient<std::uint32_t>::read(const Value& v, std::uint32_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
JsonStatus Lenient<std::uint32_t>::read(const Content& v, std::uint32_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
bool Lenient<std::uint32_t>::read_text(TextReader& r, std::uint32_t& out) { return read_parsed(r, out); }

JsonStatus Lenient<std::uint64_t>::read(const Value& v, std::uint64_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
JsonStatus Lenient<std::uint64_t>::read(const Content& v, std::uint64_t& out, Ctx) {
  return rounded(v, out, expected_number);
}
bool Lenient<std::uint64_t>::read_text(TextReader& r, std::uint64_t& out) { return read_parsed(r, out); }

JsonStatus Lenient<std::optional<std::uint32_t>>::read(const Value& v, std::optional<std::uint32_t>& out, Ctx) {
  return rounded_optional(v, out, expected_number);
}
JsonStatus Lenient<std::optional<std::uint32_t>>::read(const Content& v, std::optional<std::uint32_t>& out, Ctx) {
  return rounded_optional(v, out, expected_number);
}
bool Lenient<std::optional<std::uint32_t>>::read_text(TextReader& r, std::optional<std::uint32_t>& out) {
  return read_parsed(r, out);
}

// Same as the 32-bit optional apart from the failure text, which here names null too.
JsonStatus Lenient<std::optional<std::uint64_t>>::read(const Value& v, std::optional<std::uint64_t>& out, Ctx) {
  return rounded_optional(v, out, expected_number_or_null);
}
JsonStatus Lenient<std::optional<std::uint64_t>>::read(const Content& v, std::optional<std::uint64_t>& out, Ctx) {
  return rounded_optional(v, out, expected_number_or_null);
}
bool Lenient<std::optional<std::uint64_t>>::read_text(TextReader& r, std::optional<std::uint64_t>& out) {
  return read_parsed(r, out);
}

// Same conversion as the rounded form below: 2.6 gives 3 and 300 gives 255 from either.
Result<std::uint8_t, JsonError> deserialize_clamped_u8(const Value& v) { return read_lenient<std::uint8_t>(v); }
Result<std::uint8_t, JsonError> deserialize_rounded_u8(const Value& v) { return read_lenient<std::uint8_t>(v); }
Result<std::uint32_t, JsonError> deserialize_rounded_u32(const Value& v) { return read_lenient<std::uint32_t>(v); }
Result<std::uint64_t, JsonError> deserialize_rounded_u64(const Value& v) { return read_lenient<std::uint64_t>(v); }
Result<std::optional<std::uint32_t>, JsonError> deserialize_optional_rounded_u32(const Value& v) {
  return read_lenient<std::optional<std::uint32_t>>(v);
}
Result<std::optional<std::uint64_t>, JsonError> deserialize_rounded_optional_u64(const Value& v) {
  return read_lenient<std::optional<std::uint64_t>>(v);
}

}  // namespace qv::json
