// A Live run's history of temporal effects: the frames its temporal sites saw, carried from one
// produced frame to the next on a ring of its own, and optionally filled before the first slot
// by rendering the frames that come before the start, so that echoes and trails do not start
// from nothing.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "animation/temporal_history.hpp"
#include "document/stack_item.hpp"
#include "live/live_gpu_readiness.hpp"
#include "state/live_render_pump_records.hpp"

namespace qv {

// At most this many frames are rendered before the first slot, whatever the timeline's length.
inline constexpr std::uint32_t kLivePrerollFrames = 16;

// The ordinals rendered before a run whose first frame is `current` on a loop of
// `authored_frames`: the 16 before it, wrapping around the loop's end, or on a loop of at most
// 16 frames every ordinal once, beginning with `current`.
std::vector<std::uint32_t> live_render_pump_preroll_ordinals(std::uint32_t current, std::uint32_t authored_frames);

// Whether the stack asks for earlier frames that the run cannot keep itself: an enabled effect
// named "temporal_" that is none of the known temporal effects, or any other effect (or 3D node)
// whose parameters ask for them.
bool live_stack_needs_unkept_temporal_frames(std::span<const document::StackItem> items);

// The stack's temporal sites at the render size, as a run would keep their history.
std::vector<ResidentTemporalSite> collect_resident_temporal_sites(std::span<const document::StackItem> items,
                                                                  std::uint32_t width, std::uint32_t height);

// What committing one frame's captures added: sites that keep their previous frame only, and
// the frames (with their bytes) copied into multi-frame rings.
struct LiveTemporalCommit {
  std::uint64_t previous_captures = 0, ring_copies = 0, ring_copy_bytes = 0;
};
void add_live_temporal_commit(LiveRenderPumpCounters& counters, const LiveTemporalCommit& commit);

class LiveTemporalHistory {
 public:
  explicit LiveTemporalHistory(std::span<const document::StackItem> enabled);

  // Frame `ordinal` rendered on the history, its captures then committed as the next generation.
  Result<RenderedPixels> render(const document::RenderAnimationProject& project, std::uint32_t ordinal,
                                std::span<const document::StackItem> enabled, const StablePrefixSnapshot* snapshot,
                                AppHandle& app, ImageStateManager& image_state, float scale,
                                LiveTemporalCommit& commit, const StackValueOverrides* live = nullptr);

  std::uint64_t generation() const { return generation_; }

 private:
  TemporalHistoryRing ring_;
  std::uint64_t generation_ = 0;
  std::set<std::string, std::less<>> multi_frame_sites_;
};

}  // namespace qv
