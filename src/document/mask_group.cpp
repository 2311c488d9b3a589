/*
 * Maps mask groups and their enums to JSON and decides whether a mask has any effect. The readers
 * come in two sets, one for parsed values and one for buffered content, and both name the same
 * types, so one descriptor serves both. The two write helpers place the mask under the same "mask"
 * key, one in a streamed object and one in a value tree.
 */
#include "document/from_content.hpp"
#include "document/stack_item.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// Buffered layer content also carries the position number of a source or interpretation.
const EnumDesc& enum_desc(const MaskSource*) {
  static const EnumDesc d = make_enum("MaskSource", {"transparent", "image"}, EnumDesc::Position::Buffered);
  return d;
}

const EnumDesc& enum_desc(const MaskInterpretation*) {
  static const EnumDesc d = make_enum("MaskInterpretation", {"luminance", "alpha"}, EnumDesc::Position::Buffered);
  return d;
}

const EnumDesc& enum_desc(const MaskValueKind*) {
  // Unlike the two enums above, this one does not ask for position numbers in buffered content.
  static const EnumDesc d = make_enum("MaskValueKind", {"opacity", "height", "depth", "luminance", "edge"});
  return d;
}

const RecordDesc& record_desc(const MaskOutputMetadata*) {
  static const RecordDesc d =
      record<MaskOutputMetadata>("MaskOutputMetadata", {field<&MaskOutputMetadata::semantic>("semantic").defaulted()});
  return d;
}

const RecordDesc& record_desc(const MaskGroup*) {
  // Only id must be present. A mask given as {"id": "m1"} is complete, and the other six fields
  // take their defaults.
  static const RecordDesc d =
      record<MaskGroup>("MaskGroup", {
                                         field<&MaskGroup::id>("id"),
                                         field<&MaskGroup::children>("children").defaulted(),
                                         field<&MaskGroup::source>("source").defaulted(),
                                         field<&MaskGroup::interpretation>("interpretation").defaulted(),
                                         field<&MaskGroup::output>("output").defaulted(),
                                         field<&MaskGroup::invert>("invert").defaulted(),
                                         field<&MaskGroup::disabled>("disabled").defaulted(),
                                     });
  return d;
}

Result<MaskGroup, JsonError> mask_group_from_value(const Value& v) { return from_value<MaskGroup>(v); }

Result<MaskGroup, JsonError> mask_group_from_content(const Content& c) { return from_content<MaskGroup>(c); }
// For places where a mask may be absent; the reader above needs an actual group.
Result<std::optional<MaskGroup>, JsonError> optional_mask_group_from_content(const Content& c) {
  return from_content<std::optional<MaskGroup>>(c);
}
Result<MaskOutputMetadata, JsonError> mask_output_metadata_from_content(const Content& c) {
  return from_content<MaskOutputMetadata>(c);
}
Result<MaskSource, JsonError> mask_source_from_content(const Content& c) { return from_content<MaskSource>(c); }
Result<MaskInterpretation, JsonError> mask_interpretation_from_content(const Content& c) {
  return from_content<MaskInterpretation>(c);
}
Result<MaskValueKind, JsonError> mask_value_kind_from_content(const Content& c) {
  return from_content<MaskValueKind>(c);
}
Result<MaskSource, JsonError> mask_group_source_from_value(const Value& v) { return from_value<MaskSource>(v); }
Result<MaskInterpretation, JsonError> mask_interpretation_from_value(const Value& v) {
  return from_value<MaskInterpretation>(v);
}

// The writer must be inside an open object, because a key is written first. The parameter is a
// plain group, so a caller holding an optional mask decides beforehand whether to write the field.
void write_mask_field(Writer& w, const MaskGroup& mask) {
  w.key("mask");
  Codec<MaskGroup>::write(w, mask);
}

// An existing "mask" entry is replaced. The entry is set even when there is no mask, so the key is
// present either way.
void mask_group_to_value(Value::Object& out, const std::optional<MaskGroup>& mask) {
  out.insert_or_assign("mask", Codec<std::optional<MaskGroup>>::to_value(mask));
}

// A mask counts as enabled only if it exists, is not disabled itself and has at least one enabled
// child. With no children the answer is false, whatever its source.
bool mask_group_is_enabled(const std::optional<MaskGroup>& mask) {
  if (!mask || mask->disabled) return false;
  // The first enabled child settles it: with one disabled and one enabled child the result is
  // true.
  for (const StackItem& child : mask->children)
    if (stack_item_is_enabled(child)) return true;
  return false;
}

}  // namespace qv::document
