#include "render/layer_walk.hpp"
#include "render/stack_render.hpp"

namespace qv {

Result<LayerImage> render_layer_stack_in_new_scope(std::span<const document::StackItem> items, LayerImage start,
                                                   const StackRenderContext& ctx,
                                                   const std::optional<std::string>& key_prefix) {
  ResidentBatch batch;
  auto out = render_layer_stack(items, std::move(start), ctx, key_prefix, batch);
  // Whatever an error left unsubmitted belongs to no frame.
  drop_resident_batch(batch);
  return out;
}

}  // namespace qv
