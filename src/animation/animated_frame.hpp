// One frame of an animation: the stable prefix of the stack (the leading items no track or
// temporal effect changes) rendered once per request, and each frame's tail rendered on it at
// the frame's time with the tracks' values written in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "animation/keyframe_sampling.hpp"
#include "document/render_animation.hpp"
#include "document/stack_item.hpp"
#include "render/render_input.hpp"
#include "render/temporal_context.hpp"
#include "state/image_state.hpp"
#include "state/media_state.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;
using IdSet = std::set<std::string, std::less<>>;

// Enabled items, children of enabled groups, items of enabled masks and enabled 3D nodes.
IdSet collect_enabled_item_ids(std::span<const document::StackItem> items);
bool stack_item_depends_on_frame(const document::StackItem& item, const IdSet& animated);

struct StablePrefix {
  std::optional<std::size_t> first_dependent;  // none: nothing changes between frames
  IdSet animated;                              // targets of tracks whose enabled values differ
};
// `driven` names targets whose values come from outside the tracks (live audio) and so change.
StablePrefix find_stable_prefix(std::span<const document::StackItem> enabled,
                                const std::vector<document::RenderAnimationTrack>& tracks, const IdSet& driven = {});

// None for an empty prefix; "No image loaded" without a document image.
Result<std::optional<StablePrefixSnapshot>> build_stable_prefix_snapshot(std::span<const document::StackItem> enabled,
                                                                         std::optional<std::size_t> first_dependent,
                                                                         AppHandle& app, ImageStateManager& image_state,
                                                                         float scale);

// The items (already in render form) on that canvas at the time, with a private effect cache
// that lives for this frame only.
struct FrameAtTime {
  std::vector<document::StackItem> items;
  std::shared_ptr<const Bytes> canvas;
  std::uint32_t width = 0, height = 0;
  float scale = 1;
  double time = 0;
  std::uint64_t image_generation = 0;
  AppHandle* app = nullptr;
  const TemporalRenderContext* temporal = nullptr;  // the history given and the captures taken
};
Result<RenderedPixels> render_stack_frame_at_time(const FrameAtTime& frame);

// The time of output frame `frame`: that of its key frame, (step * floor(frame / step)) / rate.
double animation_frame_time(const document::RenderAnimationProject& project, std::uint32_t frame);

// Frame `frame` of the enabled stack: the snapshot's image and the tail from its prefix on, or
// a fresh canvas of the document size times the scale and the whole stack. A temporal render
// passes its context: the history its temporal effects read and the map of their captures.
// `live` values (a Live run's audio) replace or add to the sampled ones.
Result<RenderedPixels> render_animated_stack_frame(const document::RenderAnimationProject& project, std::uint32_t frame,
                                                   std::span<const document::StackItem> enabled,
                                                   const StablePrefixSnapshot* snapshot, AppHandle& app,
                                                   ImageStateManager& image_state, float scale,
                                                   const TemporalRenderContext* temporal = nullptr,
                                                   const StackValueOverrides* live = nullptr);

}  // namespace qv
