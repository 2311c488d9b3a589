// Compute pipelines whose shaders are specialised on integer constants.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gpu/pipeline.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/spirv_specialise.hpp"

namespace qv::gpu {

Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    int32_t constant, const std::string& pipeline_label);

// Built from the module specialised before it reaches the driver (spirv_specialise.hpp); where
// that fails, from the whole module with the constants given to the driver.
Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    SpecialisedConstants constants, const std::string& pipeline_label);

// `shared` with its "main" entry built from `module` with constant 0 set to `value`: lavapipe runs
// the code of every case a value from a block could pick for each pixel. A stack uses a few
// values; each is built on first use and kept, and past the cap the set starts again (submitted
// work holds the pipelines it uses). Where a variant cannot be built the shared set serves.
KernelPipelines specialised_main(const GpuContext& ctx, const KernelPipelines& shared, const std::string& module,
                                 uint32_t value);

}  // namespace qv::gpu
