// The mask arm of the resident walk on the GPU: the mask's children drawn by the resident walk,
// the mask read from their picture and applied to the layer by one pass, and the layer
// composited over the base, all recorded without a read-back between them.
#pragma once

#include "document/stack_item.hpp"
#include "render/resident_batch.hpp"
#include "render/stack_render.hpp"
#include "render/walk_common.hpp"
#include "utils/result.hpp"

namespace qv {

// Whether the GPU takes the masked composite: a device with the mask and composite kernels, and
// a base and output of one size that it can bind. Otherwise the walk masks on the CPU.
bool masked_composite_fits_gpu(const LayerImage& base, const LayerImage& output);

// `output` masked by the item's mask (drawn on `output` or on a transparent start) and
// composited over `base` with the layer's fields; a matte's result is mixed with the base by the
// mask first. Flushes the batch before the mask's children are walked (they read `output`).
Result<LayerImage> composite_masked_resident(const document::MaskGroup& mask, bool matte, const LayerFields& fields,
                                             const LayerImage& base, const LayerImage& output, ResidentBatch& batch,
                                             const StackRenderContext& ctx);

}  // namespace qv
