/*
 * Puts together the sentences that reading failures carry. The found_ functions name the offending
 * value, one_of lists the accepted names, and the functions returning JsonError splice such pieces
 * into a fixed pattern and wrap the finished text. No state is kept, so the pieces can be built in
 * any order.
 */
#include "json/messages.hpp"

#include <fmt/format.h>

#include "json/number_format.hpp"

namespace qv::json {

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_u64(std::uint64_t n) { return fmt::format("integer `{}`", n); }
std::string found_i64(std::int64_t n) { return fmt::format("integer `{}`", n); }
// Goes through display_f64, which keeps a fraction on whole values: 2.0 reads `2.0` and can't be
// taken for the integer `2`.
std::string found_f64(double d) { return fmt::format("floating point `{}`", display_f64(d)); }

std::string found_string(std::string_view s) {
  // Quotes, backslashes and control characters escaped; everything else as it stands.
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        // The cases above end in continue; breaking here leads on to the range tests below.
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));  // C1 control
      // Steps over that second byte, which would otherwise be written again by itself.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      // No names give an empty text, which is why unknown_field and unknown_variant test for an
      // empty list first.
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
      }
      return out;
    }
  }
}

JsonError invalid_type(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found, expected)};
}
JsonError invalid_value(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found, expected)};
}
JsonError invalid_length(std::size_t n, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", n, expected)};
}
JsonError missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }
JsonError duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }

JsonError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return {fmt::format("unknown field `{}`, there are no fields", key)};
  return {fmt::format("unknown field `{}`, expected {}", key, one_of(keys))};
}

JsonError unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  if (variants.empty()) return {fmt::format("unknown variant `{}`, there are no variants", text)};
  return {fmt::format("unknown variant `{}`, expected {}", text, one_of(variants))};
}

JsonError custom_error(std::string_view message) { return {std::string(message)}; }

// Serves as the expected part of invalid_length: "invalid length 1, expected struct Vec2 with 2
// elements".
std::string struct_with_elements(std::string_view expecting, std::size_t n) {
  return fmt::format("{} with {} elements", expecting, n);
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

}  // namespace qv::json
