/*
 * Renders a stack of items in order, holding one current image that each item's output replaces or
 * is composited over. For each item the walk takes a cache key and restores the cached image if it
 * may; otherwise it renders the item, composes the result, queues it for the cache and records a
 * checkpoint. Groups re-enter the walk with their own start and context but share the scope and
 * the batch. GPU passes gather in that batch, which is flushed before a walk returns its image and
 * dropped on a cancel.
 */
#include "render/resident_walk.hpp"

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "render/mask_overlay.hpp"
#include "render/resident_composite.hpp"
#include "render/resident_group.hpp"
#include "render/resident_mask.hpp"
#include "render/resident_walk_composite.hpp"
#include "render/scene3d_layer.hpp"
#include "render/stack_queries.hpp"
#include "render/walk_spare.hpp"
#include "render/walk_structure.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

using namespace document;

// The walk's state as one item sees it. Its references point at the loop's own variables, so it
// must not outlive the iteration. `below_key` is the key of the image under the item, if it has
// one, and `input_spent` is set when the walk counts `current` as its own and the item's output
// replaces it plainly.
struct ItemCall {
  std::span<const StackItem> items;
  std::size_t index;
  const LayerImage& current;
  const StackRenderContext& ctx;
  const std::optional<std::string>& prefix;
  const std::optional<std::string>& below_key;
  bool live_seen;
  RenderScope& scope;
  ResidentBatch& batch;
  RenderProgressReporter* progress;
  bool input_spent;
};

// A resident result goes through the place kernel in the open batch, a CPU one is placed here.
Result<LayerImage> place_group_output(const LayerImage& result, const gpu::PlaceParams& place, ResidentBatch& batch,
                                      EffectCache* cache) {
  if (!layer_image_is_gpu(result))
    return make_cpu_layer_image(place_group_output_cpu(*std::get<std::shared_ptr<const Bytes>>(result.pixels), place),
                                place.dst_width, place.dst_height);
  const auto& device = gpu::shared_gpu_device();
  // The image is already a GPU buffer, so a missing device is an error and no cue to place it on
  // the CPU.
  if (!device.ok()) return Err{"GPU buffer without context"};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const auto* pipelines = (*registry)->find("place");
  if (!pipelines) return Err{"the place kernel is missing from the pipeline registry"};
  const auto& buffer = std::get<std::shared_ptr<const gpu::GpuLayerBuffer>>(result.pixels);
  auto out = record_into_resident_batch(batch, **device, cache, 1, [&](gpu::CommandEncoder& enc) {
    return gpu::dispatch_place_kernel(*pipelines, **device, enc, place, buffer->buffer);
  });
  if (!out.ok()) return Err{out.error()};
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

// Walks the children from the start, context and key prefix that plan_group_walk fills in. The
// nested walk flushes the batch before it succeeds, so a placement pass is the first work recorded
// after it. Without a placement the children's image is the group's output as it stands.
Result<LayerImage> render_group(const GroupDescriptor& group, const ItemCall& c) {
  GroupWalk walk;
  plan_group_walk({group, c.items, c.index, c.current, c.ctx, c.prefix, c.below_key, c.live_seen, c.progress}, walk);
  auto out = resident_walk(group.children, walk.start, walk.ctx, walk.key_prefix, c.scope, c.batch);
  if (!out.ok()) return out;
  if (auto place = group_placement(group, *out, walk.start, c.current))
    return place_group_output(*out, *place, c.batch, c.ctx.cache);
  return out;
}

// The item's own output, before it meets the image below.
Result<LayerImage> render_item(const StackItem& item, const ItemCall& c) {
  if (const auto* group = std::get_if<GroupDescriptor>(&item)) return render_group(*group, c);
  if (const auto* portal = std::get_if<PortalDescriptor>(&item)) {
    // An input portal draws nothing: the image passes through, and the walk hands it to the
    // checkpoint recorder afterwards.
    if (portal->role == PortalRole::Input) return c.current;
    return portal_output_image(c.scope, *portal, c.current);
  }
  if (const auto* scene = std::get_if<Scene3DDescriptor>(&item))
    return render_scene3d_resident(*scene, c.current, c.ctx, c.batch);
  // What is left must be an effect. std::get throws on any other alternative, so a new kind of
  // stack item needs its own branch above.
  const auto& effect = std::get<EffectDescriptor>(item);
  return render_resident_group(ResidentGroupCall{
      .effect_type = effect.type,
      .parameters = effect.parameters,
      .effect_id = effect.id,
      .input = c.current,
      .ctx = c.ctx,
      .batch = c.batch,
      .progress = c.progress,
      .input_spent = c.input_spent,
  });
}

// The mask arm: on the GPU where it takes the images, else on the CPU with both images read
// back and the children drawn by the resident walk. Images already in main memory are not
// copied: the base is read where it is, and the output's bytes are taken when only it holds them.
Result<LayerImage> composite_masked(const StackItem& item, const LayerFields& fields, const LayerImage& base,
                                    LayerImage output, ResidentBatch& batch, const StackRenderContext& ctx) {
  if (masked_composite_fits_gpu(base, output))
    return composite_masked_resident(*item_mask(item), item_is_matte(item), fields, base, output, batch, ctx);
  // The CPU arm reads pixels back, so the passes that write them have to be submitted first.
  if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
  const auto& device = gpu::shared_gpu_device();
  // The size is copied before `output` is moved from, as the composite below still needs it.
  const std::uint32_t width = output.width, height = output.height;
  auto operands = cpu_composite_operands(base, std::move(output), device.ok() ? *device : nullptr,
                                         "masked dim-changing composite", ctx.trace);
  if (!operands.ok()) return Err{operands.error()};
  return composite_masked_layer(*operands->base, base.width, base.height, std::move(operands->layer), width, height,
                                *item_mask(item), fields, ctx, mask_walk_on_selected_path(), item_is_matte(item));
}

}  // namespace

// The scope and the batch belong to the caller, and the batch may already hold earlier passes. On
// success it has been flushed. On a cancel it is dropped here, but after another error it is left
// as it was, for the caller to drop as resident_walk_in_new_scope does.
Result<LayerImage> resident_walk(std::span<const StackItem> items, LayerImage start, const StackRenderContext& ctx,
                                 const std::optional<std::string>& key_prefix, RenderScope& scope,
                                 ResidentBatch& batch) {
  if (items.empty()) {
    // Earlier passes in the batch may be what draws `start`, so even an empty stack submits them
    // before handing it back.
    if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
    return start;
  }
  std::optional<PrefixKeys> keys;
  // Without active caching `keys` stays empty, so each item's key is none and the walk neither
  // restores nor queues an entry.
  if (stack_caching_active(ctx)) keys.emplace(ctx, key_prefix, ctx.canvas_width, ctx.canvas_height, items, scope);
  LayerImage current = std::move(start);
  WalkSpare spare;
  // The image being replaced goes to the spare, whose bytes are offered to later CPU work.
  auto advance = [&](LayerImage next) { spare.keep(std::exchange(current, std::move(next))); };
  std::optional<std::string> below_key;
  // Whether only this walk holds `current`: an image an effect made that no cache entry, portal
  // checkpoint or history keeps (never the start, which is the caller's, nor a cached image).
  bool current_owned = false;

  for (std::size_t i = 0; i < items.size(); ++i) {
    const StackItem& item = items[i];
    if (auto cancelled = cancellation_before_item(i)) {
      drop_resident_batch(batch);
      return Err{std::move(*cancelled)};
    }
    // Taken once per item and in stack order, ahead of the early `continue`, because a key stands
    // for the whole prefix up to its item.
    const std::optional<std::string> key = keys ? keys->next(item) : std::nullopt;
    std::optional<RenderProgressReporter> progress = item_progress(ctx, i, item);

    // Restoring an item skips the walk inside it, and with it the checkpoint of a portal input
    // nested there, which a later portal output may need. Such an item is rendered again even when
    // its key is known.
    if (key && !nests_portal_input(item)) {
      if (auto cached = restore_cached_prefix(*ctx.cache, *key, false)) {
        advance(std::move(*cached));
        current_owned = false;
        record_scope_checkpoint(scope, item, current, *key);
        below_key = key;
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
    }

    if (progress) report_effect_progress(*progress, 0.0f);
    const LayerFields fields = layer_fields_of(item);
    // The spare is offered to the item's CPU arms and to its composite (a mask's items).
    auto output = [&] {
      const OfferedBuffer offer(spare.bytes());
      return render_item(item, ItemCall{items, i, current, ctx, key_prefix, below_key, keys && keys->live_seen(), scope,
                                        batch, progress ? &*progress : nullptr,
                                        current_owned && replaces_plainly(fields)});
    }();
    if (!output.ok()) return output;
    // An effect cut short by the cancel (some hand back their input) is no output to keep.
    if (auto cancelled = cancellation_before_item(i + 1)) {
      drop_resident_batch(batch);
      return Err{std::move(*cancelled)};
    }
    auto composed = [&]() -> Result<LayerImage> {
      // Neither case needs a composite. An item that hands back the image below has added nothing,
      // and laying that image over itself would thicken translucent pixels: alpha 0.5 over 0.5
      // gives 0.75.
      if (replaces_plainly(fields) || hands_back_below(current, *output)) return std::move(*output);
      const OfferedBuffer offer(spare.bytes());
      // Worked out before `output` is moved into either call below, and kept in a local so that
      // the `base` reference stays valid.
      const std::optional<LayerImage> alone = own_output_base(item, *output);
      const LayerImage& base = alone ? *alone : current;
      if (fields.mask_active) return composite_masked(item, fields, base, std::move(*output), batch, ctx);
      return composite_item_output(fields, base, std::move(*output), batch, ctx.cache, ctx.trace);
    }();
    if (!composed.ok()) return composed;
    advance(std::move(*composed));
    const bool stored = key && !ctx.store_suppressed;
    // Only queued here, since the passes that draw `current` may still be unsubmitted; the flush
    // is given the cache as well as the batch.
    if (stored) batch.pending_cache_entries.emplace_back(*key, current);
    record_rendered_checkpoint(scope, item, current, key);
    const auto* effect = std::get_if<EffectDescriptor>(&item);
    current_owned = effect && !is_temporal_effect_type(effect->type) && !stored && !scope.holds_portal;
    below_key = key;
    if (progress) report_effect_progress(*progress, 1.0f);
  }

  // Open passes may still have to write `current`, so they are submitted before it is handed out.
  // A group's inner walk comes through here too, ahead of the group's own composite.
  if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
  return current;
}

// Gives the items a scope and a batch of their own, so a mask's children share neither portal
// checkpoints nor open passes with the stack around them.
Result<LayerImage> resident_walk_in_new_scope(std::span<const StackItem> items, LayerImage start,
                                              const StackRenderContext& ctx,
                                              const std::optional<std::string>& key_prefix) {
  RenderScope scope;
  // Must be set before the walk, which reads it when deciding whether a rendered image may be
  // given to the next item as spent.
  scope.holds_portal = stack_holds_portal(items);
  ResidentBatch batch;
  auto out = resident_walk(items, std::move(start), ctx, key_prefix, scope, batch);
  // Whatever an error left unsubmitted belongs to no frame.
  drop_resident_batch(batch);
  return out;
}

}  // namespace qv
