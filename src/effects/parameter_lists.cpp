/*
 * Ties the JSON keys of each list-held record to its members and reads whole lists of those
 * records into vectors. The descriptor overloads hold the key tables, and the reading functions
 * hand their value to json::from_value with the matching vector type. A descriptor's pointer
 * argument only selects the overload and is never read, so a typed null pointer is enough. Each
 * descriptor is a function-local static, built on the first call and shared from then on, so
 * callers may keep the reference. A reading function returns either the vector or a JsonError.
 */
#include "effects/parameter_lists.hpp"

#include "json/from_value.hpp"
#include "json/messages.hpp"
#include "json/record.hpp"
#include "json/text.hpp"

namespace qv::effects {

using json::field;

// The position and the colour carry no defaulted mark, unlike the other two members. Those two are
// optionals, so the gradient code can tell an absent alpha from an alpha of 0.
const json::RecordDesc& record_desc(const ColorStop*) {
  using R = ColorStop;
  // The language makes this initialisation run once even when several threads arrive together, so
  // no lock is needed here or in the other descriptors.
  static const json::RecordDesc d =
      json::record<R>("ColorStop", {field<&R::position>("position"), field<&R::color>("color"),
                                    field<&R::alpha>("alpha").defaulted(), field<&R::interp>("interp").defaulted()});
  return d;
}

// Both coordinates are defaulted here, whereas Point below marks neither of its own; the two types
// are not interchangeable as list elements.
const json::RecordDesc& record_desc(const Point2*) {
  using R = Point2;
  static const json::RecordDesc d =
      json::record<R>("Point2", {field<&R::x>("x").defaulted(), field<&R::y>("y").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const TwistStop*) {
  using R = TwistStop;
  static const json::RecordDesc d =
      json::record<R>("TwistStop", {field<&R::v>("v").defaulted(), field<&R::angleDeg>("angleDeg").defaulted()});
  return d;
}

// The struct's initialisers are not all zero: the rest and current positions start at 0.5 and the
// rotation mode at "manual". Changing them in the header changes what a sparse pin means.
const json::RecordDesc& record_desc(const PuppetPin*) {
  using R = PuppetPin;
  static const json::RecordDesc d =
      json::record<R>("PuppetPin", {field<&R::id>("id").defaulted(), field<&R::restX>("restX").defaulted(),
                                    field<&R::restY>("restY").defaulted(), field<&R::x>("x").defaulted(),
                                    field<&R::y>("y").defaulted(), field<&R::rotationDeg>("rotationDeg").defaulted(),
                                    field<&R::rotationMode>("rotationMode").defaulted(),
                                    field<&R::depth>("depth").defaulted(), field<&R::fixed>("fixed").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const ReactionSeedPoint*) {
  using R = ReactionSeedPoint;
  static const json::RecordDesc d = json::record<R>(
      "ReactionSeedPoint", {field<&R::x>("x").defaulted(), field<&R::y>("y").defaulted(),
                            field<&R::radius>("radius").defaulted(), field<&R::polarity>("polarity").defaulted()});
  return d;
}

const json::EnumDesc& enum_desc(const SmartMaskPromptOp*) {
  // The texts must stand in the order of the enumerators, because identify_smart_mask_prompt_op
  // casts the index found here straight to the enum: "add" is 0 and Add, "subtract" is 1 and
  // Subtract.
  static const json::EnumDesc d = json::make_enum("SmartMaskPromptOp", {"add", "subtract"});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskRegion*) {
  using R = SmartMaskRegion;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskRegion", {field<&R::id>("id").defaulted(), field<&R::op>("op").defaulted(),
                          field<&R::seedX>("seedX").defaulted(), field<&R::seedY>("seedY").defaulted()});
  return d;
}

// Shares the op enum with SmartMaskRegion, so a new operation added to that enum's texts becomes
// available to both records.
const json::RecordDesc& record_desc(const SmartMaskSamPrompt*) {
  using R = SmartMaskSamPrompt;
  static const json::RecordDesc d =
      json::record<R>("SmartMaskSamPrompt", {field<&R::id>("id").defaulted(), field<&R::op>("op").defaulted(),
                                             field<&R::x>("x").defaulted(), field<&R::y>("y").defaulted()});
  return d;
}

// The unit, shape and mode are plain strings here, so a text the brush does not know is kept and
// left to the brush, not refused as an enum text would be.
const json::RecordDesc& record_desc(const BrushStroke*) {
  using R = BrushStroke;
  static const json::RecordDesc d = json::record<R>(
      "BrushStroke",
      {field<&R::strokeId>("strokeId").defaulted(), field<&R::x>("x").defaulted(), field<&R::y>("y").defaulted(),
       field<&R::size>("size").defaulted(), field<&R::sizeUnit>("sizeUnit").defaulted(),
       field<&R::hardness>("hardness").defaulted(), field<&R::color>("color").defaulted(),
       field<&R::opacity>("opacity").defaulted(), field<&R::angle>("angle").defaulted(),
       field<&R::shape>("shape").defaulted(), field<&R::mode>("mode").defaulted()});
  return d;
}

// Describes the elements of SelectRegion's points as well as the list that
// select_region_points_from_value reads, so a change here affects both.
const json::RecordDesc& record_desc(const Point*) {
  using R = Point;
  static const json::RecordDesc d = json::record<R>("Point", {field<&R::x>("x"), field<&R::y>("y")});
  return d;
}

const json::RecordDesc& record_desc(const SelectRegion*) {
  using R = SelectRegion;
  // The tolerance is the record's only integer and goes through json::lenient where the other
  // members use json::field; keep that difference when editing the table.
  static const json::RecordDesc d = json::record<R>(
      "SelectRegion",
      {field<&R::id>("id").defaulted(), field<&R::op>("op").defaulted(),
       field<&R::regionType>("regionType").defaulted(), field<&R::points>("points").defaulted(),
       field<&R::seedX>("seedX").defaulted(), field<&R::seedY>("seedY").defaulted(),
       json::lenient<&R::tolerance>("tolerance").defaulted(), field<&R::contiguous>("contiguous").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const LiquifyAnchor*) {
  using R = LiquifyAnchor;
  static const json::RecordDesc d = json::record<R>(
      "LiquifyAnchor", {field<&R::kind>("kind").defaulted(), field<&R::x>("x").defaulted(),
                        field<&R::y>("y").defaulted(), field<&R::dx>("dx").defaulted(), field<&R::dy>("dy").defaulted(),
                        field<&R::radius>("radius").defaulted(), field<&R::strength>("strength").defaulted()});
  return d;
}

// A pinned sparkle needs its place, so the coordinates are not defaulted; size and intensity are
// optionals, which keeps "not given" apart from a given 0.
const json::RecordDesc& record_desc(const LockedSparklePosition*) {
  using R = LockedSparklePosition;
  static const json::RecordDesc d = json::record<R>(
      "LockedSparklePosition", {field<&R::x>("x"), field<&R::y>("y"), field<&R::uSize>("uSize").defaulted(),
                                field<&R::uIntensity>("uIntensity").defaulted()});
  return d;
}

// Checks the text before the entry, so an unknown name is reported as such even when its entry is
// wrong too: an object with key "add" and value 5 gives the type error, one with key "other" and
// value 5 the unknown variant.
Result<SmartMaskPromptOp, json::JsonError> identify_smart_mask_prompt_op(std::string_view text,
                                                                         const json::Value* entry) {
  const json::EnumDesc& d = enum_desc(static_cast<const SmartMaskPromptOp*>(nullptr));
  const int i = d.find(text);
  if (i < 0) return Err{json::unknown_variant(text, d.texts)};
  // Two kinds of null are accepted: a null pointer means the text was a plain string, a JSON null
  // is the empty payload of the object form. The pointer test must come first, since the second
  // test dereferences it.
  if (entry && !entry->is_null()) return Err{json::invalid_type(json::describe_found(*entry), "unit")};
  // The index is not negative here, and it fits the enum as long as the descriptor lists one text
  // per enumerator.
  return static_cast<SmartMaskPromptOp>(i);
}

Result<std::vector<ColorStop>, json::JsonError> color_stops_from_value(const json::Value& v) {
  return json::from_value<std::vector<ColorStop>>(v);
}
Result<std::vector<Point2>, json::JsonError> point2_list_from_value(const json::Value& v) {
  return json::from_value<std::vector<Point2>>(v);
}
Result<std::vector<TwistStop>, json::JsonError> twist_stops_from_value(const json::Value& v) {
  return json::from_value<std::vector<TwistStop>>(v);
}
Result<std::vector<PuppetPin>, json::JsonError> puppet_pins_from_value(const json::Value& v) {
  return json::from_value<std::vector<PuppetPin>>(v);
}
Result<std::vector<ReactionSeedPoint>, json::JsonError> reaction_seed_points_from_value(const json::Value& v) {
  return json::from_value<std::vector<ReactionSeedPoint>>(v);
}
Result<std::vector<SmartMaskRegion>, json::JsonError> smart_mask_regions_from_value(const json::Value& v) {
  return json::from_value<std::vector<SmartMaskRegion>>(v);
}
Result<std::vector<SmartMaskSamPrompt>, json::JsonError> smart_mask_sam_prompts_from_value(const json::Value& v) {
  return json::from_value<std::vector<SmartMaskSamPrompt>>(v);
}
Result<std::vector<BrushStroke>, json::JsonError> brush_strokes_from_value(const json::Value& v) {
  return json::from_value<std::vector<BrushStroke>>(v);
}
Result<std::vector<SelectRegion>, json::JsonError> select_regions_from_value(const json::Value& v) {
  return json::from_value<std::vector<SelectRegion>>(v);
}
// Reads a point list on its own, outside any SelectRegion, with the same element rules as the
// nested one.
Result<std::vector<Point>, json::JsonError> select_region_points_from_value(const json::Value& v) {
  return json::from_value<std::vector<Point>>(v);
}
Result<std::vector<LiquifyAnchor>, json::JsonError> liquify_anchors_from_value(const json::Value& v) {
  return json::from_value<std::vector<LiquifyAnchor>>(v);
}
Result<std::vector<LockedSparklePosition>, json::JsonError> locked_sparkle_positions_from_value(const json::Value& v) {
  return json::from_value<std::vector<LockedSparklePosition>>(v);
}

}  // namespace qv::effects
