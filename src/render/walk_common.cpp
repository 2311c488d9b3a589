/*
 * Holds the steps the stack walks share: keys for stack prefixes, cache restores, portal
 * checkpoints, blend fields, progress, cancellation and the CPU dispatch of one effect. PrefixKeys
 * is fed the items in stack order, and its hasher and flags accumulate, so a key covers the item
 * and what lies before it. Checkpoint texts flow into later keys, so a portal input's checkpoint
 * has to be recorded before the key of an output that shows it is requested.
 */
#include "render/walk_common.hpp"

#include <algorithm>
#include <variant>

#include "gpu/context.hpp"
#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "effects/primitive/image_layer.hpp"
#include "render/cache_key.hpp"
#include "render/stack_queries.hpp"
#include "render/stack_temporal.hpp"
#include "render/temporal_context.hpp"
#include "render_context/cancellation.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"
#include "state/image_state.hpp"
#include "state/layer_images.hpp"
#include "state/registry.hpp"
#include "video/video_source.hpp"

namespace qv {

using document::StackItem;

bool stack_caching_active(const StackRenderContext& ctx) {
  return ctx.cache_enabled && ctx.cache && ctx.cache->is_enabled();
}

// Files the image's checkpoint under the item's id, replacing an earlier one. The text names the
// content for later keys; the image itself is kept only when the scope holds a portal, so other
// scopes do not hold on to pixels.
void record_scope_checkpoint(RenderScope& scope, const StackItem& item, const LayerImage& image,
                             const std::string& text) {
  std::optional<LayerImage> kept;
  if (scope.holds_portal) kept = image;
  const std::string id = std::visit([](const auto& d) { return d.id; }, item);
  scope.checkpoints.insert_or_assign(id, ScopeCheckpoint{text, kept, image.width, image.height});
  // A portal input is also filed under its pair_id, where the key of a portal output looks it up.
  // With pair_id "a" and text "k", the entry under "a" has the text "portal-a-k".
  if (const auto* p = std::get_if<document::PortalDescriptor>(&item); p && p->role == document::PortalRole::Input)
    scope.checkpoints.insert_or_assign(
        p->pair_id, ScopeCheckpoint{"portal-" + p->pair_id + "-" + text, std::move(kept), image.width, image.height});
}

void record_rendered_checkpoint(RenderScope& scope, const StackItem& item, const LayerImage& image,
                                const std::optional<std::string>& key) {
  // An item without a key still needs a checkpoint text, so one is built from its id and size:
  // "e1" at 640x360 gives "uncached-e1-640x360".
  if (key) return record_scope_checkpoint(scope, item, image, *key);
  const std::string id = std::visit([](const auto& d) { return d.id; }, item);
  record_scope_checkpoint(scope, item, image,
                          "uncached-" + id + "-" + std::to_string(image.width) + "x" + std::to_string(image.height));
}

// An absent opacity counts as 1. A portal input gets the default fields, while other portals pass
// true in the place where a group passes its self_contained flag.
LayerFields layer_fields_of(const StackItem& item) {
  if (const auto* e = std::get_if<document::EffectDescriptor>(&item))
    return {e->blend_mode, e->opacity.value_or(1.0f), e->channel_opacity, document::mask_group_is_enabled(e->mask),
            false, e->type == "image"};
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item))
    return {g->blend_mode, g->opacity.value_or(1.0f), g->channel_opacity, document::mask_group_is_enabled(g->mask),
            g->self_contained};
  if (const auto* s = std::get_if<document::Scene3DDescriptor>(&item))
    return {s->blend_mode, s->opacity.value_or(1.0f), s->channel_opacity, document::mask_group_is_enabled(s->mask),
            false};
  const auto& p = std::get<document::PortalDescriptor>(item);
  if (p.role == document::PortalRole::Input) return {};
  return {p.blend_mode, p.opacity.value_or(1.0f), std::nullopt, document::mask_group_is_enabled(p.mask), true};
}

const std::optional<document::MaskGroup>& item_mask(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::optional<document::MaskGroup>& { return d.mask; }, item);
}

namespace {

// Declared ahead because the list and mask searches call each other.
void for_each_portal_output(std::span<const StackItem> items, const auto& visit);

void for_each_portal_output_in_mask(const std::optional<document::MaskGroup>& mask, const auto& visit) {
  if (document::mask_group_is_enabled(mask)) for_each_portal_output(mask->children, visit);
}

// Enabled portal outputs of the list, of enabled groups and of active masks, in stack order.
void for_each_portal_output(std::span<const StackItem> items, const auto& visit) {
  for (const StackItem& item : items) {
    if (const auto* p = std::get_if<document::PortalDescriptor>(&item)) {
      if (p->enabled && p->role == document::PortalRole::Output) visit(*p);
    } else if (const auto* g = std::get_if<document::GroupDescriptor>(&item); g && g->enabled) {
      for_each_portal_output(g->children, visit);
    }
    // The mask is searched whether or not its owner is enabled, and for a group after its
    // children. An output inside a disabled effect's active mask is therefore still visited.
    std::visit([&](const auto& d) { for_each_portal_output_in_mask(d.mask, visit); }, item);
  }
}

bool holds_portal_output(const StackItem& item) {
  bool found = false;
  for_each_portal_output(std::span(&item, 1), [&](const auto&) { found = true; });
  return found;
}

bool holds_portal_input(std::span<const StackItem> items);

bool mask_holds_portal_input(const std::optional<document::MaskGroup>& mask) {
  return mask && holds_portal_input(mask->children);
}

// Unlike the search for outputs, this one ignores the enabled flags: an input counts even when it,
// its group or its mask is switched off.
bool holds_portal_input(std::span<const StackItem> items) {
  for (const StackItem& item : items) {
    const auto* p = std::get_if<document::PortalDescriptor>(&item);
    if ((p && p->role == document::PortalRole::Input) || nests_portal_input(item)) return true;
  }
  return false;
}

}  // namespace

// Looks only inside the item, at a group's children and at the mask. An item that is itself a
// portal input does not count unless its mask holds another one.
bool nests_portal_input(const StackItem& item) {
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item); g && holds_portal_input(g->children)) return true;
  return mask_holds_portal_input(item_mask(item));
}

namespace {

// The frames the video layers of an item show at the walk's time, with the video generation:
// a prefix that holds a video layer changes with its frame, and a cleared store may bring a
// different file back under an id.
void hash_video_frames(const StackItem& item, const StackRenderContext& ctx, SipHasher& hasher) {
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item)) {
    for (const StackItem& child : g->children) hash_video_frames(child, ctx, hasher);
    return;
  }
  const auto* e = std::get_if<document::EffectDescriptor>(&item);
  if (!e || !e->enabled || (e->type != "image" && e->type != "ai_image" && e->type != "ai_video")) return;
  auto p = effects::image_parameters_from_value(e->parameters);
  if (!p.ok() || p->sourceKind != document::ImageSourceKind::Video || !p->videoId) return;
  // Without an app or a store, the frame is worked out from the parameters and the timeline time
  // alone.
  auto* store = ctx.app ? ctx.app->state().find<VideoSourceStore>() : nullptr;
  const auto frame = store ? effects::video_layer_frame_at(*p, *store, ctx.timeline_time)
                           : effects::media_frame_index_at(*p, std::nullopt, ctx.timeline_time);
  hasher.write_text("video-frame");
  // The shift by one keeps "no frame" apart from the first frame: no frame writes 0, frame 0
  // writes 1 and frame 7 writes 8.
  hasher.write_u64(frame ? *frame + 1 : 0);
  hasher.write_u64(video_generation());
}

}  // namespace

// A given prefix is hashed ahead of the items, so the same items after another prefix get
// different keys.
PrefixKeys::PrefixKeys(const StackRenderContext& ctx, const std::optional<std::string>& prefix, std::uint32_t width,
                       std::uint32_t height, std::span<const StackItem> items, const RenderScope& scope)
    : ctx_(ctx), hasher_(SipHasher::sip13()), width_(width), height_(height), items_(items), scope_(scope) {
  if (prefix) hasher_.write_text(*prefix);
}

// Call this once for each item in stack order, even where the key will not be used: a skipped item
// would be absent from the hash and the flags, and later keys would not reflect it.
std::optional<std::string> PrefixKeys::next(const StackItem& item) {
  hash_stack_item(item, hasher_);
  hash_video_frames(item, ctx_, hasher_);
  const bool temporal = stack_item_uses_temporal_frames(item);
  temporal_seen_ = temporal_seen_ || temporal;
  live_seen_ = live_seen_ || stack_item_uses_live_input(item);
  portal_output_seen_ = portal_output_seen_ || holds_portal_output(item);
  // The live flag stays set, so after a live item no later prefix gets a key. The temporal test
  // looks at this item alone: a plain item above a temporal one gets a key again, told apart by
  // the history salt below.
  if (live_seen_ || (ctx_.temporal && temporal)) return std::nullopt;
  // No media in this build writes a time salt, so a timed walk keys on 0 and an untimed one on
  // its source frame (video layers show that frame).
  std::uint64_t frame = ctx_.time_mode == 0 ? ctx_.source_frame : 0;
  // A portal output shows what its input saw, which a self-contained group's prefix does not
  // name: the checkpoint texts of the pairs join the salt.
  if (portal_output_seen_) {
    // The digest takes the place of the frame number but starts from it, so keys still differ from
    // frame to frame in an untimed walk.
    SipHasher h = SipHasher::sip13();
    h.write_u64(frame);
    for_each_portal_output(items_, [&](const document::PortalDescriptor& p) {
      h.write_text("portal-output");
      h.write_text(p.id);
      h.write_text(p.pair_id);
      const auto found = scope_.checkpoints.find(p.pair_id);
      // The flag separates a pair without a checkpoint from one with a text, so the key changes
      // once the input has been recorded.
      h.write_flag(found != scope_.checkpoints.end());
      if (found != scope_.checkpoints.end()) h.write_text(found->second.text);
    });
    frame = h.finish();
  }
  // The salt joins only when a temporal item lies in this prefix or below the walk. Otherwise
  // history is 0 and the frame value passes through unchanged, so plain prefixes keep their keys
  // whatever the temporal history.
  const std::uint64_t history = temporal_seen_ || ctx_.temporal_below ? ctx_.cache_salt : 0;
  return finish_render_cache_key(hasher_, ctx_.image_generation, std::int32_t(width_), std::int32_t(height_),
                                 temporal_cache_salt(frame, history), ctx_.preview_scale);
}

namespace {

// The entry as the walk can use it: a GPU entry is read back when the walk needs bytes.
std::optional<LayerImage> usable_entry(LayerImage entry, const std::string& key, bool need_cpu_bytes) {
  // Entries already on the CPU suit either walk, and a walk that can read GPU images takes the
  // entry as it is, without a read-back.
  if (!need_cpu_bytes || !layer_image_is_gpu(entry)) return entry;
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return std::nullopt;
  auto bytes = layer_image_to_cpu(entry, **device);
  if (!bytes.ok()) {
    log::warn("quorvane::render", "cached GPU buffer readback failed; treating entry as a miss",
              {{"error", bytes.error()}, {"cache_key", key}});
    return std::nullopt;
  }
  return LayerImage{entry.width, entry.height, std::move(*bytes)};
}

}  // namespace

// Hits and misses are counted after the read-back. An entry that was found but could not be read
// counts as a miss, and the caller gets nothing, as if it had not been cached.
std::optional<LayerImage> restore_cached_prefix(EffectCache& cache, const std::string& key, bool need_cpu_bytes) {
  auto entry = cache.get(key);
  if (entry) entry = usable_entry(std::move(*entry), key, need_cpu_bytes);
  if (entry)
    cache.record_hit();
  else
    cache.record_miss();
  return entry;
}

std::optional<RenderProgressReporter> item_progress(const StackRenderContext& ctx, std::size_t index,
                                                    const StackItem& item) {
  if (!ctx.progress) return std::nullopt;
  // item_count defaults to 0, so the total is raised to at least 1.
  return progress_for_effect(*ctx.progress, index, std::max<std::size_t>(ctx.item_count, 1),
                             stack_item_display_name(item));
}

// Gives the error text when the current render is cancelled and nothing otherwise; index 3 yields
// "RENDER_CANCELLED:render aborted before effect 3".
std::optional<std::string> cancellation_before_item(std::size_t index) {
  if (!current_render_cancelled()) return std::nullopt;
  return "RENDER_CANCELLED:render aborted before effect " + std::to_string(index);
}

// The pixels must not be null, since they are dereferenced to build the call. Holding the shared
// pointer by value keeps the bytes alive during the dispatch and lets them move into the capture
// afterwards without a copy.
Result<CpuEffectOutput> dispatch_walk_effect_cpu(const StackRenderContext& ctx, std::string_view effect_type,
                                                 const json::Value& parameters, std::string_view effect_id,
                                                 std::shared_ptr<const Bytes> pixels, std::uint32_t width,
                                                 std::uint32_t height, RenderProgressReporter* progress) {
  // This flag also guards the later uses of ctx.temporal, which may be null. An effect that does
  // not ask for earlier frames gets an empty history and leaves no capture.
  const bool temporal = ctx.temporal && (document::is_temporal_effect_type(effect_type) ||
                                         document::params_request_temporal_frames(parameters));
  CpuEffectCall call{
      .effect_type = effect_type,
      .pixels = *pixels,
      .width = width,
      .height = height,
      .reference_width = ctx.canvas_width,
      .reference_height = ctx.canvas_height,
      .render_scale = ctx.preview_scale,
      .timeline_time = ctx.timeline_time,
      .time_given = ctx.time_mode,
      .parameters = parameters,
      .assets = ctx.app ? ctx.app->state().find<AssetStore>() : nullptr,
      .images = ctx.app ? ctx.app->state().find<ImageStateManager>() : nullptr,
      .grants = ctx.app ? ctx.app->state().find<FileGrants>() : nullptr,
      .videos = ctx.app ? ctx.app->state().find<VideoSourceStore>() : nullptr,
      .progress = progress,
      .app = ctx.app,
      .effect_id = effect_id,
      .source_frame = ctx.source_frame,
      .history = temporal ? temporal_site_history(ctx.temporal, effect_id) : std::span<const TemporalFrame>{}};
  auto out = dispatch_effect_cpu(call);
  // Only a successful effect is captured, and what is stored is its input. If the capture fails,
  // the finished output is dropped and the error returned, because the next frame would lack this
  // one in its history.
  if (temporal && out.ok())
    if (auto s = record_temporal_site_capture(*ctx.temporal, effect_id, {std::move(pixels), width, height}); !s.ok())
      return Err{s.error()};
  return out;
}

// Only a group with render_local_output gets a base: a transparent RGBA8 image of the output's
// size. The width is widened to size_t first so that the product is not computed in 32 bits.
std::optional<LayerImage> own_output_base(const document::StackItem& item, const LayerImage& output) {
  const auto* group = std::get_if<document::GroupDescriptor>(&item);
  if (!group || !group->render_local_output) return std::nullopt;
  return make_cpu_layer_image(Bytes(std::size_t(output.width) * output.height * 4, 0), output.width, output.height);
}

}  // namespace qv
