// The JSON text writer under every serializer: compact (no whitespace) or indented (two
// spaces per level, ": " after keys). Callers announce each array element and object key;
// the writer places commas, line breaks and indentation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::json {

class Value;

class Writer {
 public:
  explicit Writer(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  // Shortest round-trip form at the value's width; NaN and infinities as null.
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);

  void begin_array();
  void element();  // before each element
  void end_array();
  void begin_object();
  void key(std::string_view k);  // before each entry's value
  void end_object();

  void value(const Value& v);

  // Where the first number that JSON cannot carry was written as null (its offset in the
  // text), or npos.
  std::size_t first_non_finite() const { return first_non_finite_; }

 private:
  void newline_indent();
  void non_finite();

  std::string& out_;
  bool indented_;
  std::size_t first_non_finite_ = std::string::npos;
  std::vector<std::uint8_t> has_items_;  // one flag per open array or object
};

// The member of a JSON text that holds the value starting at `offset`, as a path of keys and
// indices: "items[2].opacity" (empty for the whole text).
std::string member_path_at(std::string_view text, std::size_t offset);

// The string with its quotes and exactly these escapes: \" \\ \b \f \n \r \t, and \u00xx
// (lowercase hex) for the other bytes below 0x20.
void append_quoted(std::string& out, std::string_view s);

}  // namespace qv::json
