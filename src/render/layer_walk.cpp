/*
 * Renders a stack of effects in order, each output becoming the input of the next, and stops at
 * the first error or cancellation. Before an item is drawn, a key naming it and everything before
 * it is looked up in the cache. On a miss render_item draws the effect and, unless it plainly
 * replaces the input, composites it. New results wait in the caller's batch until the flush at the
 * end.
 */
#include "render/layer_walk.hpp"

#include <algorithm>

#include "render/cache_key.hpp"
#include "render/cancellation.hpp"
#include "render/layer_walk_composite.hpp"
#include "render/layer_walk_keys.hpp"
#include "render/resident_group.hpp"
#include "render/stack_queries.hpp"

namespace qv {

namespace {

using namespace document;

// Groups, portals, 3D scenes and layer masks are not built on this path yet.
std::optional<std::string> unsupported_item(const StackItem& item) {
  if (std::holds_alternative<GroupDescriptor>(item)) return "group layers are not available in this build yet";
  if (std::holds_alternative<PortalDescriptor>(item)) return "portal layers are not available in this build yet";
  if (std::holds_alternative<Scene3DDescriptor>(item)) return "3D scene layers are not available in this build yet";
  // std::get throws for any other kind of item, so the three tests above must come first. The
  // caller's own std::get relies on them in the same way.
  if (mask_group_is_enabled(std::get<EffectDescriptor>(item).mask))
    return "layer masks are not available in this build yet";
  return std::nullopt;
}

// Prefix keys of one walk: every item fed in stack order (also those that get no key, so a
// later key still names its whole prefix), finished with the frame's settings and the salt.
class PrefixKeys {
 public:
  // The prefix is hashed before any item, so equal stacks in different scopes get different keys.
  // The context is held by reference and must outlive this object.
  PrefixKeys(const StackRenderContext& ctx, const std::optional<std::string>& key_prefix)
      : ctx_(ctx), hasher_(SipHasher::sip13()) {
    if (key_prefix) hasher_.write_text(*key_prefix);
  }

  void feed(const StackItem& item) {
    hash_stack_item(item, hasher_);
    // Once set it stays set: every later output builds on the temporal one, so its key must carry
    // the history as well.
    prefix_temporal_ = prefix_temporal_ || stack_uses_temporal_frames(std::span(&item, 1));
  }

  std::string key() const {
    // Without a timeline time the frame number keys the prefix (video layers show that frame).
    const std::uint64_t frame = ctx_.time_mode == 0 ? ctx_.source_frame : 0;
    // The history salt counts only when something temporal lies in or below the prefix. Otherwise
    // it is 0, so a change of salt alone does not discard plain results.
    const std::uint64_t history = prefix_temporal_ || ctx_.temporal_below ? ctx_.cache_salt : 0;
    return finish_render_cache_key(hasher_, ctx_.image_generation, std::int32_t(ctx_.canvas_width),
                                   std::int32_t(ctx_.canvas_height), temporal_cache_salt(frame, history),
                                   ctx_.preview_scale);
  }

 private:
  const StackRenderContext& ctx_;
  SipHasher hasher_;
  bool prefix_temporal_ = false;
};

Result<LayerImage> render_item(const EffectDescriptor& effect, const LayerImage& current, const StackRenderContext& ctx,
                               ResidentBatch& batch, RenderProgressReporter* progress) {
  const LayerFields fields = effect_layer_fields(effect);
  auto output = render_resident_group(ResidentGroupCall{
      .effect_type = effect.type,
      .parameters = effect.parameters,
      .effect_id = effect.id,
      .input = current,
      .ctx = ctx,
      .batch = batch,
      .progress = progress,
  });
  // Errors leave here too, so the dereference below is reached only with an output. The composite
  // goes over current, the same image the effect was given as input.
  if (!output.ok() || replaces_plainly(fields)) return output;
  return composite_item_output(fields, current, *output, batch, ctx.cache);
}

}  // namespace

EffectCacheStats& resident_stack_cache_counters() {
  // One set of counters serves the whole process. Relaxed increments are enough, as no other data
  // is ordered by them.
  static EffectCacheStats counters;
  return counters;
}

Result<LayerImage> render_layer_stack(std::span<const StackItem> items, LayerImage start, const StackRenderContext& ctx,
                                      const std::optional<std::string>& key_prefix, ResidentBatch& batch) {
  const bool caching = ctx.cache_enabled && ctx.cache && ctx.cache->is_enabled() && !items.empty();
  if (items.empty()) {
    // The batch belongs to the caller and may already hold work, so an empty stack flushes it as
    // well.
    if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
    return start;
  }
  PrefixKeys keys(ctx, key_prefix);
  auto& counters = resident_stack_cache_counters();
  // Taken from the context rather than from items, and kept at 1 or more so that progress never
  // has a total of 0.
  const std::size_t total = std::max<std::size_t>(ctx.item_count, 1);
  bool live_seen = false;
  LayerImage current = std::move(start);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const StackItem& item = items[i];
    if (current_render_cancelled()) {
      // Drops the batch instead of flushing it, so entries still pending from this aborted render
      // are not stored.
      drop_resident_batch(batch);
      return Err{"RENDER_CANCELLED:render aborted before effect " + std::to_string(i)};
    }
    // Stays set for the rest of the walk, because every later output contains the live input and
    // must not be cached.
    live_seen = live_seen || stack_item_uses_live_input(item);
    std::optional<std::string> key;
    if (caching) {
      keys.feed(item);
      // A capturing temporal context records this frame's outputs: a cached image would skip that.
      if (!live_seen && !(ctx.temporal && stack_uses_temporal_frames(std::span(&item, 1)))) key = keys.key();
    }

    std::optional<RenderProgressReporter> progress;
    if (ctx.progress) progress = progress_for_effect(*ctx.progress, i, total, stack_item_display_name(item));

    if (key) {
      // Each item is looked up in turn, so after a change to the third of five items the first two
      // can still hit, while the last three get new keys.
      if (auto cached = ctx.cache->get(*key)) {
        counters.hits.fetch_add(1, std::memory_order_relaxed);
        current = std::move(*cached);
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
      counters.misses.fetch_add(1, std::memory_order_relaxed);
    }

    if (progress) report_effect_progress(*progress, 0.0f);
    if (auto unsupported = unsupported_item(item)) return Err{std::move(*unsupported)};
    auto next = render_item(std::get<EffectDescriptor>(item), current, ctx, batch, progress ? &*progress : nullptr);
    if (!next.ok()) return next;
    current = std::move(*next);
    // Only queued here; the flush gets the cache to store it. Suppressing stores still allows the
    // lookups above.
    if (key && !ctx.store_suppressed) batch.pending_cache_entries.emplace_back(*key, current);
    if (progress) report_effect_progress(*progress, 1.0f);
  }

  // A failed flush fails the whole render, even though every item was drawn.
  if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
  return current;
}

}  // namespace qv
