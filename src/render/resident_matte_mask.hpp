// A mask whose one child is a feathered matte keying the layer's own picture, on the GPU: the
// matte's passes end in the masked composite, so neither the keyed picture nor a pass reading it
// back is made. The bytes are those of the mask drawn by the walk and composited through.
#pragma once

#include <optional>
#include <span>

#include "document/stack_item.hpp"
#include "render/resident_batch.hpp"
#include "render/stack_render.hpp"
#include "render/walk_common.hpp"
#include "utils/result.hpp"

namespace qv {

// How the layer is composited through its mask: the mask pass's source and flags (never a
// matte's mix), the layer's opacity and blend mode id and its channel gates.
struct MaskedLayerComposite {
  std::uint32_t source = 0;
  std::uint32_t flags = 0;
  float opacity = 1;
  std::uint32_t mode_id = 0;
  std::optional<document::ChannelOpacity> channel_opacity;
};

// `output` through the mask its enabled `children` draw, over `base`, recorded into the batch,
// when the children are one matte drawn on `output` that replaces what it keys and that the GPU's
// feather passes take; none otherwise (the walk draws the mask), and none for an unfeathered key.
std::optional<Result<LayerImage>> composite_through_own_matte(const document::MaskGroup& mask,
                                                              std::span<const document::StackItem> children,
                                                              const MaskedLayerComposite& how, const LayerImage& base,
                                                              const LayerImage& output, ResidentBatch& batch,
                                                              const StackRenderContext& ctx);

}  // namespace qv
