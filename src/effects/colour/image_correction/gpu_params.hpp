// The image correction record as the kernel's block, and the effect's resident entries.
#pragma once

#include <cstdint>
#include <optional>

#include "effects/colour/image_correction/image_correction.hpp"
#include "effects/effect_entry.hpp"
#include "gpu/colour/image_correction_kernel.hpp"

namespace qv::effects {

// The block in the kernel's units; none when the curves are not the identity pair, which the
// kernel does not run (the CPU entry runs the effect instead).
std::optional<gpu::ImageCorrectionParams> build_image_correction_gpu_params(const ImageCorrectionParameters& params,
                                                                            std::uint32_t width, std::uint32_t height);

// Which stages change the picture (each stage's own test) and the tone tables, the CPU's own.
gpu::ImageCorrectionStages build_image_correction_stages(const ImageCorrectionParameters& params);

Result<std::optional<gpu::GpuLayerBuffer>> record_image_correction_kernel(const ImageCorrectionParameters& params,
                                                                          const ResidentKernelCall& call);

}  // namespace qv::effects
