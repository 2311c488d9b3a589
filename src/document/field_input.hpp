// An effect's field input: a scalar field over the image taken from the layer's pixels, its
// mask, an image asset or a procedural shape, with the level and morphology settings applied
// after sampling. Read from the effect's parameters; written back only as the resolver's
// cache key. Values are kept as given: the resolver clamps and interprets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "document/field_index.hpp"
#include "document/stack_item.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

// Positions and sizes in normalised image coordinates (0..1 across and down); angle in degrees.
struct RadialShape {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float radius = 0.5f;
  friend bool operator==(const RadialShape&, const RadialShape&) = default;
};
struct LinearShape {
  float angle = 0;
  float offset = 0.5f;
  friend bool operator==(const LinearShape&, const LinearShape&) = default;
};
struct EllipseShape {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float radius_x = 0.5f;
  float radius_y = 0.5f;
  friend bool operator==(const EllipseShape&, const EllipseShape&) = default;
};
struct RectangleShape {
  float center_x = 0.5f;
  float center_y = 0.5f;
  float width = 1;
  float height = 1;
  float roundness = 0;
  friend bool operator==(const RectangleShape&, const RectangleShape&) = default;
};
// Tagged by "kind": "radial", "linear", "ellipse", "rectangle"; snake_case keys.
struct ShapeField : std::variant<RadialShape, LinearShape, EllipseShape, RectangleShape> {
  using variant::variant;
};

enum class AssetChannel : std::uint8_t { Alpha, Luminance };
enum class AssetFit : std::uint8_t { Cover, Contain, Stretch };
enum class AssetEdge : std::uint8_t { Clamp, Zero, Repeat, Mirror };

struct SourceAlpha {
  friend bool operator==(const SourceAlpha&, const SourceAlpha&) = default;
};
struct SourceLuminance {
  friend bool operator==(const SourceLuminance&, const SourceLuminance&) = default;
};
struct LayerMaskSource {
  friend bool operator==(const LayerMaskSource&, const LayerMaskSource&) = default;
};
struct ProceduralSource {
  ShapeField shape;
  float feather = 0;
  friend bool operator==(const ProceduralSource&, const ProceduralSource&) = default;
};
struct AssetSource {
  std::string asset_id;
  AssetChannel channel = AssetChannel::Luminance;
  AssetFit fit = AssetFit::Stretch;
  AssetEdge edge = AssetEdge::Clamp;
  friend bool operator==(const AssetSource&, const AssetSource&) = default;
};
// Tagged by "kind": "sourceAlpha", "sourceLuminance", "layerMask", "procedural", "asset".
struct EffectFieldSource : std::variant<SourceAlpha, SourceLuminance, LayerMaskSource, ProceduralSource, AssetSource> {
  using variant::variant;
};

struct EffectFieldInput {
  MaskValueKind semantic = MaskValueKind::Opacity;
  EffectFieldSource source;
  bool invert = false;
  float black_point = 0;
  float white_point = 1;
  float blur_px = 0;
  std::optional<float> threshold;
  float erode_px = 0;
  float dilate_px = 0;
  friend bool operator==(const EffectFieldInput&, const EffectFieldInput&) = default;
};

const json::RecordDesc& record_desc(const RadialShape*);
const json::RecordDesc& record_desc(const LinearShape*);
const json::RecordDesc& record_desc(const EllipseShape*);
const json::RecordDesc& record_desc(const RectangleShape*);
const json::UnionDesc& union_desc(const ShapeField*);
const json::EnumDesc& enum_desc(const AssetChannel*);
const json::EnumDesc& enum_desc(const AssetFit*);
const json::EnumDesc& enum_desc(const AssetEdge*);
const json::RecordDesc& record_desc(const ProceduralSource*);
const json::RecordDesc& record_desc(const AssetSource*);
const json::UnionDesc& union_desc(const EffectFieldSource*);
const json::RecordDesc& record_desc(const EffectFieldInput*);

Result<EffectFieldInput, JsonError> effect_field_input_from_value(const Value& v);
Result<EffectFieldSource, JsonError> effect_field_source_from_value(const Value& v);
Result<ShapeField, JsonError> shape_field_from_value(const Value& v);
Result<MaskValueKind, JsonError> effect_field_semantic_from_value(const Value& v);
// Compact, keys in declaration order: the resolver's cache key.
std::string serialize_effect_field_input(const EffectFieldInput& f);

inline std::size_t identify_effect_field_input_field(std::string_view key) {
  return field_index<EffectFieldInput>(key);
}
inline Result<std::size_t, JsonError> identify_effect_field_source_kind(std::string_view kind) {
  return variant_index<EffectFieldSource>(kind);
}
inline Result<std::size_t, JsonError> identify_shape_field_kind(std::string_view kind) {
  return variant_index<ShapeField>(kind);
}
Result<MaskValueKind, JsonError> identify_mask_value_kind(std::string_view text);
inline std::size_t identify_mask_group_field(std::string_view key) { return field_index<MaskGroup>(key); }

}  // namespace qv::document
