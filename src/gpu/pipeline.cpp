/*
 * Builds the Vulkan objects that a compute pass is dispatched with, and releases them. A binding
 * list becomes a descriptor set layout and a pipeline layout; that layout then goes to both the
 * pipeline built from SPIR-V and the bind group that fills a set with buffers, and each keeps a
 * shared reference to it. Apart from the short-lived shader module, handles are made inside the
 * object that owns them, so an early error return frees what exists through the destructor. The
 * context is held as a plain pointer and must outlive these objects.
 */
#include "gpu/pipeline.hpp"

#include <atomic>

#include "gpu/pipeline_cache.hpp"
#include "gpu/pipeline_variant.hpp"
#include "gpu/test_seam.hpp"
#include "logging/logging.hpp"

namespace qv::gpu {

// Destroying a null handle does nothing in Vulkan, so this also serves a layout abandoned before
// its pipeline layout was made.
BindGroupLayout::~BindGroupLayout() {
  vkDestroyPipelineLayout(ctx->device, pipeline_layout, nullptr);
  vkDestroyDescriptorSetLayout(ctx->device, set_layout, nullptr);
}

ComputePipeline::~ComputePipeline() { vkDestroyPipeline(ctx->device, pipeline, nullptr); }

// The set is freed with the pool it came from, so it needs no call of its own. The buffer
// references are released after this body, once the descriptors that name them are gone.
BindGroup::~BindGroup() { vkDestroyDescriptorPool(ctx->device, pool, nullptr); }

Result<std::shared_ptr<const BindGroupLayout>> create_bind_group_layout(const GpuContext& ctx,
                                                                        std::vector<Binding> bindings,
                                                                        const std::string& label,
                                                                        VkShaderStageFlags stages) {
  auto l = std::make_shared<BindGroupLayout>();
  // Set before the first Vulkan call, because the destructor reads the device through it on an
  // early return.
  l->ctx = &ctx;
  l->bindings = std::move(bindings);
  std::vector<VkDescriptorSetLayoutBinding> vk;
  // A binding's number is its place in the list: three entries become bindings 0, 1 and 2 with one
  // buffer each. Read and read-write give the same descriptor, so the order is what must agree
  // with the shader.
  for (uint32_t i = 0; i < l->bindings.size(); ++i)
    vk.push_back({i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr});
  VkDescriptorSetLayoutCreateInfo dci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  dci.bindingCount = uint32_t(vk.size());
  dci.pBindings = vk.data();
  if (VkResult r = vkCreateDescriptorSetLayout(ctx.device, &dci, nullptr, &l->set_layout); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateDescriptorSetLayout", r)};
  ctx.name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<uint64_t>(l->set_layout), label + ".bgl");
  VkPipelineLayoutCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pci.setLayoutCount = 1;
  pci.pSetLayouts = &l->set_layout;
  if (VkResult r = vkCreatePipelineLayout(ctx.device, &pci, nullptr, &l->pipeline_layout); r != VK_SUCCESS)
    return Err{vk_failure("vkCreatePipelineLayout", r)};
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(l->pipeline_layout), label + ".pl");
  return std::shared_ptr<const BindGroupLayout>(std::move(l));
}

namespace {

// Counts calls to the driver's pipeline creation, failed ones too.
std::atomic<uint64_t> pipelines_created{0};

Result<std::shared_ptr<const ComputePipeline>> build_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    const std::string& shader_label, const std::string& pipeline_label, const VkSpecializationInfo* specialisation) {
  VkShaderModuleCreateInfo sci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan takes the size in bytes though the code is in words: 300 words are 1200 bytes.
  sci.codeSize = spirv.size_bytes();
  sci.pCode = spirv.data();
  VkShaderModule module;
  if (VkResult r = vkCreateShaderModule(ctx.device, &sci, nullptr, &module); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateShaderModule", r) + " for " + shader_label};
  ctx.name_object(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(module), shader_label);
  VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cci.stage.module = module;
  // The function is `main` whatever entry the kernel table names, since each entry has a module of
  // its own.
  cci.stage.pName = "main";
  cci.stage.pSpecializationInfo = specialisation;
  cci.layout = layout->pipeline_layout;
  auto p = std::make_shared<ComputePipeline>();
  p->ctx = &ctx;
  p->layout = std::move(layout);
  p->label = pipeline_label;
  pipelines_created.fetch_add(1);
  VkResult r = vkCreateComputePipelines(ctx.device, ctx.pipeline_cache, 1, &cci, nullptr, &p->pipeline);
  // The finished pipeline no longer needs the module, and freeing it before the result is looked
  // at covers the failure path too.
  vkDestroyShaderModule(ctx.device, module, nullptr);
  if (r != VK_SUCCESS) return Err{vk_failure("vkCreateComputePipelines", r) + " for " + pipeline_label};
  // Past the error return, so that a failed build schedules no write of the cache file.
  note_new_pipelines(ctx);
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->pipeline), pipeline_label);
  return std::shared_ptr<const ComputePipeline>(std::move(p));
}

}  // namespace

Result<std::shared_ptr<const ComputePipeline>> create_compute_pipeline(const GpuContext& ctx,
                                                                       std::shared_ptr<const BindGroupLayout> layout,
                                                                       std::span<const uint32_t> spirv,
                                                                       const std::string& shader_label,
                                                                       const std::string& pipeline_label) {
  return build_compute_pipeline(ctx, std::move(layout), spirv, shader_label, pipeline_label, nullptr);
}

Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    int32_t constant, const std::string& pipeline_label) {
  // Kept bit for bit, so -1 is passed as 0xFFFFFFFF; it becomes the value of constant id 0. The
  // span below points at this local, which lasts through the call.
  const uint32_t value = uint32_t(constant);
  return create_specialised_compute_pipeline(ctx, std::move(layout), spirv, {0, {&value, 1}}, pipeline_label);
}

// The constants are first put into the SPIR-V by specialise_spirv, and the driver is given no
// specialisation. If that fails, the unchanged module goes to the driver with the same constants
// in a VkSpecializationInfo, after a warning.
Result<std::shared_ptr<const ComputePipeline>> create_specialised_compute_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> spirv,
    SpecialisedConstants constants, const std::string& pipeline_label) {
  if (auto specialised = specialise_spirv(spirv, constants); specialised.ok())
    return build_compute_pipeline(ctx, std::move(layout), *specialised, pipeline_label + ".shader", pipeline_label,
                                  nullptr);
  else
    log::warn(kGpuLog, "shader not specialised before the driver",
              {{"pipeline", pipeline_label}, {"error", specialised.error()}});
  std::vector<VkSpecializationMapEntry> entries;
  // Values are packed end to end with consecutive ids: from first_id 2, three values get ids 2, 3
  // and 4 at offsets 0, 4 and 8.
  for (uint32_t i = 0; i < constants.values.size(); ++i)
    entries.push_back({constants.first_id + i, uint32_t(i * sizeof(uint32_t)), sizeof(uint32_t)});
  const VkSpecializationInfo info{uint32_t(entries.size()), entries.data(), constants.values.size_bytes(),
                                  constants.values.data()};
  return build_compute_pipeline(ctx, std::move(layout), spirv, pipeline_label + ".shader", pipeline_label, &info);
}

Status<> check_binding_size(const GpuContext& ctx, uint64_t bytes, const std::string& label) {
  const uint64_t limit = ctx.limits.maxStorageBufferRange;
  if (bytes <= limit) return ok_unit;
  return Err{"binding " + label + " of " + std::to_string(bytes) + " bytes exceeds the device limit of " +
             std::to_string(limit) + " bytes for storage buffers"};
}

Result<std::shared_ptr<const BindGroup>> create_bind_group(const GpuContext& ctx,
                                                           std::shared_ptr<const BindGroupLayout> layout,
                                                           std::vector<BufferHandle> buffers,
                                                           const std::string& label) {
  // Checked before any Vulkan object exists, since the pool is sized from the layout but the
  // writes from the buffers.
  if (buffers.size() != layout->bindings.size())
    return Err{"bind group " + label + " has " + std::to_string(buffers.size()) + " buffers for " +
               std::to_string(layout->bindings.size()) + " bindings"};
  for (size_t i = 0; i < buffers.size(); ++i)
    if (auto s = check_binding_size(ctx, buffers[i]->size(), label + "[" + std::to_string(i) + "]"); !s.ok())
      return Err{s.error()};
  auto g = std::make_shared<BindGroup>();
  g->ctx = &ctx;
  g->layout = layout;
  g->buffers = std::move(buffers);
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, uint32_t(layout->bindings.size())};
  VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pci.maxSets = 1;
  pci.poolSizeCount = 1;
  pci.pPoolSizes = &size;
  if (VkResult r = vkCreateDescriptorPool(ctx.device, &pci, nullptr, &g->pool); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateDescriptorPool", r)};
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout->set_layout;
  if (VkResult r = vkAllocateDescriptorSets(ctx.device, &ai, &g->set); r != VK_SUCCESS)
    return Err{vk_failure("vkAllocateDescriptorSets", r)};
  ctx.name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<uint64_t>(g->set), label);
  // Sized once and never grown, because each write keeps a pointer into `infos` until the update
  // call reads it.
  std::vector<VkDescriptorBufferInfo> infos(g->buffers.size());
  std::vector<VkWriteDescriptorSet> writes(g->buffers.size());
  for (uint32_t i = 0; i < g->buffers.size(); ++i) {
    // The whole buffer is bound, which is why its full size was held to the limit above.
    infos[i] = {g->buffers[i]->handle(), 0, VK_WHOLE_SIZE};
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = g->set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(ctx.device, uint32_t(writes.size()), writes.data(), 0, nullptr);
  return std::shared_ptr<const BindGroup>(std::move(g));
}

uint64_t test_seam::compute_pipelines_created() { return pipelines_created.load(); }

}  // namespace qv::gpu
