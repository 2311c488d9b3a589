// Reaction fusion's rendering, on the device only: the record resolved to the kernel's block and
// palette, then its passes on the CPU entry's round trip or into the resident walk's encoder.
#pragma once

#include <cstdint>
#include <optional>

#include "effects/effect_entry.hpp"
#include "effects/gradient_lut.hpp"
#include "effects/organic/reaction_fusion.hpp"
#include "gpu/organic/reaction_kernels.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct FusionGpuSetup {
  gpu::FusionPatternParams params;
  GradientLut palette{};
};

std::uint32_t reaction_fusion_pattern_id(std::string_view style);
FusionGpuSetup reaction_fusion_gpu_params(const ReactionFusionParameters& p, std::uint32_t width, std::uint32_t height);

Result<std::optional<gpu::GpuLayerBuffer>> record_reaction_fusion_kernel(const ReactionFusionParameters& parameters,
                                                                         const ResidentKernelCall& call);

// Without a device: "Flow requires a GPU adapter: <reason>"; a failed pass or read-back: "Flow: <error>".
Result<Bytes> run_reaction_fusion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const ReactionFusionParameters& parameters);

}  // namespace qv::effects
