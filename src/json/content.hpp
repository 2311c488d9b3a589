// Buffered content: a value held while a tagged or untagged enum finds out which variant it
// is reading. Unlike a parsed value, an object keeps its entries in the order they were met,
// repeated keys included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace qv::json {

class TextReader;

class Content {
 public:
  using Kind = Value::Kind;
  using Array = std::vector<Content>;
  using Object = std::vector<std::pair<std::string, Content>>;

  Content() = default;
  explicit Content(bool b) : v_(b) {}
  explicit Content(std::uint64_t n) : v_(n) {}
  explicit Content(std::int64_t n) : v_(n) {}
  explicit Content(double d) : v_(d) {}
  explicit Content(std::string s) : v_(std::move(s)) {}
  explicit Content(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  explicit Content(Array a) : v_(std::move(a)) {}
  explicit Content(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;  // the unsigned form only
  std::optional<std::int64_t> as_i64() const;   // the signed form only
  std::optional<double> as_f64() const;         // any number

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Reads one value from text into content (nesting counted as for any value).
bool read_content(TextReader& r, Content& out);
// The same value as content, entries in key order; and back (a later repeated key wins).
Content to_content(const Value& v);
Value content_to_value(const Content& c);

std::string describe_found(const Content& c);

}  // namespace qv::json
