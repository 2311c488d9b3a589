// The serial render of an animation's temporal stacks on a history ring, and the test that
// decides whether a stack needs it at all.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "animation/animated_frame.hpp"
#include "document/stack_item.hpp"
#include "state/media_state.hpp"
#include "state/temporal_frame.hpp"

namespace qv {

// An enabled temporal effect (one of the 13 types, or parameters asking for earlier frames), in
// an enabled group, an enabled 3D node, or an enabled mask of any item.
bool stack_uses_temporal_effects(std::span<const document::StackItem> items);

// Frame `frame` rendered on the ring's history; its captures then join the ring at the front.
Result<RenderedPixels> render_frame_on_temporal_ring(TemporalHistoryRing& ring,
                                                     const document::RenderAnimationProject& project,
                                                     std::uint32_t frame, std::span<const document::StackItem> enabled,
                                                     const StablePrefixSnapshot* snapshot, AppHandle& app,
                                                     ImageStateManager& image_state, float scale,
                                                     const StackValueOverrides* live = nullptr);

// A preview batch of a temporal stack: every frame from the start to the largest requested one,
// in order, on a ring taken from the warm state (continued when the stack, tracks, scale and
// image are the same and the batch does not start before the ring's next frame, else started
// afresh at frame 0) and left there afterwards. The requested frames, in request order.
struct TemporalPreviewBatch {
  const document::RenderAnimationProject* project = nullptr;
  std::span<const document::StackItem> enabled;
  const StablePrefixSnapshot* snapshot = nullptr;
  std::span<const std::uint32_t> frames;
  float scale = 1;
};
Result<std::vector<RenderedPixels>> render_temporal_preview_batch(const TemporalPreviewBatch& batch, AppHandle& app,
                                                                  ImageStateManager& image_state,
                                                                  PreviewWarmState& warm);

}  // namespace qv
