// The CPU walk of a layer stack with its prefix cache: every prefix of the stack has a key in
// the effect cache, so a request that changes only a later layer starts from the cached image
// of the unchanged part. The running image stays in main memory throughout.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "render/stack_render.hpp"
#include "render/walk_common.hpp"

namespace qv {

// Walks `items` from `base` (a CPU image); `prefix` names the list's place in the document
// (none at the top level). The first failing item ends the walk with its error text.
Result<LayerImage> cpu_walk(std::span<const document::StackItem> items, LayerImage base,
                            const StackRenderContext& ctx, const std::optional<std::string>& prefix,
                            RenderScope& scope);

// The CPU walk of one frame (or of a mask's children) from `start`, in a fresh scope.
Result<LayerImage> cpu_walk_in_new_scope(std::span<const document::StackItem> items, LayerImage start,
                                         const StackRenderContext& ctx,
                                         const std::optional<std::string>& prefix = std::nullopt);

}  // namespace qv
