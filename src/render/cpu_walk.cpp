#include "render/cpu_walk.hpp"

#include <variant>

#include "gpu/context.hpp"
#include "render/composite_gpu_bytes.hpp"
#include "render/layer_blend.hpp"
#include "render/stack_queries.hpp"
#include "render/walk_common.hpp"

namespace qv {

namespace {

using document::EffectDescriptor;
using document::StackItem;

struct Running {
  std::shared_ptr<const Bytes> pixels;
  std::uint32_t width = 0, height = 0;
};

void insert_checkpoint(RenderScope& scope, const StackItem& item, const Running& image, std::string text) {
  const std::string id = std::visit([](const auto& d) { return d.id; }, item);
  scope.checkpoints.insert_or_assign(
      id, ScopeCheckpoint{std::move(text), scope.holds_portal ? image.pixels : nullptr, image.width, image.height});
}

// The item's composite onto the running image (which it replaces).
Result<Running> composite_item(const Running& below, Bytes output, std::uint32_t width, std::uint32_t height,
                               const EffectDescriptor& effect) {
  const float opacity = effect.opacity.value_or(1.0f);
  const bool normal = !effect.blend_mode || *effect.blend_mode == "normal";
  const auto& device = gpu::shared_gpu_device();
  if (below.width == width && below.height == height && device.ok() && !gpu::gpu_device_lost()) {
    if (!normal || opacity < 1) {
      auto out = composite_pixels_gpu(**device, *below.pixels, output, width, height, opacity,
                                      document::blend_mode_id(effect.blend_mode), effect.channel_opacity);
      if (!out.ok()) return Err{out.error()};
      return Running{std::make_shared<const Bytes>(std::move(*out)), width, height};
    }
    if (effect.channel_opacity && !channel_opacity_is_identity(*effect.channel_opacity))
      apply_channel_opacity(*below.pixels, output, *effect.channel_opacity);
    return Running{std::make_shared<const Bytes>(std::move(output)), width, height};
  }
  auto out = composite_layer_cpu(*below.pixels, below.width, below.height, std::move(output), width, height, opacity,
                                 effect.blend_mode, false, effect.channel_opacity);
  if (!out.ok()) return Err{out.error()};
  return Running{std::make_shared<const Bytes>(std::move(out->pixels)), out->width, out->height};
}

}  // namespace

Result<LayerImage> cpu_walk(std::span<const StackItem> items, const LayerImage& base, const StackRenderContext& ctx,
                            const std::optional<std::string>& prefix, RenderScope& scope) {
  const auto* base_pixels = std::get_if<std::shared_ptr<const Bytes>>(&base.pixels);
  if (!base_pixels || !*base_pixels) return Err{"the CPU stack walk needs its base image in main memory"};
  Running running{*base_pixels, base.width, base.height};
  if (items.empty()) return base;

  // The base size keys the whole walk; the running size may change as items render.
  std::optional<PrefixKeys> keys;
  if (stack_caching_active(ctx)) keys.emplace(ctx, prefix, base.width, base.height);

  for (std::size_t j = 0; j < items.size(); ++j) {
    const StackItem& item = items[j];
    if (auto cancelled = cancellation_before_item(j)) return Err{std::move(*cancelled)};
    const std::optional<std::string> key = keys ? keys->next(item) : std::nullopt;
    std::optional<RenderProgressReporter> progress = item_progress(ctx, j, item);

    if (key) {
      if (auto hit = restore_cached_prefix(*ctx.cache, *key, true)) {
        running = Running{std::get<std::shared_ptr<const Bytes>>(hit->pixels), hit->width, hit->height};
        insert_checkpoint(scope, item, running, *key);
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
    }
    if (progress) report_effect_progress(*progress, 0.0f);

    if (auto not_built = item_not_built(item)) return Err{std::move(*not_built)};
    const auto& effect = std::get<EffectDescriptor>(item);
    auto output = dispatch_effect_cpu(cpu_effect_call(ctx, effect.type, effect.parameters, effect.id, *running.pixels,
                                                      running.width, running.height, progress ? &*progress : nullptr));
    if (!output.ok()) return Err{std::move(output).error()};
    auto composed = composite_item(running, std::move(output->pixels), output->width, output->height, effect);
    if (!composed.ok()) return Err{std::move(composed).error()};
    running = std::move(*composed);

    if (key) {
      if (!ctx.store_suppressed) ctx.cache->insert(*key, LayerImage{running.width, running.height, running.pixels});
      insert_checkpoint(scope, item, running, *key);
    } else {
      insert_checkpoint(
          scope, item, running,
          "uncached-" + effect.id + "-" + std::to_string(running.width) + "x" + std::to_string(running.height));
    }
    if (progress) report_effect_progress(*progress, 1.0f);
  }
  return LayerImage{running.width, running.height, running.pixels};
}

Result<LayerImage> cpu_walk_in_new_scope(std::span<const StackItem> items, LayerImage start,
                                         const StackRenderContext& ctx) {
  RenderScope scope;
  scope.holds_portal = stack_holds_portal(items);
  return cpu_walk(items, start, ctx, std::nullopt, scope);
}

}  // namespace qv
