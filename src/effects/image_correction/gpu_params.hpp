// The image correction record as the kernel's block, and the effect's resident entries.
#pragma once

#include <cstdint>
#include <optional>

#include "effects/effect_entry.hpp"
#include "effects/image_correction/image_correction.hpp"
#include "gpu/image_correction_kernel.hpp"

namespace qv::effects {

// The block in the kernel's units, or none when the curves are not the default pair (the kernel
// has no curves stage, so the effect runs on the CPU).
std::optional<gpu::ImageCorrectionParams> build_image_correction_gpu_params(const ImageCorrectionParameters& params,
                                                                            std::uint32_t width, std::uint32_t height);

// Whether the record has a GPU form (read as the effect's record; unreadable ones have none).
bool image_correction_resident(const json::Value& parameters);

// None when the curves have no GPU form (the CPU entry renders).
Result<std::optional<gpu::GpuLayerBuffer>> record_image_correction_kernel(const ImageCorrectionParameters& params,
                                                                          const ResidentKernelCall& call);

}  // namespace qv::effects
