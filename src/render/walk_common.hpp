// The steps both stack walks take for every item: its prefix key, the cache lookup with the
// cache's counters, its share of the progress bar, the cancellation test, the CPU dispatcher
// call and the texts of the item kinds this build does not render. The walks differ only in
// where the running image lives between items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/stack_item.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/stack_render.hpp"
#include "utils/siphash.hpp"

namespace qv {

// Whether a walk keys its items: the context allows the cache and the cache is switched on.
bool stack_caching_active(const StackRenderContext& ctx);

// Prefix keys of one walk. Every item is fed in stack order, also those that get no key, so a
// later key still names its whole prefix; a key is finished with the frame's settings and salt.
class PrefixKeys {
 public:
  // `width` x `height` is the size the keys name: the CPU walk's base size, the resident walk's
  // canvas. `prefix` names the list's place in the document (none at the top level).
  PrefixKeys(const StackRenderContext& ctx, const std::optional<std::string>& prefix, std::uint32_t width,
             std::uint32_t height);

  // Feeds the item and answers its key. None from the first item that uses a live input on, and
  // none for an item that asks for earlier frames while the context captures them (a cached
  // image would skip the capture).
  std::optional<std::string> next(const document::StackItem& item);

 private:
  const StackRenderContext& ctx_;
  SipHasher hasher_;
  std::uint32_t width_, height_;
  bool temporal_seen_ = false, live_seen_ = false;
};

// The cached image of a prefix, counted on the cache as a hit or a miss. With `need_cpu_bytes`
// a GPU entry is read back; one that cannot be (no GPU, a failed read-back) is a miss.
std::optional<LayerImage> restore_cached_prefix(EffectCache& cache, const std::string& key, bool need_cpu_bytes);

// The item's reporter over its share [i/n, (i+1)/n] of the context's reporter, or none.
std::optional<RenderProgressReporter> item_progress(const StackRenderContext& ctx, std::size_t index,
                                                    const document::StackItem& item);

// The walk's error when the render was cancelled before item `index` (0-based in its list).
std::optional<std::string> cancellation_before_item(std::size_t index);

// Groups, portals, 3D scenes and layer masks are not rendered by this build yet: their error.
std::optional<std::string> item_not_built(const document::StackItem& item);

// The CPU dispatcher's call for an effect on `pixels`, with the frame's settings.
CpuEffectCall cpu_effect_call(const StackRenderContext& ctx, std::string_view effect_type,
                              const json::Value& parameters, std::string_view effect_id, const Bytes& pixels,
                              std::uint32_t width, std::uint32_t height, RenderProgressReporter* progress);

}  // namespace qv
