// The texts of reading failures, assembled from their fixed pieces, and the way a found
// value is named in them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace qv::json {

// Found parts: "null", "boolean `true`", "integer `5`", "floating point `2.0`",
// "string \"abc\"", "sequence", "map".
std::string found_bool(bool b);
std::string found_u64(std::uint64_t n);
std::string found_i64(std::int64_t n);
std::string found_f64(double d);
std::string found_string(std::string_view s);
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_seq = "sequence";
inline constexpr std::string_view found_map = "map";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

JsonError invalid_type(std::string_view found, std::string_view expected);
JsonError invalid_value(std::string_view found, std::string_view expected);
JsonError invalid_length(std::size_t n, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_field(std::string_view key, std::span<const std::string_view> keys);
JsonError unknown_variant(std::string_view text, std::span<const std::string_view> variants);
JsonError custom_error(std::string_view message);

// "struct X with N elements", "N elements in sequence" ("1 element in sequence").
std::string struct_with_elements(std::string_view expecting, std::size_t n);
std::string elements_in_sequence(std::size_t n);

}  // namespace qv::json
