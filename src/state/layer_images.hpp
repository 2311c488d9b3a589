// Moving a layer image between main memory and the GPU. A copy of a `LayerImage` shares its
// pixels, so only a change of variant uploads or reads back.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

namespace gpu {
struct GpuContext;
}

// The largest side a canvas may have on the GPU.
inline constexpr std::uint32_t kMaxTextureSide = 16384;

LayerImage make_gpu_layer_image(std::shared_ptr<const gpu::GpuLayerBuffer> buffer);

bool layer_image_is_gpu(const LayerImage& image);

// The image's own buffer when it is on the GPU, else a new upload of its bytes.
Result<std::shared_ptr<const gpu::GpuLayerBuffer>> layer_image_to_gpu(const LayerImage& image,
                                                                      const gpu::GpuContext& ctx);

// The image's own bytes when it is in main memory, else a read-back; a failed read-back is
// the error.
Result<std::shared_ptr<const Bytes>> layer_image_to_cpu(const LayerImage& image, const gpu::GpuContext& ctx);

// Fits a size into the GPU's side limit, keeping the aspect ratio; a zero side becomes 1.
std::pair<std::uint32_t, std::uint32_t> clamp_to_max_texture_size(std::uint32_t width, std::uint32_t height);

}  // namespace qv
