/*
 * Describes the linked-program records and their union to the JSON layer, and reads them by two
 * routes. A whole program goes through the union descriptor, which finds the variant by "kind".
 * Content that was set aside goes straight to the record of a variant already identified, so its
 * tag must have been taken off first.
 */
#include "document/linked_program.hpp"

#include "document/field_index.hpp"
#include "document/from_content.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const GeneratedKeyframe*) {
  using K = GeneratedKeyframe;
  // Key order is also the order of the array form: time, value, easing.
  static const RecordDesc d =
      record<K>("GeneratedKeyframe", {field<&K::time>("time"), field<&K::value>("value"), field<&K::easing>("easing")},
                {.deny_unknown = true});
  return d;
}

const RecordDesc& record_desc(const Drift*) {
  static const RecordDesc d = variant_record<Drift>(
      "LinkedProgram", "Drift", {field<&Drift::delta>("delta"), field<&Drift::duration_seconds>("durationSeconds")},
      {.deny_unknown = true});
  return d;
}

const RecordDesc& record_desc(const Cycle*) {
  // Same keys as Drift, so the two can't be told apart by shape; only the tag separates them.
  static const RecordDesc d = variant_record<Cycle>(
      "LinkedProgram", "Cycle", {field<&Cycle::delta>("delta"), field<&Cycle::duration_seconds>("durationSeconds")},
      {.deny_unknown = true});
  return d;
}

const RecordDesc& record_desc(const Curve*) {
  static const RecordDesc d =
      variant_record<Curve>("LinkedProgram", "Curve",
                            {field<&Curve::duration_seconds>("durationSeconds"), field<&Curve::loop>("loop"),
                             field<&Curve::keyframes>("keyframes")},
                            {.deny_unknown = true});
  return d;
}

const UnionDesc& union_desc(const LinkedProgram*) {
  // Keep this order in step with the std::variant bases: the header promises 0, 1 and 2 for drift,
  // cycle and curve.
  static const UnionDesc d =
      union_of<LinkedProgram>("LinkedProgram", {.tagging = Tagging::Internal, .tag = "kind"},
                              {variant<LinkedProgram, Drift>("drift"), variant<LinkedProgram, Cycle>("cycle"),
                               variant<LinkedProgram, Curve>("curve")});
  return d;
}

Result<LinkedProgram, JsonError> linked_program_from_value(const Value& v) { return from_value<LinkedProgram>(v); }
Result<std::size_t, JsonError> identify_linked_program_kind(const Value& kind) {
  const std::string* text = kind.as_string();
  // A kind that is not text is reported as a wrong type here, before any name is looked up.
  if (!text) return Err{invalid_type(describe_found(kind), "variant identifier")};
  // For example, "cycle" gives 1.
  return variant_index<LinkedProgram>(*text);
}
Result<Drift, JsonError> linked_program_drift_from_content(const Content& c) { return from_content<Drift>(c); }
Result<Cycle, JsonError> linked_program_cycle_from_content(const Content& c) { return from_content<Cycle>(c); }
Result<Curve, JsonError> linked_program_curve_from_content(const Content& c) { return from_content<Curve>(c); }
Result<std::vector<GeneratedKeyframe>, JsonError> generated_keyframes_from_value(const Content& c) {
  return from_content<std::vector<GeneratedKeyframe>>(c);
}

}  // namespace qv::document
