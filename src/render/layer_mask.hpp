// Layer masks: a mask group's children rendered as a stack of their own and read as one byte a
// pixel (alpha or luminance, maybe inverted), and the composite of a layer whose alpha the mask
// multiplies. Both walks use these on the CPU; each supplies the walk that draws the children.
// The resident walk's GPU arm (render/resident_mask.hpp) draws the children here too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "document/stack_item.hpp"
#include "render/stack_render.hpp"
#include "render/walk_common.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

// Walks `items` from `start` in a new scope under the key prefix (CPU bytes, or a GPU buffer
// where the caller reads the picture on the GPU).
using MaskStackWalk = std::function<Result<LayerImage>(std::span<const document::StackItem> items, LayerImage start,
                                                       const StackRenderContext& ctx, const std::string& prefix)>;

// Keys a host-sourced mask by the host's pixels.
std::uint64_t mask_host_source_digest(std::uint32_t width, std::uint32_t height, const Bytes& host);

// The picture a mask's enabled `children` draw, width x height, not yet read as a mask: on the
// host when the group's source is the image and the host has the mask's size, else on a
// transparent start. A host on the GPU is read back only to key a caching render.
Result<LayerImage> render_mask_stack(const document::MaskGroup& mask, std::span<const document::StackItem> children,
                                     std::uint32_t width, std::uint32_t height, const StackRenderContext& ctx,
                                     const LayerImage* host, const MaskStackWalk& walk);

// A mask of width x height (0 removes, 255 keeps). `host` is the image the children draw on
// when the group's source is the image and the host has the mask's size.
Result<Bytes> render_mask_group_cpu(const document::MaskGroup& mask, std::uint32_t width, std::uint32_t height,
                                    const StackRenderContext& ctx, const Bytes* host, const MaskStackWalk& walk);

// The image with its alpha multiplied by the mask, rounded.
Result<Bytes> apply_alpha_mask(Bytes image, std::uint32_t width, std::uint32_t height, const Bytes& mask);

// The matte's masked form: every channel of every pixel mixed from the matte's result and the
// base by the mask, min((result m + base (255 - m) + 127) / 255, 255).
Result<Bytes> composite_masked_matte(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                     Bytes result, std::uint32_t width, std::uint32_t height, const Bytes& mask);

// Whether the item is a matte effect, whose mask mixes its result with the base instead of
// masking its alpha.
bool item_is_matte(const document::StackItem& item);

// The masked composite (host = the layer's output). A matte's result is mixed with the base by
// the mask and composited with the layer's fields; any other layer's alpha is multiplied by the
// mask and composited over the base with the layer's fields and force-over.
Result<LayerImage> composite_masked_layer(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                          Bytes output, std::uint32_t width, std::uint32_t height,
                                          const document::MaskGroup& mask, const LayerFields& fields,
                                          const StackRenderContext& ctx, const MaskStackWalk& walk, bool matte);

}  // namespace qv
