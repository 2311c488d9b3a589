// The steps both stack walks take for every item: its prefix key, the cache lookup with the
// cache's counters, its share of the progress bar, the cancellation test, the CPU dispatcher
// call and the texts of the item kinds this build does not render. The walks differ only in
// where the running image lives between items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/stack_item.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/stack_render.hpp"
#include "utils/siphash.hpp"

namespace qv {

// Whether a walk keys its items: the context allows the cache and the cache is switched on.
bool stack_caching_active(const StackRenderContext& ctx);

// What a walk leaves for later items of the same frame: a checkpoint under every item's id, and
// under its pair id for a portal input.
struct ScopeCheckpoint {
  std::string text;                 // the prefix key, or an "uncached-…" label
  std::optional<LayerImage> image;  // kept only when the stack holds a portal
  std::uint32_t width = 0, height = 0;
};

struct RenderScope {
  bool holds_portal = false;
  std::unordered_map<std::string, ScopeCheckpoint> checkpoints;
  std::set<std::string> warned_portals;  // a missing input is logged once per frame
};

// Stores the item's checkpoint under its id, and for a portal input also under its pair id.
void record_scope_checkpoint(RenderScope& scope, const document::StackItem& item, const LayerImage& image,
                             const std::string& text);

// The checkpoint of an item the walk rendered: under its prefix key, or without one under
// "uncached-" + id + "-" + its size.
void record_rendered_checkpoint(RenderScope& scope, const document::StackItem& item, const LayerImage& image,
                                const std::optional<std::string>& key);

// The fields by which an item's output meets the image below it.
struct LayerFields {
  std::optional<std::string> blend_mode;
  float opacity = 1;
  std::optional<document::ChannelOpacity> channel_opacity;
  bool mask_active = false;
  // Pixels drawn on a canvas of their own (a self-contained group, a portal output) are
  // composited even when normal at full opacity.
  bool force_over = false;
  // An image layer replaces the image below only at full opacity on both walks; the resident
  // walk's tolerance of a millionth is for effect layers.
  bool image_layer = false;
};

// A portal input passes the image on untouched: normal at full opacity, no mask.
LayerFields layer_fields_of(const document::StackItem& item);
const std::optional<document::MaskGroup>& item_mask(const document::StackItem& item);

// Prefix keys of one walk. Every item is fed in stack order, also those that get no key, so a
// later key still names its whole prefix; a key is finished with the frame's settings and salt.
class PrefixKeys {
 public:
  // `width` x `height` is the size the keys name: the CPU walk's base size, the resident walk's
  // canvas. `prefix` names the list's place in the document (none at the top level).
  // `items` is the whole list walked; `scope` the frame's checkpoints (portal outputs key on the
  // checkpoint their input left).
  PrefixKeys(const StackRenderContext& ctx, const std::optional<std::string>& prefix, std::uint32_t width,
             std::uint32_t height, std::span<const document::StackItem> items, const RenderScope& scope);

  // Feeds the item and answers its key. None from the first item that uses a live input on, and
  // none for an item that asks for earlier frames while the context captures them (a cached
  // image would skip the capture).
  std::optional<std::string> next(const document::StackItem& item);
  // Whether a live input was seen up to the last item fed.
  bool live_seen() const { return live_seen_; }

 private:
  const StackRenderContext& ctx_;
  SipHasher hasher_;
  std::uint32_t width_, height_;
  std::span<const document::StackItem> items_;
  const RenderScope& scope_;
  bool temporal_seen_ = false, live_seen_ = false, portal_output_seen_ = false;
};

// Whether a portal input sits inside the item (a group's children, a mask's items): a cached
// image of the item would skip the checkpoint that input leaves, so the item is not looked up.
bool nests_portal_input(const document::StackItem& item);

// The cached image of a prefix, counted on the cache as a hit or a miss. With `need_cpu_bytes`
// a GPU entry is read back; one that cannot be (no GPU, a failed read-back) is a miss.
std::optional<LayerImage> restore_cached_prefix(EffectCache& cache, const std::string& key, bool need_cpu_bytes);

// The item's reporter over its share [i/n, (i+1)/n] of the context's reporter, or none.
std::optional<RenderProgressReporter> item_progress(const StackRenderContext& ctx, std::size_t index,
                                                    const document::StackItem& item);

// What the item composites onto: the running image, or for a group shown as its own output a new,
// fully transparent image of the output's size (the stack below does not show through).
std::optional<LayerImage> own_output_base(const document::StackItem& item, const LayerImage& output);

// The walk's error when the render was cancelled before item `index` (0-based in its list).
std::optional<std::string> cancellation_before_item(std::size_t index);

// The CPU dispatcher on an effect over `pixels`, with the frame's settings. A temporal effect is
// handed its site's history from the context, and the frame it sees is captured for the next.
Result<CpuEffectOutput> dispatch_walk_effect_cpu(const StackRenderContext& ctx, std::string_view effect_type,
                                                 const json::Value& parameters, std::string_view effect_id,
                                                 std::shared_ptr<const Bytes> pixels, std::uint32_t width,
                                                 std::uint32_t height, RenderProgressReporter* progress);

}  // namespace qv
