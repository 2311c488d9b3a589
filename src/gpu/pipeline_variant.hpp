// A compute pipeline whose shader is specialised on one integer constant (constant_id 0).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gpu/pipeline.hpp"

namespace qv::gpu {

Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    int32_t constant, const std::string& pipeline_label);

}  // namespace qv::gpu
