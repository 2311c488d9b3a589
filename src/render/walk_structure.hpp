// The steps both walks take for the items that are not effects: a group renders its children
// as a nested stack (on the image below it, or on a canvas of its own when self-contained) and
// a portal passes an image from its input to its output within one frame. The walks supply the
// nested walk itself and keep the image where they keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "document/stack_item.hpp"
#include "gpu/place_resize.hpp"
#include "render/stack_render.hpp"
#include "render/walk_common.hpp"

namespace qv {

// How a group's children are walked: their context, key prefix and start image.
struct GroupWalk {
  StackRenderContext ctx;
  std::string key_prefix;
  LayerImage start;
  std::optional<RenderProgressReporter> progress;  // the children's reporter, pointed to by ctx
};

struct GroupWalkCall {
  const document::GroupDescriptor& group;
  std::span<const document::StackItem> items;  // the parent's list
  std::size_t index;                           // the group's place in it
  const LayerImage& current;
  const StackRenderContext& parent;
  const std::optional<std::string>& parent_prefix;
  // The prefix key of the items below the group; none when caching is off or nothing is keyed.
  const std::optional<std::string>& below_key;
  bool live_seen;                              // a live input up to and including the group
  RenderProgressReporter* progress = nullptr;  // the group's share of the bar
};

// Filled in place: the context points at the walk's own reporter.
void plan_group_walk(const GroupWalkCall& call, GroupWalk& out);

// Where a group's result lands on the image below: none when it keeps its own size (it renders
// its local output, or the sizes agree).
std::optional<gpu::PlaceParams> group_placement(const document::GroupDescriptor& group, const LayerImage& result,
                                                const LayerImage& start, const LayerImage& current);

// The offset of a group's output of (w, h) started from (w0, h0) on a canvas of (W, H): centred
// on its start size, shifted by the plain crops among its children.
std::pair<std::int32_t, std::int32_t> group_output_offset(std::span<const document::StackItem> children,
                                                          std::uint32_t w, std::uint32_t h, std::uint32_t w0,
                                                          std::uint32_t h0, std::uint32_t canvas_w,
                                                          std::uint32_t canvas_h);

// The output on a transparent canvas at the placement's offset, clipped.
Bytes place_group_output_cpu(const Bytes& output, const gpu::PlaceParams& placement);

// A portal output's image: its input's checkpoint, or transparent pixels of the current size
// when there is none of that size (logged once per frame).
LayerImage portal_output_image(RenderScope& scope, const document::PortalDescriptor& portal, const LayerImage& current);

}  // namespace qv
