// Which field of a record a key names, which variant of a tagged union a tag text names and
// which member of a plain enum a text names, by the type's own table: the key matchers that
// the readers use, for callers that need them.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/messages.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

// The field's position in declaration order; the field count for a key to be skipped.
template <class T>
std::size_t field_index(std::string_view key) {
  const json::RecordDesc& d = json::Codec<T>::desc();
  const int i = d.find(key);
  return i < 0 ? d.fields.size() : static_cast<std::size_t>(i);
}

// The variant's position, or the unknown-variant error listing the accepted texts.
template <class U>
Result<std::size_t, json::JsonError> variant_index(std::string_view tag) {
  const json::UnionDesc& d = json::Codec<U>::desc();
  const int i = d.find(tag);
  if (i < 0) return Err{json::unknown_variant(tag, d.names)};
  return static_cast<std::size_t>(i);
}

// The member's position. `entry` is the value of the one-key object form (null names the
// member; anything else is refused as a unit variant's wrong type); absent for a plain string.
template <class E>
Result<std::size_t, json::JsonError> enum_identity(std::string_view text, const json::Value* entry) {
  const json::EnumDesc& d = json::Codec<E>::desc();
  const int i = d.find(text);
  if (i < 0) return Err{json::unknown_variant(text, d.texts)};
  if (entry && !entry->is_null()) return Err{json::invalid_type(json::describe_found(*entry), "unit")};
  return static_cast<std::size_t>(i);
}

}  // namespace qv::document
