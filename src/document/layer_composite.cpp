/*
 * Ties LayerCompositeState to its JSON keys and reads it, channel opacities and stack lists out of
 * parsed values. The readers only choose the target type and leave the work to from_value; where
 * that type is optional, null is accepted as none.
 */
#include "document/layer_composite.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const LayerCompositeState*) {
  using L = LayerCompositeState;
  // Built on the first call and kept, since the caller receives a reference. Only channelOpacity
  // may be left out on writing.
  static const RecordDesc d =
      record<L>("LayerCompositeState", {
                                           field<&L::enabled>("enabled"),
                                           field<&L::opacity>("opacity"),
                                           field<&L::blend_mode>("blendMode"),
                                           field<&L::channel_opacity>("channelOpacity").omit_if_none(),
                                       });
  return d;
}

Result<std::optional<LayerCompositeState>, JsonError> layer_composite_state_from_value(const Value& v) {
  return from_value<std::optional<LayerCompositeState>>(v);
}
Result<std::optional<ChannelOpacity>, JsonError> channel_opacity_from_value(const Value& v) {
  return from_value<std::optional<ChannelOpacity>>(v);
}
Result<std::vector<StackItem>, JsonError> stack_item_from_value(const Value& v) {
  return from_value<std::vector<StackItem>>(v);
}

}  // namespace qv::document
