/*
 * Parses a whole JSON text into a Value tree, and names a Value for error messages through the
 * found_ helpers.
 */
#include "json/messages.hpp"
#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "json/text_tree.hpp"

namespace qv::json {

Result<Value, JsonError> parse(std::string_view text) {
  TextReader r(text);
  Result<Value, JsonError> out{Value()};
  // The order matters: end() is asked once a value has been read, so text after it fails too.
  // Either way the error is taken from the reader.
  if (!read_text_tree(r, *out) || !r.end()) return Err{r.take_error()};
  return out;
}

std::string describe_found(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return std::string(found_null);
    case Value::Kind::Bool:
      return found_bool(*v.as_bool());
    case Value::Kind::U64:
      return found_u64(*v.as_u64());
    case Value::Kind::I64:
      return found_i64(*v.as_i64());
    case Value::Kind::F64:
      return found_f64(*v.as_f64());
    case Value::Kind::String:
      return found_string(*v.as_string());
    case Value::Kind::Array:
      return std::string(found_seq);
    case Value::Kind::Object:
      return std::string(found_map);
  }
  return {};
}

}  // namespace qv::json
