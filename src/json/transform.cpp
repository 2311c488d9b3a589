/*
 * Ties two small structs to the generic record code. Each gets a descriptor, built once on first
 * use, that pairs JSON keys with member pointers, and the read, write and convert functions
 * forward to templates instantiated for that struct. The descriptor of Transform also answers
 * which field a key names.
 */
#include "json/transform.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::json {

const RecordDesc& record_desc(const Vec2*) {
  static const RecordDesc d = record<Vec2>("Vec2", {
                                                       field<&Vec2::x>("x"),
                                                       field<&Vec2::y>("y"),
                                                   });
  return d;
}

const RecordDesc& record_desc(const Transform*) {
  // The order here is a contract: identify_transform_field hands out positions in this list, so
  // inserting or swapping a field changes the numbers its callers rely on.
  static const RecordDesc d = record<Transform>("Transform", {
                                                                 field<&Transform::translate>("translate"),
                                                                 field<&Transform::rotate>("rotate"),
                                                                 field<&Transform::scale>("scale"),
                                                                 field<&Transform::anchor>("anchor"),
                                                             });
  return d;
}

Result<Vec2, JsonError> vec2_from_value(const Value& v) { return from_value<Vec2>(v); }
Result<Vec2, JsonError> read_vec2(std::string_view text) { return from_text<Vec2>(text); }
std::string serialize_vec2(const Vec2& v) { return to_compact(v); }
Value vec2_to_value(const Vec2& v) { return to_value(v); }

Result<Transform, JsonError> transform_from_value(const Value& v) { return from_value<Transform>(v); }
Result<Transform, JsonError> read_transform(std::string_view text) { return from_text<Transform>(text); }
std::string serialize_transform(const Transform& t) { return to_compact(t); }
Value transform_to_value(const Transform& t) { return to_value(t); }

std::size_t identify_transform_field(std::string_view key) {
  // The null pointer serves to pick the overload; record_desc does not read it. "scale" gives 2,
  // while a key without a field gives a negative index and becomes 4.
  const int i = record_desc(static_cast<const Transform*>(nullptr)).find(key);
  return i < 0 ? 4 : static_cast<std::size_t>(i);
}

}  // namespace qv::json
