// The temporal side of one render: the history each temporal site is given, and the frames the
// sites capture during the render, which the caller takes out afterwards and commits to its own
// history (the render command's store, an export's ring, a preview batch's ring). A capture the
// resident walk makes may still be on the GPU; it is read back when the captures are taken, after
// the frame's work was submitted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/temporal_ring.hpp"
#include "state/effect_cache.hpp"
#include "state/temporal_frame.hpp"
#include "utils/guarded.hpp"

namespace qv {

struct TemporalRenderContext {
  TemporalHistory history;
  std::uint32_t frame_number = 0;
  // Filled from the pool's threads during the render.
  mutable Guarded<TemporalCaptures> captures{"TemporalRenderContext captures poisoned"};
  mutable Guarded<std::map<std::string, LayerImage>> gpu_captures{"TemporalRenderContext GPU captures poisoned"};
  // The serial render's GPU history, when it keeps one.
  std::shared_ptr<ResidentTemporalRings> resident;
};

// "effect:" + the item's id.
std::string temporal_site_key(std::string_view item_id);

// The site's earlier frames, newest first; empty without a context or a history.
std::span<const TemporalFrame> temporal_site_history(const TemporalRenderContext* ctx, std::string_view item_id);

// Records what the site saw in this render, replacing an earlier capture of the same render.
Status<> record_temporal_site_capture(const TemporalRenderContext& ctx, std::string_view item_id, TemporalFrame frame);

// The same for an image that may be on the GPU.
Status<> record_temporal_site_capture(const TemporalRenderContext& ctx, std::string_view item_id,
                                      const LayerImage& image);

// The captures of the render, those on the GPU read back (a failed read-back is the error), the
// maps left empty.
Result<TemporalCaptures> take_temporal_captures(const TemporalRenderContext& ctx);

}  // namespace qv
