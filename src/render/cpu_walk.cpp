/*
 * Renders a layer stack bottom to top, carrying one running image that each item reads and then
 * replaces. For each item the walk tries the prefix cache; on a miss it renders the item's own
 * output, composites that onto the running image and stores the result. Groups recurse into the
 * same walk and share its scope, through which portals find earlier images, while mask items walk
 * in a scope of their own. The image each step displaces goes to a spare, whose buffer the next
 * item may reuse. Cancellation is checked before each item and again after its render.
 */
#include "render/cpu_walk.hpp"

#include <utility>
#include <variant>

#include "gpu/context.hpp"
#include "render/composite_gpu_bytes.hpp"
#include "render/layer_blend.hpp"
#include "render/layer_mask.hpp"
#include "render/scene3d_layer.hpp"
#include "render/stack_queries.hpp"
#include "render/walk_spare.hpp"
#include "render/walk_structure.hpp"

namespace qv {

namespace {

using document::EffectDescriptor;
using document::GroupDescriptor;
using document::PortalDescriptor;
using document::StackItem;

// The image must hold CPU bytes: std::get throws on another kind, and the pointer must not be
// null. cpu_walk checks both for its base.
const Bytes& bytes_of(const LayerImage& image) { return *std::get<std::shared_ptr<const Bytes>>(image.pixels); }

// The CPU composite replaces the image below only at full opacity (the resident walk's 1e-6
// tolerance is its own).
bool replaces_on_cpu(const LayerFields& f) {
  // Channel opacity is not part of this test, so composite_item checks it separately.
  const bool normal = !f.blend_mode || *f.blend_mode == "normal";
  return normal && f.opacity >= 1 && !f.mask_active && !f.force_over;
}

// The item's composite onto the running image (which it replaces).
Result<LayerImage> composite_item(const LayerImage& below, LayerImage output, const StackItem& item,
                                  const StackRenderContext& ctx) {
  const LayerFields f = layer_fields_of(item);
  // Read now, because output is moved from below.
  const std::uint32_t width = output.width, height = output.height;
  // A layer that replaces the image below is its own result; its bytes are shared, not copied.
  const bool plain_channels = !f.channel_opacity || channel_opacity_is_identity(*f.channel_opacity);
  if (replaces_on_cpu(f) && plain_channels) return output;
  // The composite is written over the layer's own bytes, which it takes when nothing else holds them.
  std::optional<Bytes> own = take_sole_cpu_bytes(std::move(output));
  // When the bytes are shared, nothing is taken and output is still read here for a copy, so other
  // holders, such as the cache, keep their pixels unchanged.
  Bytes pixels = own ? std::move(*own) : bytes_of(output);
  if (f.mask_active)
    return composite_masked_layer(
        bytes_of(below), below.width, below.height, std::move(pixels), width, height, *item_mask(item), f, ctx,
        [](auto items, LayerImage start, const StackRenderContext& c, const std::string& p) {
          // The new scope keeps portals among the mask's items apart from those of the walk being
          // composited.
          return cpu_walk_in_new_scope(items, std::move(start), c, p);
        },
        item_is_matte(item));
  const auto& device = gpu::shared_gpu_device();
  // Differing sizes, or no usable GPU, fall through to the CPU composite, which resamples the
  // image below to the layer's size.
  if (below.width == width && below.height == height && device.ok() && !gpu::gpu_device_lost()) {
    if (!replaces_on_cpu(f)) {
      auto out = composite_pixels_gpu(**device, bytes_of(below), pixels, width, height, f.opacity,
                                      document::blend_mode_id(f.blend_mode), f.channel_opacity);
      if (!out.ok()) return Err{out.error()};
      return make_cpu_layer_image(std::move(*out), width, height);
    }
    // Getting here means the layer would replace the image below but its channels are not plain,
    // so channel_opacity is set and can be dereferenced. Only the channel mix remains: base 100,
    // layer 200 and factor 0.5 give 150.
    apply_channel_opacity(bytes_of(below), pixels, *f.channel_opacity);
    return make_cpu_layer_image(std::move(pixels), width, height);
  }
  auto out = composite_layer_cpu(bytes_of(below), below.width, below.height, std::move(pixels), width, height,
                                 f.opacity, f.blend_mode, f.force_over, f.channel_opacity);
  if (!out.ok()) return Err{out.error()};
  return make_cpu_layer_image(std::move(out->pixels), out->width, out->height);
}

// What one item's render needs from the walk. The references borrow the walk's locals, so running
// must not be replaced while a call is in use.
struct ItemCall {
  std::span<const StackItem> items;
  std::size_t index;
  const LayerImage& running;
  const StackRenderContext& ctx;
  const std::optional<std::string>& prefix;
  const std::optional<std::string>& below_key;
  bool live_seen;
  RenderScope& scope;
  RenderProgressReporter* progress;
};

Result<LayerImage> render_group(const GroupDescriptor& group, const ItemCall& c) {
  GroupWalk walk;
  plan_group_walk({group, c.items, c.index, c.running, c.ctx, c.prefix, c.below_key, c.live_seen, c.progress}, walk);
  // Children start from the image and context the plan chose, but record into the caller's scope,
  // so portals inside and outside the group can meet.
  auto out = cpu_walk(group.children, walk.start, walk.ctx, walk.key_prefix, c.scope);
  if (!out.ok()) return out;
  // Without a placement the children's result stands as it is; otherwise it is redrawn at the
  // placement's destination size.
  if (auto place = group_placement(group, *out, walk.start, c.running))
    return make_cpu_layer_image(place_group_output_cpu(bytes_of(*out), *place), place->dst_width, place->dst_height);
  return out;
}

// The item's own output, before it meets the image below.
Result<LayerImage> render_item(const StackItem& item, const ItemCall& c) {
  if (const auto* group = std::get_if<GroupDescriptor>(&item)) return render_group(*group, c);
  if (const auto* portal = std::get_if<PortalDescriptor>(&item)) {
    if (portal->role == document::PortalRole::Input) return c.running;
    return portal_output_image(c.scope, *portal, c.running);
  }
  if (const auto* scene = std::get_if<document::Scene3DDescriptor>(&item))
    return render_scene3d_cpu(*scene, c.running, c.ctx);
  // The other kinds have returned by now, so this must be an effect; std::get would throw for a
  // kind not handled above.
  const auto& effect = std::get<EffectDescriptor>(item);
  auto output = dispatch_walk_effect_cpu(c.ctx, effect.type, effect.parameters, effect.id,
                                         std::get<std::shared_ptr<const Bytes>>(c.running.pixels), c.running.width,
                                         c.running.height, c.progress);
  if (!output.ok()) return Err{std::move(output).error()};
  note_render_path_effect(c.ctx.trace, {effect.id, effect.type, "cpu", "cpu", "cpu"});
  return make_cpu_layer_image(std::move(output->pixels), output->width, output->height);
}

}  // namespace

Result<LayerImage> cpu_walk(std::span<const StackItem> items, LayerImage base, const StackRenderContext& ctx,
                            const std::optional<std::string>& prefix, RenderScope& scope) {
  // Catches both an image held elsewhere and a null pointer, since later steps dereference the
  // bytes unchecked.
  const auto* base_pixels = std::get_if<std::shared_ptr<const Bytes>>(&base.pixels);
  if (!base_pixels || !*base_pixels) return Err{"the CPU stack walk needs its base image in main memory"};
  if (items.empty()) return base;
  const std::uint32_t base_width = base.width, base_height = base.height;
  LayerImage running = std::move(base);
  WalkSpare spare;
  // The exchange installs the new image first and hands the old one to spare.
  auto advance = [&](LayerImage next) { spare.keep(std::exchange(running, std::move(next))); };

  // The base size keys the whole walk; the running size may change as items render.
  std::optional<PrefixKeys> keys;
  if (stack_caching_active(ctx)) keys.emplace(ctx, prefix, base_width, base_height, items, scope);
  std::optional<std::string> below_key;

  for (std::size_t j = 0; j < items.size(); ++j) {
    const StackItem& item = items[j];
    if (auto cancelled = cancellation_before_item(j)) return Err{std::move(*cancelled)};
    // Called for each item in order, before the cache is tried, so the key sequence also moves on
    // after a hit. Without caching, key stays empty and the cache is never touched.
    const std::optional<std::string> key = keys ? keys->next(item) : std::nullopt;
    std::optional<RenderProgressReporter> progress = item_progress(ctx, j, item);

    // A hit skips the item's render and whatever that would record in scope, so an item with a
    // portal input inside is rendered even when cached.
    if (key && !nests_portal_input(item)) {
      if (auto hit = restore_cached_prefix(*ctx.cache, *key, true)) {
        advance(std::move(*hit));
        record_scope_checkpoint(scope, item, running, *key);
        below_key = key;
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
    }
    if (progress) report_effect_progress(*progress, 0.0f);

    // The lambda bounds the life of the buffer offer: it ends before advance gives spare another
    // image. Until then running is unchanged, so both render and composite read the same image
    // below.
    auto composed = [&]() -> Result<LayerImage> {
      // The spare is offered to the item's render and to its composite (a mask's items).
      const OfferedBuffer offer(spare.bytes());
      auto output = render_item(item, ItemCall{items, j, running, ctx, prefix, below_key, keys && keys->live_seen(),
                                               scope, progress ? &*progress : nullptr});
      if (!output.ok()) return output;
      // An effect cut short by the cancel (some hand back their input) is no output to keep.
      if (auto cancelled = cancellation_before_item(j + 1)) return Err{std::move(*cancelled)};
      if (hands_back_below(running, *output)) return std::move(*output);
      // When set, this base takes the place of the running image under the item's output.
      const std::optional<LayerImage> alone = own_output_base(item, *output);
      return composite_item(alone ? *alone : running, std::move(*output), item, ctx);
    }();
    if (!composed.ok()) return composed;
    advance(std::move(*composed));

    // Stores the composite up to and including this item, not the item's own output; failed or
    // cancelled items have already returned.
    if (key && !ctx.store_suppressed) ctx.cache->insert(*key, running);
    record_rendered_checkpoint(scope, item, running, key);
    // The next item sees this as the key of the image beneath it: item 1 gets the key of the
    // prefix ending at item 0.
    below_key = key;
    if (progress) report_effect_progress(*progress, 1.0f);
  }
  return running;
}

Result<LayerImage> cpu_walk_in_new_scope(std::span<const StackItem> items, LayerImage start,
                                         const StackRenderContext& ctx, const std::optional<std::string>& prefix) {
  // Lives for this call only, so nothing recorded here reaches the caller's scope.
  RenderScope scope;
  scope.holds_portal = stack_holds_portal(items);
  return cpu_walk(items, std::move(start), ctx, prefix, scope);
}

}  // namespace qv
