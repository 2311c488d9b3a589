// Layer composites of the resident walk: the GPU composite recorded into the frame's batch
// (with the CPU blend as its fallback), and the bytes a CPU composite needs from a layer image.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "document/stack_item.hpp"
#include "render/render_path.hpp"
#include "render/resident_batch.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

// `layer` over `base`, both width x height, by the composite kernel's mode id, recorded into
// the batch. Without the composite pipeline, on a lost device or for an image the device cannot
// bind, both images are blended on the CPU instead (a failed read-back gives a transparent
// operand). Only GPU resource and submission failures are errors.
Result<LayerImage> composite_layer_gpu(const gpu::GpuContext& ctx, ResidentBatch& batch, EffectCache* cache,
                                       const LayerImage& base, const LayerImage& layer, std::uint32_t width,
                                       std::uint32_t height, float opacity, std::uint32_t mode_id,
                                       const std::optional<document::ChannelOpacity>& channel_opacity);

// A copy of the image's bytes for a CPU composite; `role` names the operand in the error of a
// GPU image without a GPU context. A read-back counts on the render's probe.
Result<Bytes> layer_bytes_for_composite(const LayerImage& image, const gpu::GpuContext* ctx, std::string_view role,
                                        RenderPathProbe* trace = nullptr);

}  // namespace qv
