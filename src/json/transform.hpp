// The 2-D placement of a layer or of effect content, and its pairs of numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/record_desc.hpp"

namespace qv::json {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Every field is required; a record holding a Transform decides what an absent one means.
struct Transform {
  Vec2 translate;
  float rotate = 0;
  Vec2 scale{1, 1};
  Vec2 anchor;
  friend bool operator==(const Transform&, const Transform&) = default;
};

const RecordDesc& record_desc(const Vec2*);
const RecordDesc& record_desc(const Transform*);

Result<Vec2, JsonError> vec2_from_value(const Value& v);
Result<Vec2, JsonError> read_vec2(std::string_view text);
std::string serialize_vec2(const Vec2& v);
Value vec2_to_value(const Vec2& v);

Result<Transform, JsonError> transform_from_value(const Value& v);
Result<Transform, JsonError> read_transform(std::string_view text);
std::string serialize_transform(const Transform& t);
Value transform_to_value(const Transform& t);

// The field a key names: 0 translate, 1 rotate, 2 scale, 3 anchor; 4 for any other key.
std::size_t identify_transform_field(std::string_view key);

}  // namespace qv::json
