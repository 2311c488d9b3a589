// Every compiled compute pipeline, built once per process and looked up by kernel.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "gpu/pipeline.hpp"

namespace qv::gpu {

struct KernelPipelines {
  std::shared_ptr<const BindGroupLayout> layout;
  std::map<std::string, std::shared_ptr<const ComputePipeline>, std::less<>> pipelines;  // by entry point
  std::shared_ptr<const ComputePipeline> entry(std::string_view name) const;
};

struct GpuPipelineRegistry {
  std::map<std::string, KernelPipelines, std::less<>> kernels;
  const KernelPipelines* find(std::string_view kernel) const;
};

// The registry, or the context's reason (or the compile failure) for this process.
const Result<const GpuPipelineRegistry*>& shared_gpu_registry();

}  // namespace qv::gpu
