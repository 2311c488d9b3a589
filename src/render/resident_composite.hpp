// Layer composites of the resident walk: the GPU composite recorded into the frame's batch
// (with the CPU blend as its fallback), and the operands a CPU composite needs from layer images.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "document/stack_item.hpp"
#include "gpu/composite.hpp"
#include "render/render_path.hpp"
#include "render/resident_batch.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

// The channel gates as the composite kernels take them: each held to 0..1, NaN as 0.
gpu::ChannelOpacity composite_channel_gates(const std::optional<document::ChannelOpacity>& channels);

// `layer` over `base`, both width x height, by the composite kernel's mode id, recorded into
// the batch. Without the composite pipeline, on a lost device or for an image the device cannot
// bind, both images are blended on the CPU instead (a failed read-back gives a transparent
// operand). Only GPU resource and submission failures are errors.
Result<LayerImage> composite_layer_gpu(const gpu::GpuContext& ctx, ResidentBatch& batch, EffectCache* cache,
                                       const LayerImage& base, const LayerImage& layer, std::uint32_t width,
                                       std::uint32_t height, float opacity, std::uint32_t mode_id,
                                       const std::optional<document::ChannelOpacity>& channel_opacity);

// The picture a mask drew, as a layer is composited through it: sampled as the mask pass does
// (`source`, `flags` without a matte's mix).
struct CompositeMask {
  const LayerImage& picture;
  std::uint32_t source = 0;
  std::uint32_t flags = 0;
};

// `layer` through `mask` over `base` in one pass recorded into the batch: the mask pass and the
// composite without the masked layer between. The caller has found both kernels present and the
// image bindable (masked_composite_fits_gpu).
Result<LayerImage> composite_masked_layer_gpu(const gpu::GpuContext& ctx, ResidentBatch& batch, EffectCache* cache,
                                              const LayerImage& base, const LayerImage& layer,
                                              const CompositeMask& mask, float opacity, std::uint32_t mode_id,
                                              const std::optional<document::ChannelOpacity>& channel_opacity);

// The operands of a CPU composite: the base read where it is (a GPU base read back), and the
// layer's bytes taken from `layer` when only it holds them, else copied or read back. `role`
// names the composite in the error of a GPU image without a GPU context (" base" or " result"
// is added). A read-back counts on the render's probe.
struct CpuCompositeOperands {
  std::shared_ptr<const Bytes> base;  // never null
  Bytes layer;
};
Result<CpuCompositeOperands> cpu_composite_operands(const LayerImage& base, LayerImage layer,
                                                    const gpu::GpuContext* ctx, std::string_view role,
                                                    RenderPathProbe* trace = nullptr);

}  // namespace qv
