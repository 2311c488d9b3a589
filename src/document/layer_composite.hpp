// The compositing part of a layer update: the layer's switch, opacity, blend mode and
// per-channel opacity, as a parameter update carries it under "composite".
#pragma once

#include <optional>
#include <string>

#include "document/stack_item.hpp"

namespace qv::document {

struct LayerCompositeState {
  bool enabled = false;
  float opacity = 0;       // not clamped
  std::string blend_mode;  // any text; the compositor maps it with blend_mode_id
  std::optional<ChannelOpacity> channel_opacity;
};

const json::RecordDesc& record_desc(const LayerCompositeState*);

// Null gives none.
Result<std::optional<LayerCompositeState>, JsonError> layer_composite_state_from_value(const Value& v);
Result<std::optional<ChannelOpacity>, JsonError> channel_opacity_from_value(const Value& v);
// The list form of a stack argument: the value must be an array.
Result<std::vector<StackItem>, JsonError> stack_item_from_value(const Value& v);

}  // namespace qv::document
