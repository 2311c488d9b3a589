// What the quick-mask overlay needs from a stack: the mask of a layer found by id, the size of
// the canvas where that layer sits (after the crops and resolution changes below it), and the
// mask drawn on the render path the frame would take.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "document/stack_item.hpp"
#include "render/layer_mask.hpp"
#include "render/stack_render.hpp"
#include "utils/result.hpp"

namespace qv {

// Depth first in list order: a group's children, and the mask children of portals and scenes
// (not of effects). The first item with the id gives its mask (which may be none).
const std::optional<document::MaskGroup>* find_item_mask_by_id(std::span<const document::StackItem> items,
                                                               std::string_view id);

// Whether the id is an item's, or inside a group's children or any item's mask children.
bool stack_contains_item_id(std::span<const document::StackItem> items, std::string_view id);

// The canvas size at the layer: `sorted` is the enabled render form; the walk stops at the
// layer or at the item that holds it.
std::pair<std::uint32_t, std::uint32_t> mask_host_size(std::span<const document::StackItem> sorted,
                                                       std::string_view layer_id, std::uint32_t width,
                                                       std::uint32_t height);

// The walk a mask's children take: the resident walk (read back) when `chosen_stack_walk` names it,
// else the CPU walk.
MaskStackWalk mask_walk_on_selected_path();

// The mask bytes of the host size, the children drawn by the walk of the selected render path.
Result<Bytes> render_mask_group_bytes(const document::MaskGroup& mask, std::uint32_t width, std::uint32_t height,
                                      const StackRenderContext& ctx, const Bytes* source);

}  // namespace qv
