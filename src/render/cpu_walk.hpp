// The CPU walk of a layer stack with its prefix cache: every prefix of the stack has a key in
// the effect cache, so a request that changes only a later layer starts from the cached image
// of the unchanged part. The running image stays in main memory throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "render/stack_render.hpp"

namespace qv {

// What a walk leaves for later items of the same frame: a checkpoint under every item's id.
struct ScopeCheckpoint {
  std::string text;                     // the prefix key, or an "uncached-…" label
  std::shared_ptr<const Bytes> pixels;  // kept only when the stack holds a portal
  std::uint32_t width = 0, height = 0;
};

struct RenderScope {
  bool holds_portal = false;
  std::unordered_map<std::string, ScopeCheckpoint> checkpoints;
};

// Walks `items` from `base` (a CPU image); `prefix` names the list's place in the document
// (none at the top level). The first failing item ends the walk with its error text.
Result<LayerImage> cpu_walk(std::span<const document::StackItem> items, const LayerImage& base,
                            const StackRenderContext& ctx, const std::optional<std::string>& prefix,
                            RenderScope& scope);

// The CPU walk of one frame from `start`, in a fresh scope.
Result<LayerImage> cpu_walk_in_new_scope(std::span<const document::StackItem> items, LayerImage start,
                                         const StackRenderContext& ctx);

}  // namespace qv
