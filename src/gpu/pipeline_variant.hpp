// Compute pipelines whose shaders are specialised on integer constants.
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

// 32-bit constants with ids first_id, first_id + 1, ...
struct SpecialisedConstants {
  uint32_t first_id = 0;
  std::span<const uint32_t> values;
};

Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    SpecialisedConstants constants, const std::string& pipeline_label);

}  // namespace qv::gpu
