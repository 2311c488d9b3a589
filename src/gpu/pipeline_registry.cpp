#include "gpu/pipeline_registry.hpp"

#include <vector>

#include "gpu/embedded_shaders.hpp"

namespace qv::gpu {
namespace {

// A kernel's table row: its bindings and its entry points, each a SPIR-V module; the first
// entry's pipeline is "<label>.pipeline", the others "<label>.<entry>".
struct KernelRow {
  const char* kernel;
  std::vector<Binding> bindings;
  std::vector<const char*> entries;
};

const std::vector<KernelRow>& kernel_table() {
  using enum Binding;
  static const std::vector<KernelRow> rows{
      {"per_pixel", {Uniform, StorageRead, StorageReadWrite}, {"main"}},
      {"composite", {Uniform, StorageRead, StorageRead, StorageReadWrite}, {"main"}},
      {"rgba_blur", {Uniform, StorageRead, StorageRead, StorageReadWrite}, {"main"}},
  };
  return rows;
}

Result<const GpuPipelineRegistry*> build_registry() {
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  auto registry = std::make_unique<GpuPipelineRegistry>();
  for (const auto& row : kernel_table()) {
    const std::string label = std::string("quorvane.gpu.") + row.kernel;
    auto layout = create_bind_group_layout(**ctx, row.bindings, label);
    if (!layout.ok()) return Err{layout.error()};
    KernelPipelines k{*layout, {}};
    for (const char* entry : row.entries) {
      const std::string module = std::string(entry) == "main" ? row.kernel : std::string(row.kernel) + "." + entry;
      auto spirv = embedded_shader(module);
      if (spirv.empty()) return Err{"no compiled shader for " + module};
      const std::string name = std::string(entry) == "main" ? label + ".pipeline" : label + "." + entry;
      auto pipeline = create_compute_pipeline(**ctx, *layout, spirv, label + ".shader", name);
      if (!pipeline.ok()) return Err{pipeline.error()};
      k.pipelines.emplace(entry, *pipeline);
    }
    registry->kernels.emplace(row.kernel, std::move(k));
  }
  return registry.release();
}

}  // namespace

std::shared_ptr<const ComputePipeline> KernelPipelines::entry(std::string_view name) const {
  auto it = pipelines.find(name);
  return it == pipelines.end() ? nullptr : it->second;
}

const KernelPipelines* GpuPipelineRegistry::find(std::string_view kernel) const {
  auto it = kernels.find(kernel);
  return it == kernels.end() ? nullptr : &it->second;
}

const Result<const GpuPipelineRegistry*>& shared_gpu_registry() {
  static const Result<const GpuPipelineRegistry*> cell = build_registry();
  return cell;
}

}  // namespace qv::gpu
