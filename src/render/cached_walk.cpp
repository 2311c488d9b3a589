/*
 * Renders a stack in main memory, item by item, each working on the running image left by the one
 * before. With caching on, every item extends one hash, so its key stands for the whole prefix up
 * to it. A hit replaces the running image and skips the item's work; otherwise the effect is
 * dispatched, composited onto the running image and, if it has a key, stored. Each finished item
 * leaves a checkpoint in the scope under its id.
 */
#include "render/cached_walk.hpp"

#include <variant>

#include "app/logging.hpp"
#include "gpu/context.hpp"
#include "render/cache_key.hpp"
#include "render/cache_stats.hpp"
#include "render/cancellation.hpp"
#include "render/composite_gpu_bytes.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/layer_blend.hpp"
#include "render/stack_queries.hpp"
#include "state/layer_images.hpp"

namespace qv {

EffectCacheStats& effect_cache_stats() {
  static EffectCacheStats stats;
  return stats;
}

namespace {

using document::EffectDescriptor;
using document::StackItem;

struct Running {
  std::shared_ptr<const Bytes> pixels;
  std::uint32_t width = 0, height = 0;
};

bool is_temporal(const StackItem& item) {
  const auto* e = std::get_if<EffectDescriptor>(&item);
  return e && e->type.size() >= 9 && e->type.starts_with("temporal_");
}

std::string kind_not_built(const StackItem& item) {
  // Looked up by the variant's index, so the names must keep the order of StackItem's
  // alternatives.
  static constexpr const char* kinds[] = {"effect", "group", "3D scene", "portal"};
  return std::string(kinds[item.index()]) + " layers are not available in this build yet";
}

void insert_checkpoint(RenderScope& scope, const StackItem& item, const Running& image, std::string text) {
  const std::string id = std::visit([](const auto& d) { return d.id; }, item);
  // The pixels are kept only when the scope holds a portal; otherwise the checkpoint has just text
  // and size and does not keep the image alive. A repeated id replaces the earlier checkpoint.
  scope.checkpoints.insert_or_assign(id, ScopeCheckpoint{std::move(text), scope.holds_portal ? image.pixels : nullptr,
                                                         image.width, image.height});
}

// A cached image in main memory; a GPU entry is read back, and one that cannot be is a miss.
std::optional<Running> cached_image(EffectCache& cache, const std::string& key) {
  auto entry = cache.get(key);
  if (!entry) return std::nullopt;
  // The pixels are shared with the cache entry, not copied.
  if (const auto* cpu = std::get_if<std::shared_ptr<const Bytes>>(&entry->pixels))
    return Running{*cpu, entry->width, entry->height};
  const auto& device = gpu::shared_gpu_device();
  // Without a device a GPU entry cannot be read back, so the caller renders the item again.
  if (!device.ok()) return std::nullopt;
  auto bytes = layer_image_to_cpu(*entry, **device);
  if (!bytes.ok()) {
    log::warn("quorvane::render", "cached GPU buffer readback failed; treating entry as a miss",
              {{"error", bytes.error()}, {"cache_key", key}});
    return std::nullopt;
  }
  return Running{*bytes, entry->width, entry->height};
}

// The item's composite onto the running image (which it replaces).
Result<Running> composite_item(const Running& below, Bytes output, std::uint32_t width, std::uint32_t height,
                               const EffectDescriptor& effect) {
  const float opacity = effect.opacity.value_or(1.0f);
  const bool normal = !effect.blend_mode || *effect.blend_mode == "normal";
  const auto& device = gpu::shared_gpu_device();
  // The short paths need equal sizes and a working device; the rest goes through the CPU
  // compositor, whose result may set a new size.
  if (below.width == width && below.height == height && device.ok() && !gpu::gpu_device_lost()) {
    // Any blend mode but normal, or an opacity such as 0.5, needs real blending. Normal at full
    // opacity lets the output replace the image below, after channel opacity if that is not the
    // identity.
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

Result<LayerImage> render_stack_cached(std::span<const StackItem> items, const LayerImage& base,
                                       const StackRenderContext& ctx, const std::optional<std::string>& prefix,
                                       RenderScope& scope) {
  const auto* base_pixels = std::get_if<std::shared_ptr<const Bytes>>(&base.pixels);
  // Both a GPU base and a null pointer are refused, since the pixels are dereferenced further
  // down.
  if (!base_pixels || !*base_pixels) return Err{"the CPU stack walk needs its base image in main memory"};
  Running running{*base_pixels, base.width, base.height};
  if (items.empty()) return base;

  EffectCache* cache = ctx.cache;
  const bool caching = ctx.cache_enabled && cache && cache->is_enabled();
  std::optional<SipHasher> key_state;
  if (caching) {
    key_state = SipHasher::sip13();
    // The prefix goes in first, so equal items over different prefixes get different keys.
    if (prefix) key_state->write_text(*prefix);
  }
  bool temporal_seen = false, live_input = false;
  // At least 1, so progress never gets a total of zero.
  const std::size_t total = std::max<std::size_t>(ctx.item_count, 1);
  auto& stats = effect_cache_stats();

  for (std::size_t j = 0; j < items.size(); ++j) {
    const StackItem& item = items[j];
    // Once set it stays set: everything above a live input depends on it and gets no key.
    live_input = live_input || stack_item_uses_live_input(item);
    if (current_render_cancelled()) return Err{"RENDER_CANCELLED:render aborted before effect " + std::to_string(j)};
    const bool temporal = is_temporal(item);

    std::optional<std::string> key;
    if (caching) {
      // Hashed even if the item gets no key of its own, because the keys of later items must still
      // cover it.
      hash_stack_item(item, *key_state);
      temporal_seen = temporal_seen || temporal;
      // In a temporal context a temporal effect is rendered anew each time, while a plain effect
      // above it can be cached. For blur, temporal_x, blur, the first and third get keys, the
      // third with the cache salt mixed in.
      if (!live_input && !(ctx.temporal && temporal)) {
        // No media in this build writes a time salt, so a timed walk keys on 0 and an untimed
        // one on its source frame.
        const std::uint64_t base_salt = ctx.time_mode == 1 ? 0 : ctx.source_frame;
        // The cache salt enters only at or above a temporal effect, including one below this walk;
        // earlier items keep keys that do not depend on it.
        const std::uint64_t salt =
            temporal_cache_salt(base_salt, ctx.temporal_below || temporal_seen ? ctx.cache_salt : 0);
        key = finish_render_cache_key(*key_state, ctx.image_generation, std::int32_t(base.width),
                                      std::int32_t(base.height), salt, ctx.preview_scale);
      }
    }

    std::optional<RenderProgressReporter> progress;
    if (ctx.progress) progress = progress_for_effect(*ctx.progress, j, total, stack_item_display_name(item));

    if (key) {
      // Tried before the checks on kind and mask, so a cached result is used even for an item this
      // walk cannot render itself.
      if (auto hit = cached_image(*cache, *key)) {
        stats.hits.fetch_add(1);
        running = std::move(*hit);
        insert_checkpoint(scope, item, running, *key);
        if (progress) report_effect_progress(*progress, 1.0f);
        continue;
      }
      // Items without a key count neither as hit nor as miss.
      stats.misses.fetch_add(1);
    }
    if (progress) report_effect_progress(*progress, 0.0f);

    const auto* effect = std::get_if<EffectDescriptor>(&item);
    if (!effect) return Err{kind_not_built(item)};
    // A disabled mask passes and has no influence on the rendering.
    if (document::mask_group_is_enabled(effect->mask)) return Err{"layer masks are not available in this build yet"};

    CpuEffectCall call{.effect_type = effect->type,
                       .pixels = *running.pixels,
                       .width = running.width,
                       .height = running.height,
                       .reference_width = ctx.canvas_width,
                       .reference_height = ctx.canvas_height,
                       .render_scale = ctx.preview_scale,
                       .timeline_time = ctx.timeline_time,
                       .time_given = ctx.time_mode,
                       .parameters = effect->parameters,
                       .app = ctx.app,
                       .progress = progress ? &*progress : nullptr,
                       .effect_id = effect->id,
                       .source_frame = ctx.source_frame};
    auto output = dispatch_effect_cpu(call);
    if (!output.ok()) return Err{std::move(output).error()};
    auto composed = composite_item(running, std::move(output->pixels), output->width, output->height, *effect);
    if (!composed.ok()) return Err{std::move(composed).error()};
    running = std::move(*composed);

    if (key) {
      // Suppression stops only the storing; lookups and the keyed checkpoint stay as they are.
      if (!ctx.store_suppressed) {
        LayerImage entry{running.width, running.height, running.pixels};
        cache->insert(*key, std::move(entry));
      }
      insert_checkpoint(scope, item, running, *key);
    } else {
      // The text names only effect and size, for instance "uncached-fx1-640x480", so unlike a key
      // it does not change with the parameters.
      insert_checkpoint(scope, item, running,
                        "uncached-" + effect->id + "-" + std::to_string(running.width) + "x" +
                            std::to_string(running.height));
    }
    if (progress) report_effect_progress(*progress, 1.0f);
  }
  return LayerImage{running.width, running.height, running.pixels};
}

}  // namespace qv
