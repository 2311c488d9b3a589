// Bind group layouts, bind groups and compute pipelines from embedded SPIR-V.
#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/buffer.hpp"

namespace qv::gpu {

// Every binding is a storage buffer, the parameter blocks too (read-only, std140): lavapipe
// specialises a shader on the uniform values each dispatch reads and keeps every variant it
// compiles, about half a megabyte and several milliseconds a pass.
enum class Binding { StorageRead, StorageReadWrite };

struct BindGroupLayout {
  const GpuContext* ctx = nullptr;
  std::vector<Binding> bindings;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  ~BindGroupLayout();
};

// `<label>.bgl` and `<label>.pl` name the layout and the pipeline layout; `stages` are the
// shader stages that see the bindings (the compute stage, or a raster pipeline's two).
Result<std::shared_ptr<const BindGroupLayout>> create_bind_group_layout(
    const GpuContext& ctx, std::vector<Binding> bindings, const std::string& label,
    VkShaderStageFlags stages = VK_SHADER_STAGE_COMPUTE_BIT);

struct ComputePipeline {
  const GpuContext* ctx = nullptr;
  std::shared_ptr<const BindGroupLayout> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::string label;
  ~ComputePipeline();
};

// One SPIR-V module per entry point; the module is named `<shader_label>`.
Result<std::shared_ptr<const ComputePipeline>> create_compute_pipeline(const GpuContext& ctx,
                                                                       std::shared_ptr<const BindGroupLayout> layout,
                                                                       std::span<const uint32_t> spirv,
                                                                       const std::string& shader_label,
                                                                       const std::string& pipeline_label);

// One descriptor set with its own pool; holds its buffers until the work using it is done.
struct BindGroup {
  const GpuContext* ctx = nullptr;
  std::shared_ptr<const BindGroupLayout> layout;
  std::vector<BufferHandle> buffers;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  ~BindGroup();
};

// Checks every buffer against the device's binding limit first: an oversize is an error so the
// caller takes its CPU path.
Result<std::shared_ptr<const BindGroup>> create_bind_group(const GpuContext& ctx,
                                                           std::shared_ptr<const BindGroupLayout> layout,
                                                           std::vector<BufferHandle> buffers, const std::string& label);

Status<> check_binding_size(const GpuContext& ctx, uint64_t bytes, const std::string& label);

}  // namespace qv::gpu
