/*
 * Decides whether a stack needs earlier frames, and renders such stacks one frame at a time
 * because each frame reads captures left by those before it. render_temporal_preview_batch takes
 * the warm ring out of its shared slot, renders up to the largest requested frame through
 * render_frame_on_temporal_ring, and puts the ring back. A hash of the stack, tracks, frame rate,
 * scale, image generation and preview size decides whether a warm ring may be continued. If a
 * render fails, the ring taken out is dropped, so half-finished history is not reused.
 */
#include "animation/temporal_history.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "animation/preview_warm.hpp"
#include "json/text.hpp"
#include "render/cache_key.hpp"
#include "render/temporal_ring.hpp"
#include "utils/siphash.hpp"

namespace qv {

using namespace document;
using document::RenderAnimationTrack;

namespace {

bool item_qualifies(const StackItem& item);

bool mask_qualifies(const std::optional<MaskGroup>& mask) {
  return mask && !mask->disabled && stack_uses_temporal_effects(mask->children);
}

// A disabled item counts for nothing, its mask and children included. For an enabled one the mask
// is tested first, whatever the layer's kind.
bool item_qualifies(const StackItem& item) {
  if (!stack_item_is_enabled(item)) return false;
  return std::visit(
      [](const auto& layer) {
        if (mask_qualifies(layer.mask)) return true;
        // Layer kinds are told apart by their fields. camera_id has to be tested before children,
        // because a scene has both and its nodes are not stack items.
        if constexpr (requires { layer.type; }) {
          return is_temporal_effect_type(layer.type) || params_request_temporal_frames(layer.parameters);
        } else if constexpr (requires { layer.camera_id; }) {
          for (const auto& node : layer.children)
            if (node.enabled && params_request_temporal_frames(node.parameters)) return true;
          return false;
        } else if constexpr (requires { layer.children; }) {
          return stack_uses_temporal_effects(layer.children);
        } else {
          return false;
        }
      },
      static_cast<const StackItem::variant&>(item));
}

}  // namespace

bool stack_uses_temporal_effects(std::span<const StackItem> items) {
  for (const auto& item : items)
    if (item_qualifies(item)) return true;
  return false;
}

// The history is read before the render and extended only after it, so a frame never sees its own
// captures. An error from the render or the captures returns before commit and push.
Result<RenderedPixels> render_frame_on_temporal_ring(TemporalHistoryRing& ring, const RenderAnimationProject& project,
                                                     std::uint32_t frame, std::span<const StackItem> enabled,
                                                     const StablePrefixSnapshot* snapshot, AppHandle& app,
                                                     ImageStateManager& image_state, float scale,
                                                     const StackValueOverrides* live) {
  if (!ring.resident) ring.resident = std::make_shared<ResidentTemporalRings>();
  ring.resident->begin_frame();
  TemporalRenderContext ctx{.history = temporal_history_inputs(ring), .frame_number = frame, .resident = ring.resident};
  auto rendered = render_animated_stack_frame(project, frame, enabled, snapshot, app, image_state, scale, &ctx, live);
  if (!rendered.ok()) return rendered;
  auto captures = take_temporal_captures(ctx);
  if (!captures.ok()) return Err{captures.error()};
  // Has to come before the push, which moves the captures away.
  ring.resident->commit(*captures);
  push_temporal_history(ring, frame, std::move(*captures));
  return rendered;
}

namespace {

Result<std::uint64_t> preview_temporal_key(const TemporalPreviewBatch& b, ImageStateManager& image_state,
                                           std::uint32_t width, std::uint32_t height) {
  auto generation = image_state.image_generation();
  if (!generation.ok()) return Err{generation.error()};
  SipHasher h = SipHasher::sip13();
  h.write_u64(1);
  for (const auto& item : b.enabled) hash_stack_item(item, h);
  // The tracks enter the key as one compact JSON array, so a change that shows in their JSON
  // changes the hashed text.
  std::string tracks = "[";
  for (std::size_t i = 0; i < b.project->tracks.size(); ++i)
    tracks +=
        (i ? "," : "") + json::write_compact(json::record_to_value(
                             record_desc(static_cast<const RenderAnimationTrack*>(nullptr)), &b.project->tracks[i]));
  h.write_text(tracks + "]");
  h.write_u8(255);
  h.write_u64(std::bit_cast<std::uint64_t>(b.project->frame_rate));
  h.write_f32(b.scale);
  h.write_u64(*generation);
  h.write_u32(width);
  h.write_u32(height);
  return h.finish();
}

}  // namespace

Result<std::vector<RenderedPixels>> render_temporal_preview_batch(const TemporalPreviewBatch& b, AppHandle& app,
                                                                  ImageStateManager& image_state,
                                                                  PreviewWarmState& warm) {
  std::vector<RenderedPixels> out(b.frames.size());
  // Must return here: minmax_element on an empty range yields end iterators, which are
  // dereferenced below.
  if (b.frames.empty()) return out;
  auto size = image_state.image_dimensions();
  if (!size.ok()) return Err{size.error()};
  const auto [w, h] = preview_frame_size(size->value_or(ImageSize{0, 0}), b.scale);
  auto key = preview_temporal_key(b, image_state, w, h);
  if (!key.ok()) return Err{key.error()};
  const auto [lo, hi] = std::minmax_element(b.frames.begin(), b.frames.end());
  // Every frame up to the largest is rendered in turn: one past the animation's end would make
  // a request run for hours (or for ever, at the largest frame number).
  const double length = std::ceil(b.project->duration * b.project->frame_rate);
  // At least 1, so frame 0 can be requested even with an unusable length, and at most 2^32, which
  // covers every 32-bit frame number. 1.5 seconds at 25 frames per second give ceil(37.5) = 38
  // frames, the last being 37.
  const std::uint64_t frame_count = std::isfinite(length) && length >= 1 ? std::uint64_t(std::min(length, 4294967296.0)) : 1;
  if (*hi >= frame_count)
    return Err{"Temporal preview frame " + std::to_string(*hi) + " is past the animation's last frame " +
               std::to_string(frame_count - 1)};

  std::optional<PreviewTemporalWarm> entry;
  {
    // The entry is moved out and the lock released before the long render. A batch running
    // meanwhile finds the slot empty and builds its own ring.
    auto slot = warm.temporal.lock();
    if (!slot.ok()) return Err{slot.error()};
    entry = std::exchange(**slot, std::nullopt);
  }
  // A ring only moves forward: with next_frame at 10, a batch starting at 10 or 14 continues it,
  // while one starting at 8 begins again at frame 0.
  if (!entry || entry->key != *key || entry->next_frame > *lo) entry = PreviewTemporalWarm{{}, *key, 0};

  std::vector<bool> kept(b.frames.size(), false);
  // The counter is 64-bit so that it can pass the largest 32-bit frame number and end the loop.
  for (std::uint64_t g = entry->next_frame; g <= *hi; ++g) {
    auto frame =
        render_frame_on_temporal_ring(entry->ring, *b.project, std::uint32_t(g), b.enabled, b.snapshot, app, image_state, b.scale);
    if (!frame.ok()) return Err{frame.error()};
    // Looks through the whole request, so a repeated number fills each of its places. Frames that
    // were not requested are rendered for their captures alone.
    for (std::size_t i = 0; i < b.frames.size(); ++i)
      if (b.frames[i] == g) {
        out[i] = *frame;
        kept[i] = true;
      }
  }
  entry->next_frame = *hi + 1;
  for (std::size_t i = 0; i < b.frames.size(); ++i)
    if (!kept[i]) return Err{"missing temporal preview frame " + std::to_string(b.frames[i])};
  auto slot = warm.temporal.lock();
  if (!slot.ok()) return Err{slot.error()};
  **slot = std::move(entry);
  return out;
}

}  // namespace qv
