#include "render/resident_walk.hpp"

#include "render/resident_group.hpp"
#include "render/resident_walk_composite.hpp"
#include "render/walk_common.hpp"

namespace qv {

namespace {

using namespace document;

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
  if (!output.ok() || replaces_plainly(fields)) return output;
  return composite_item_output(fields, current, *output, batch, ctx.cache);
}

}  // namespace

Result<LayerImage> resident_walk(std::span<const StackItem> items, LayerImage start, const StackRenderContext& ctx,
                                 const std::optional<std::string>& key_prefix, ResidentBatch& batch) {
  if (items.empty()) {
    if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
    return start;
  }
  std::optional<PrefixKeys> keys;
  if (stack_caching_active(ctx)) keys.emplace(ctx, key_prefix, ctx.canvas_width, ctx.canvas_height);
  LayerImage current = std::move(start);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const StackItem& item = items[i];
    if (auto cancelled = cancellation_before_item(i)) {
      drop_resident_batch(batch);
      return Err{std::move(*cancelled)};
    }
    const std::optional<std::string> key = keys ? keys->next(item) : std::nullopt;
    std::optional<RenderProgressReporter> progress = item_progress(ctx, i, item);

    if (key) {
      if (auto cached = restore_cached_prefix(*ctx.cache, *key, false)) {
        current = std::move(*cached);
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
    }

    if (progress) report_effect_progress(*progress, 0.0f);
    if (auto not_built = item_not_built(item)) return Err{std::move(*not_built)};
    auto next = render_item(std::get<EffectDescriptor>(item), current, ctx, batch, progress ? &*progress : nullptr);
    if (!next.ok()) return next;
    current = std::move(*next);
    if (key && !ctx.store_suppressed) batch.pending_cache_entries.emplace_back(*key, current);
    if (progress) report_effect_progress(*progress, 1.0f);
  }

  if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
  return current;
}

Result<LayerImage> resident_walk_in_new_scope(std::span<const document::StackItem> items, LayerImage start,
                                              const StackRenderContext& ctx,
                                              const std::optional<std::string>& key_prefix) {
  ResidentBatch batch;
  auto out = resident_walk(items, std::move(start), ctx, key_prefix, batch);
  // Whatever an error left unsubmitted belongs to no frame.
  drop_resident_batch(batch);
  return out;
}

}  // namespace qv
