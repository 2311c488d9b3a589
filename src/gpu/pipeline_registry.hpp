// Every compiled compute pipeline, built once per process and looked up by kernel.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/pipeline.hpp"

namespace qv::gpu {

// One entry point of a kernel, with the workgroup size its shader declares.
struct KernelEntry {
  const char* name;
  uint32_t x, y, z;
  KernelEntry(const char* entry, uint32_t wx = 16, uint32_t wy = 16, uint32_t wz = 1) : name(entry), x(wx), y(wy), z(wz) {}
};

// A kernel's row of the pipeline table: one bind group layout, its entry points (each its own
// SPIR-V module) and the size of its uniform block where the C++ side pins it. The pipeline of
// entry "main" is labelled "quorvane.gpu.<kernel>.pipeline", the others "quorvane.gpu.<kernel>.<entry>".
struct KernelTableRow {
  const char* kernel;
  std::vector<Binding> bindings;
  std::vector<KernelEntry> entries;
  size_t uniform_size = 0;
};

// Only kernels whose shaders exist have rows.
std::span<const KernelTableRow> gpu_kernel_table();

// The embedded module of an entry: "<kernel>" for "main", else "<kernel>.<entry>".
std::string kernel_module_name(const KernelTableRow& row, const KernelEntry& entry);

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
