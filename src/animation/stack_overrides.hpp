// Writing one frame's animated values into a copy of the layer stack: layer keys (enabled,
// opacity, channel opacity, mask inversion) on the items, every other path into an effect's
// parameters, colour-channel selectors after whole values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "animation/keyframe_sampling.hpp"
#include "document/stack_item.hpp"

namespace qv {

// Follows the "."-separated segments (keys, unsigned indices, a last "$red"/"$green"/"$blue"/
// "$alpha" selector) and writes the value; a path that does not fit leaves the object as it was.
void set_parameter_at_path(json::Value::Object& params, std::span<const std::string_view> segments, json::Value value);
void set_parameter_at_path(json::Value::Object& params, std::string_view path, json::Value value);

// One channel (0..3) of a "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" text; alpha takes 0..1.
std::optional<std::string> set_hex_color_channel(std::string_view color, int channel, double value);

// True for the four "channelOpacity.<channel>" keys, also when the value is not usable.
bool apply_channel_opacity_key(std::optional<document::ChannelOpacity>& channels, std::string_view key,
                               const json::Value& value);

// False for "mask.invert" (applied on its own) and for blend modes, which are never animated:
// a last segment "blendMode", "blendStyle", "fieldBlendMode", "longShadowBlend", or "blend"
// with a text value.
bool is_parameter_override_path(std::string_view path, const json::Value& value);

// Items in place: group children, mask groups' children and 3D scene nodes included.
void apply_stack_value_overrides(std::vector<document::StackItem>& items, const StackValueOverrides& overrides);

// The items from `start` on with the frame's values applied, disabled items removed and every
// level in `order`; the input is not changed.
std::vector<document::StackItem> resolve_animated_stack_tail(std::span<const document::StackItem> items,
                                                             std::size_t start, const StackValueOverrides& overrides);

}  // namespace qv
