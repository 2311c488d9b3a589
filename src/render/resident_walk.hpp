// The resident walk of one layer stack, bottom to top: each item's stack prefix is looked up
// in the effect cache first, so an unchanged prefix is restored without running anything;
// the image stays on the GPU between effects wherever the effects allow it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "document/stack_item.hpp"
#include "render/resident_batch.hpp"
#include "render/stack_render.hpp"
#include "render/walk_common.hpp"

namespace qv {

// The items are enabled ones only (the caller filters them). Results enter the cache when the
// batch is submitted; the walk ends with a flush. Groups walk their children in the same scope
// and batch, so a portal input inside one is seen by an output after it.
Result<LayerImage> resident_walk(std::span<const document::StackItem> items, LayerImage start,
                                 const StackRenderContext& ctx, const std::optional<std::string>& key_prefix,
                                 RenderScope& scope, ResidentBatch& batch);

// The resident walk of one frame from `start`, in a fresh scope with an empty resident batch.
Result<LayerImage> resident_walk_in_new_scope(std::span<const document::StackItem> items, LayerImage start,
                                              const StackRenderContext& ctx,
                                              const std::optional<std::string>& key_prefix);

}  // namespace qv
