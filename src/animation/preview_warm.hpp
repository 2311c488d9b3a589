// Preview batches that keep their repeated work warm between requests: the stable prefix's
// snapshot while the prefix, scale, image and preview size stay the same, and (through the
// temporal batch) the history ring of a temporal stack.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "animation/animated_frame.hpp"
#include "state/media_state.hpp"

namespace qv {

// The preview size of a W x H image at scale s: each side floor(side x s), at least 1.
ImageSize preview_frame_size(ImageSize image, float scale);

// The frames in request order (a repeated number comes back twice); "No image loaded" without a
// document image. A stack without temporal effects renders its frames in parallel and empties
// the temporal slot.
Result<std::vector<RenderedPixels>> render_preview_frames_warm(const document::RenderAnimationProject& project,
                                                               std::span<const document::StackItem> enabled,
                                                               std::span<const std::uint32_t> frames, float scale,
                                                               AppHandle& app, ImageStateManager& image_state,
                                                               PreviewWarmState& warm);

}  // namespace qv
