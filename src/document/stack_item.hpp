// One layer of a layer stack and the records it holds: the effect, group, 3D scene and portal layers,
// their per-channel opacity and the mask group any layer may carry. The types are mutually
// recursive (a group holds a stack, a mask holds a stack, every layer may hold a mask), so
// they are declared together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/field_index.hpp"
#include "document/scene3d.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

using json::JsonError;
using json::Value;

struct StackItem;

// Any number is kept as given; consumers clamp to 0..1.
struct ChannelOpacity {
  float red = 1;
  float green = 1;
  float blue = 1;
  float alpha = 1;
  friend bool operator==(const ChannelOpacity&, const ChannelOpacity&) = default;
};

enum class MaskSource : std::uint8_t { Transparent, Image };
enum class MaskInterpretation : std::uint8_t { Luminance, Alpha };
enum class MaskValueKind : std::uint8_t { Opacity, Height, Depth, Luminance, Edge };

struct MaskOutputMetadata {
  MaskValueKind semantic = MaskValueKind::Opacity;
};

struct MaskGroup {
  std::string id;
  std::vector<StackItem> children;
  MaskSource source = MaskSource::Transparent;
  MaskInterpretation interpretation = MaskInterpretation::Luminance;
  MaskOutputMetadata output;
  bool invert = false;
  bool disabled = false;
};

struct EffectDescriptor {
  std::string id;
  std::string type;
  bool enabled = false;
  Value parameters;  // the effect's own reader interprets it when the effect is set up
  std::int32_t order = 0;
  std::optional<std::string> blend_mode;
  std::optional<float> opacity;
  std::optional<ChannelOpacity> channel_opacity;
  std::optional<std::string> name;
  std::optional<MaskGroup> mask;
  bool locked = false;
};

enum class GroupResolutionSource : std::uint8_t { Auto, Canvas, Media };

struct GroupDescriptor {
  std::string id;
  std::string name;
  bool enabled = false;
  std::int32_t order = 0;
  std::optional<std::string> blend_mode;
  std::optional<float> opacity;
  std::optional<ChannelOpacity> channel_opacity;
  bool collapsed = false;
  std::optional<MaskGroup> mask;
  bool self_contained = false;
  GroupResolutionSource resolution_source = GroupResolutionSource::Auto;
  bool render_local_output = false;  // read, never written: set only for a one-off preview
  bool locked = false;
  std::optional<Value> macro;  // the page's description of the preset it came from; opaque here
  std::vector<StackItem> children;
};

enum class PortalRole : std::uint8_t { Input, Output };

struct PortalDescriptor {
  std::string id;
  PortalRole role = PortalRole::Input;
  std::string pair_id;
  std::string name;
  bool enabled = false;
  std::int32_t order = 0;
  std::string color_id;
  std::optional<std::string> blend_mode;
  std::optional<float> opacity;
  std::optional<MaskGroup> mask;
  bool locked = false;
};

struct Scene3DDescriptor {
  std::string id;
  std::string name;
  bool enabled = true;
  std::int32_t order = 0;
  std::optional<std::string> blend_mode;
  std::optional<float> opacity;
  std::optional<ChannelOpacity> channel_opacity;
  std::optional<MaskGroup> mask;
  bool collapsed = false;
  bool locked = false;
  std::string camera_id;  // the renderer looks it up among the enabled camera nodes
  Scene3DRenderSettings render;
  Scene3DEnvironment environment;
  std::vector<Scene3DNode> children;
};

// Tagged by "kind": "effect", "group", "scene3d", "portal".
struct StackItem : std::variant<EffectDescriptor, GroupDescriptor, Scene3DDescriptor, PortalDescriptor> {
  using variant::variant;
};

const json::RecordDesc& record_desc(const ChannelOpacity*);
const json::EnumDesc& enum_desc(const MaskSource*);
const json::EnumDesc& enum_desc(const MaskInterpretation*);
const json::EnumDesc& enum_desc(const MaskValueKind*);
const json::RecordDesc& record_desc(const MaskOutputMetadata*);
const json::RecordDesc& record_desc(const MaskGroup*);
const json::RecordDesc& record_desc(const EffectDescriptor*);
const json::EnumDesc& enum_desc(const GroupResolutionSource*);
const json::RecordDesc& record_desc(const GroupDescriptor*);
const json::EnumDesc& enum_desc(const PortalRole*);
const json::RecordDesc& record_desc(const PortalDescriptor*);
const json::RecordDesc& record_desc(const Scene3DDescriptor*);
const json::UnionDesc& union_desc(const StackItem*);

// Lists of layers: the first failing item fails the whole read.
Result<std::vector<StackItem>, JsonError> read_stack_items(std::string_view text);
Result<std::vector<StackItem>, JsonError> stack_items_from_values(Value::Array&& elements);
// From content buffered with the enclosing layer: a group's or a mask group's children.
Result<std::vector<StackItem>, JsonError> stack_items_from_content(const json::Content& c);
// The variant a buffered "kind" value names (see identify_stack_item_kind); not a text fails.
Result<std::size_t, JsonError> stack_item_kind_from_content(const json::Content& tag);
// The buffered value of a layer's "channelOpacity" that is not null.
Result<ChannelOpacity, JsonError> channel_opacity_from_content(const json::Content& c);
void write_stack_item(json::Writer& w, const StackItem& item);
void stack_items_to_value(Value::Object& out, std::string_view key, const std::vector<StackItem>& items);
void channel_opacity_to_value(Value::Object& out, const std::optional<ChannelOpacity>& c);

Result<MaskGroup, JsonError> mask_group_from_value(const Value& v);
Result<MaskGroup, JsonError> mask_group_from_content(const json::Content& c);
// A layer's "mask": null is none.
Result<std::optional<MaskGroup>, JsonError> optional_mask_group_from_content(const json::Content& c);
Result<MaskOutputMetadata, JsonError> mask_output_metadata_from_content(const json::Content& c);
// Buffered content also names a source or interpretation by its position number.
Result<MaskSource, JsonError> mask_source_from_content(const json::Content& c);
Result<MaskInterpretation, JsonError> mask_interpretation_from_content(const json::Content& c);
Result<MaskValueKind, JsonError> mask_value_kind_from_content(const json::Content& c);
Result<MaskSource, JsonError> mask_group_source_from_value(const Value& v);
Result<MaskInterpretation, JsonError> mask_interpretation_from_value(const Value& v);
// Only for a layer that has a mask: a layer without one has no "mask" key in text.
void write_mask_field(json::Writer& w, const MaskGroup& mask);
// The value tree keeps "mask": null for a layer without a mask.
void mask_group_to_value(Value::Object& out, const std::optional<MaskGroup>& mask);

// The composite mode number shared with the GPU composite kernel; unknown texts are "normal".
std::uint32_t blend_mode_id(const std::optional<std::string>& blend_mode);
// Whether the item takes part in rendering: a group only when enabled with an enabled child.
bool stack_item_is_enabled(const StackItem& item);
// No mask, or a switched-off one, masks nothing; otherwise it needs an enabled child.
bool mask_group_is_enabled(const std::optional<MaskGroup>& mask);
// Whether an effect's parameters ask for earlier frames: boolean true under "usesTemporalFrames",
// "temporalFrames" or "temporalMode", or at /temporal/enabled; else the boolean at
// /temporal/frames. Never fails.
bool params_request_temporal_frames(const Value& parameters);
// Exactly the 13 temporal effect types; a type that only begins "temporal_" is not one.
bool is_temporal_effect_type(std::string_view type);

// 0 red … 3 alpha; 4 for a key to be skipped.
inline std::size_t identify_channel_opacity_field(std::string_view key) { return field_index<ChannelOpacity>(key); }
// The variant a "kind" text names (0 effect, 1 group, 2 scene3d, 3 portal).
inline Result<std::size_t, JsonError> identify_stack_item_kind(std::string_view kind) {
  return variant_index<StackItem>(kind);
}

}  // namespace qv::document
