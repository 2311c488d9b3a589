/*
 * Gives typed access to buffered content and converts it to and from parsed values. Both
 * conversions switch on the kind, take the matching payload and recurse into arrays and objects,
 * so the two types must share one set of kinds. Text reaches the buffer through the shared tree
 * reader, and a switch of the same shape words an unexpected value for error messages.
 */
#include "json/content.hpp"

#include "json/messages.hpp"
#include "json/text_reader.hpp"
#include "json/text_tree.hpp"

namespace qv::json {

std::optional<bool> Content::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}
std::optional<std::uint64_t> Content::as_u64() const {
  if (auto* n = std::get_if<std::uint64_t>(&v_)) return *n;
  return std::nullopt;
}
std::optional<std::int64_t> Content::as_i64() const {
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  return std::nullopt;
}
// Integers are widened, which is lossy above 2^53: 9007199254740993 comes back as
// 9007199254740992. The exact integer is had only from as_u64 or as_i64.
std::optional<double> Content::as_f64() const {
  if (auto* n = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*n);
  if (auto* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  if (auto* n = std::get_if<double>(&v_)) return *n;
  return std::nullopt;
}

bool read_content(TextReader& r, Content& out) { return read_text_tree(r, out); }

// Each accessor is dereferenced without a test because the kind has just been matched. A new kind
// needs its own case, or it turns into null at the end.
Content to_content(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return Content();
    case Value::Kind::Bool:
      return Content(*v.as_bool());
    case Value::Kind::U64:
      return Content(*v.as_u64());
    case Value::Kind::I64:
      return Content(*v.as_i64());
    case Value::Kind::F64:
      return Content(*v.as_f64());
    case Value::Kind::String:
      return Content(*v.as_string());
    case Value::Kind::Array: {
      Content::Array items;
      items.reserve(v.as_array()->size());
      for (const Value& e : *v.as_array()) items.push_back(to_content(e));
      return Content(std::move(items));
    }
    case Value::Kind::Object: {
      Content::Object entries;
      entries.reserve(v.as_object()->size());
      for (const auto& [k, e] : *v.as_object()) entries.emplace_back(k, to_content(e));
      return Content(std::move(entries));
    }
  }
  return Content();
}

Value content_to_value(const Content& c) {
  switch (c.kind()) {
    case Value::Kind::Null:
      return Value();
    case Value::Kind::Bool:
      return Value(*c.as_bool());
    case Value::Kind::U64:
      return Value(*c.as_u64());
    case Value::Kind::I64:
      return Value(*c.as_i64());
    case Value::Kind::F64:
      return Value(*c.as_f64());
    case Value::Kind::String:
      return Value(*c.as_string());
    case Value::Kind::Array: {
      Value::Array items;
      items.reserve(c.as_array()->size());
      for (const Content& e : *c.as_array()) items.push_back(content_to_value(e));
      return Value(std::move(items));
    }
    case Value::Kind::Object: {
      Value::Object::Entries entries;
      entries.reserve(c.as_object()->size());
      for (const auto& [k, e] : *c.as_object()) entries.emplace_back(k, content_to_value(e));
      // Buffered entries may repeat a key or come unsorted: a=1, b=2, a=3 becomes a=3, b=2.
      return Value(Value::Object::later_wins(std::move(entries)));
    }
  }
  return Value();
}

// Scalars and strings pass their value on to the wording; arrays and objects are named by kind
// alone, so their size does not affect the message.
std::string describe_found(const Content& c) {
  switch (c.kind()) {
    case Value::Kind::Null:
      return std::string(found_null);
    case Value::Kind::Bool:
      return found_bool(*c.as_bool());
    case Value::Kind::U64:
      return found_u64(*c.as_u64());
    case Value::Kind::I64:
      return found_i64(*c.as_i64());
    case Value::Kind::F64:
      return found_f64(*c.as_f64());
    case Value::Kind::String:
      return found_string(*c.as_string());
    case Value::Kind::Array:
      return std::string(found_seq);
    case Value::Kind::Object:
      return std::string(found_map);
  }
  return {};
}

}  // namespace qv::json
