/*
 * Describes how an effect's field input maps to JSON, reads it, and writes it as compact text for
 * use as a cache key. The descriptors nest: the input holds a source, a procedural source holds a
 * shape, and both of these are unions that pick their alternative by a "kind" key in the same
 * object. Reading is lenient, as most settings have defaults, but a few keys that give a source
 * its meaning have none. The same tables serve reading, writing and key lookup, so a change to one
 * affects them all.
 */
#include "document/field_input.hpp"

#include "json/from_value.hpp"
#include "json/messages.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// Every field may be left out, so an object holding only its tag still reads, as a shape centred
// at 0.5, 0.5 with radius 0.5. The keys are in snake_case, unlike the camelCase of the enclosing
// records. A key spelled "centerX" matches no field and counts as one to skip, so a misspelling
// yields the default instead of an error.
const RecordDesc& record_desc(const RadialShape*) {
  using S = RadialShape;
  static const RecordDesc d = variant_record<S>("ShapeField", "Radial",
                                                {
                                                    field<&S::center_x>("center_x").defaulted(),
                                                    field<&S::center_y>("center_y").defaulted(),
                                                    field<&S::radius>("radius").defaulted(),
                                                });
  return d;
}

const RecordDesc& record_desc(const LinearShape*) {
  using S = LinearShape;
  static const RecordDesc d = variant_record<S>(
      "ShapeField", "Linear", {field<&S::angle>("angle").defaulted(), field<&S::offset>("offset").defaulted()});
  return d;
}

const RecordDesc& record_desc(const EllipseShape*) {
  using S = EllipseShape;
  static const RecordDesc d = variant_record<S>("ShapeField", "Ellipse",
                                                {
                                                    field<&S::center_x>("center_x").defaulted(),
                                                    field<&S::center_y>("center_y").defaulted(),
                                                    field<&S::radius_x>("radius_x").defaulted(),
                                                    field<&S::radius_y>("radius_y").defaulted(),
                                                });
  return d;
}

const RecordDesc& record_desc(const RectangleShape*) {
  using S = RectangleShape;
  static const RecordDesc d = variant_record<S>("ShapeField", "Rectangle",
                                                {
                                                    field<&S::center_x>("center_x").defaulted(),
                                                    field<&S::center_y>("center_y").defaulted(),
                                                    field<&S::width>("width").defaulted(),
                                                    field<&S::height>("height").defaulted(),
                                                    field<&S::roundness>("roundness").defaulted(),
                                                });
  return d;
}

// The entries follow the order of the alternatives in ShapeField, and identify_shape_field_kind
// returns a position in this list: "ellipse" gives 2, the index of EllipseShape. Insert a shape at
// the same place in both.
const UnionDesc& union_desc(const ShapeField*) {
  static const UnionDesc d = union_of<ShapeField>("ShapeField", {.tagging = Tagging::Internal, .tag = "kind"},
                                                  {
                                                      variant<ShapeField, RadialShape>("radial"),
                                                      variant<ShapeField, LinearShape>("linear"),
                                                      variant<ShapeField, EllipseShape>("ellipse"),
                                                      variant<ShapeField, RectangleShape>("rectangle"),
                                                  });
  return d;
}

// The default for an asset source is Luminance, the second member, so position 0 must not be taken
// for the default. The same holds for AssetFit, whose default Stretch is at position 2.
const EnumDesc& enum_desc(const AssetChannel*) {
  static const EnumDesc d = make_enum("AssetChannel", {"alpha", "luminance"});
  return d;
}
const EnumDesc& enum_desc(const AssetFit*) {
  static const EnumDesc d = make_enum("AssetFit", {"cover", "contain", "stretch"});
  return d;
}
const EnumDesc& enum_desc(const AssetEdge*) {
  static const EnumDesc d = make_enum("AssetEdge", {"clamp", "zero", "repeat", "mirror"});
  return d;
}

// The shape has no default, whereas the feather does. A default-constructed ShapeField holds a
// RadialShape, so defaulting the shape would turn a missing one into a centred radial field
// without notice. The shape is an object with its own "kind": a procedural source whose shape
// holds only the kind "linear" gets angle 0, offset 0.5 and feather 0.
const RecordDesc& record_desc(const ProceduralSource*) {
  using S = ProceduralSource;
  static const RecordDesc d = variant_record<S>("EffectFieldSource", "Procedural",
                                                {field<&S::shape>("shape"), field<&S::feather>("feather").defaulted()});
  return d;
}

// Only the asset's identifier must be given; without it there would be nothing to sample. The
// other three fall back to luminance, stretch and clamp.
const RecordDesc& record_desc(const AssetSource*) {
  using S = AssetSource;
  static const RecordDesc d = variant_record<S>("EffectFieldSource", "Asset",
                                                {
                                                    field<&S::asset_id>("assetId"),
                                                    field<&S::channel>("channel").defaulted(),
                                                    field<&S::fit>("fit").defaulted(),
                                                    field<&S::edge>("edge").defaulted(),
                                                });
  return d;
}

// The first three alternatives are empty structs, so the tag is all they carry. SourceAlpha comes
// first and is therefore what a default-constructed source holds.
const UnionDesc& union_desc(const EffectFieldSource*) {
  using U = EffectFieldSource;
  static const UnionDesc d = union_of<U>("EffectFieldSource", {.tagging = Tagging::Internal, .tag = "kind"},
                                         {
                                             variant<U, SourceAlpha>("sourceAlpha"),
                                             variant<U, SourceLuminance>("sourceLuminance"),
                                             variant<U, LayerMaskSource>("layerMask"),
                                             variant<U, ProceduralSource>("procedural"),
                                             variant<U, AssetSource>("asset"),
                                         });
  return d;
}

// An empty object is valid input: it reads as opacity taken from the source alpha, not inverted,
// with levels 0 to 1 and no threshold. The threshold is optional because a threshold of 0 is a
// real setting, distinct from having none. Field order here is also the key order of the
// serialized text, so moving a line changes the cache keys.
const RecordDesc& record_desc(const EffectFieldInput*) {
  using F = EffectFieldInput;
  static const RecordDesc d = record<F>("EffectFieldInput", {
                                                                field<&F::semantic>("semantic").defaulted(),
                                                                field<&F::source>("source").defaulted(),
                                                                field<&F::invert>("invert").defaulted(),
                                                                field<&F::black_point>("blackPoint").defaulted(),
                                                                field<&F::white_point>("whitePoint").defaulted(),
                                                                field<&F::blur_px>("blurPx").defaulted(),
                                                                field<&F::threshold>("threshold").defaulted(),
                                                                field<&F::erode_px>("erodePx").defaulted(),
                                                                field<&F::dilate_px>("dilatePx").defaulted(),
                                                            });
  return d;
}

Result<EffectFieldInput, JsonError> effect_field_input_from_value(const Value& v) {
  return from_value<EffectFieldInput>(v);
}
Result<EffectFieldSource, JsonError> effect_field_source_from_value(const Value& v) {
  return from_value<EffectFieldSource>(v);
}
Result<ShapeField, JsonError> shape_field_from_value(const Value& v) { return from_value<ShapeField>(v); }
Result<MaskValueKind, JsonError> effect_field_semantic_from_value(const Value& v) {
  return from_value<MaskValueKind>(v);
}
// Because the text serves as a cache key, each member that affects the result must be in the
// descriptor. One left out would give two different inputs the same key, and the cached result of
// one could be used for the other.
std::string serialize_effect_field_input(const EffectFieldInput& f) { return to_compact(f); }

// Unlike the identify functions in the header, which return positions, this one returns the
// enumerator itself. It takes a bare text only, with no one-key object form.
Result<MaskValueKind, JsonError> identify_mask_value_kind(std::string_view text) {
  const EnumDesc& d = Codec<MaskValueKind>::desc();
  const int i = d.find(text);
  // The lookup gives a negative number for an unknown text. It has to be caught before the cast
  // below, which would otherwise produce a value that names no member; the error lists the
  // accepted texts instead.
  if (i < 0) return Err{unknown_variant(text, d.texts)};
  // The cast is right only while the descriptor's texts stand in the order of the enumerators.
  return static_cast<MaskValueKind>(i);
}

}  // namespace qv::document
