// The 3D scene step of both stack walks: the scene drawn over the image below it. A scene that
// draws nothing hands the image below back untouched, and the walk then leaves it as it is
// (no composite, whatever the layer's blend mode, opacity or mask).
#pragma once

#include "document/stack_item.hpp"
#include "render/resident_batch.hpp"
#include "render/stack_render.hpp"

namespace qv {

// The resident walk's arm: recorded into the open batch over the current image.
Result<LayerImage> render_scene3d_resident(const document::Scene3DDescriptor& scene, const LayerImage& current,
                                           const StackRenderContext& ctx, ResidentBatch& batch);

// The CPU walk's arm: the same renderer on the device, read back into main memory.
Result<LayerImage> render_scene3d_cpu(const document::Scene3DDescriptor& scene, const LayerImage& current,
                                      const StackRenderContext& ctx);

// Whether an item's output is the image below it handed back.
bool hands_back_below(const LayerImage& below, const LayerImage& output);

}  // namespace qv
