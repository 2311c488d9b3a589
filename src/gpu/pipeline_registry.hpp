// Every compiled compute pipeline, built once per process and looked up by kernel.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/pipeline.hpp"

namespace qv::gpu {

struct TriangleResizeUnit;

// One entry point of a kernel, with the workgroup size its shader declares and, where it differs
// from its row's, the size of its parameter block.
struct KernelEntry {
  const char* name;
  uint32_t x, y, z;
  size_t params_size;
  KernelEntry(const char* entry, uint32_t wx = 16, uint32_t wy = 16, uint32_t wz = 1, size_t params = 0)
      : name(entry), x(wx), y(wy), z(wz), params_size(params) {}
};

// A kernel's row of the pipeline table: one bind group layout, its entry points (each its own
// SPIR-V module) and the size of the C++ struct of its parameter block. The pipeline of
// entry "main" is labelled "quorvane.gpu.<kernel>.pipeline", the others "quorvane.gpu.<kernel>.<entry>".
// A row built into units of its own (`units`) has no entry in the registry's shared kernels.
struct KernelTableRow {
  const char* kernel;
  std::vector<Binding> bindings;
  std::vector<KernelEntry> entries;
  size_t params_size = 0;
  bool units = false;
  size_t params_size_of(const KernelEntry& entry) const { return entry.params_size ? entry.params_size : params_size; }
};

// Only kernels whose shaders exist have rows.
std::span<const KernelTableRow> gpu_kernel_table();

const KernelTableRow* find_kernel_row(std::string_view kernel);

// The embedded module of an entry: "<kernel>" for "main", else "<kernel>.<entry>".
std::string kernel_module_name(const KernelTableRow& row, const KernelEntry& entry);

struct KernelPipelines {
  std::shared_ptr<const BindGroupLayout> layout;
  std::map<std::string, std::shared_ptr<const ComputePipeline>, std::less<>> pipelines;  // by entry point
  std::shared_ptr<const ComputePipeline> entry(std::string_view name) const;
};

// A row's layout and one pipeline per entry point.
Result<KernelPipelines> build_kernel_pipelines(const GpuContext& ctx, const KernelTableRow& row);

struct GpuPipelineRegistry {
  std::map<std::string, KernelPipelines, std::less<>> kernels;
  // Two independent triangle-resize units, one per user, so neither evicts the other's
  // coefficients nor waits on its cache lock.
  std::unique_ptr<TriangleResizeUnit> fft_eq_triangle_resize;
  std::unique_ptr<TriangleResizeUnit> reaction_diffusion_triangle_resize;

  GpuPipelineRegistry();
  ~GpuPipelineRegistry();
  const KernelPipelines* find(std::string_view kernel) const;
};

// The registry, or the context's reason (or the compile failure) for this process.
const Result<const GpuPipelineRegistry*>& shared_gpu_registry();

}  // namespace qv::gpu
