// Lenient unsigned numbers: any JSON number, rounded (halves away from zero) and clamped into
// the type's range; anything else fails with "expected numeric value". The optional forms take
// null as no value (the 64-bit one then says "expected numeric value or null").
#pragma once

#include <cstdint>
#include <optional>

#include "json/codec.hpp"

namespace qv::json {

Result<std::uint8_t, JsonError> deserialize_clamped_u8(const Value& v);
Result<std::uint8_t, JsonError> deserialize_rounded_u8(const Value& v);
Result<std::uint32_t, JsonError> deserialize_rounded_u32(const Value& v);
Result<std::uint64_t, JsonError> deserialize_rounded_u64(const Value& v);
Result<std::optional<std::uint32_t>, JsonError> deserialize_optional_rounded_u32(const Value& v);
Result<std::optional<std::uint64_t>, JsonError> deserialize_rounded_optional_u64(const Value& v);

// The field readers behind them (from a tree; from text the value is parsed first).
template <class T>
struct Lenient;

#define QV_JSON_LENIENT(T)                                     \
  template <>                                                  \
  struct Lenient<T> {                                          \
    static JsonStatus read(const Value& v, T& out, Ctx ctx);   \
    static JsonStatus read(const Content& v, T& out, Ctx ctx); \
    static bool read_text(TextReader& r, T& out);              \
  };

QV_JSON_LENIENT(std::uint8_t)
QV_JSON_LENIENT(std::uint32_t)
QV_JSON_LENIENT(std::uint64_t)
QV_JSON_LENIENT(std::optional<std::uint32_t>)
QV_JSON_LENIENT(std::optional<std::uint64_t>)

#undef QV_JSON_LENIENT

}  // namespace qv::json
