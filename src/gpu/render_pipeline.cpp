/*
 * Builds Vulkan graphics pipelines and the offscreen images they draw into, and records a draw
 * whose result ends up in a buffer. A pipeline comes first, since a target's framebuffer is made
 * against its render pass; record_raster_pass then takes both with a bind group. The render pass
 * carries the image from clear to copy through its layouts and dependencies, so the recording adds
 * no barrier between draw and copy. Objects own their handles and release them in their
 * destructors, which also clears up after a creation that fails halfway. They keep a plain pointer
 * to the context, which must outlive them.
 */
#include "gpu/render_pipeline.hpp"

#include <algorithm>
#include <optional>

#include "gpu/pipeline_cache.hpp"

namespace qv::gpu {
namespace {

// Used by both the render pass attachment and the target image; a framebuffer is valid only where
// the two agree. Its eight bytes a pixel are also what render_target_texel_bytes counts on, so a
// change here must be made there too.
constexpr VkFormat kTargetFormat = VK_FORMAT_R16G16B16A16_SFLOAT;

// Looks up the flags of the context's queue family, asking Vulkan first for the count and then for
// the records. An index outside the reported families answers false instead of reading past the
// vector.
bool queue_takes_graphics(const GpuContext& ctx) {
  uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(ctx.adapter, &n, nullptr);
  std::vector<VkQueueFamilyProperties> families(n);
  vkGetPhysicalDeviceQueueFamilyProperties(ctx.adapter, &n, families.data());
  return ctx.queue_family < n && (families[ctx.queue_family].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
}

// The target is cleared on load (its old contents are never read) and left ready for the copy.
Result<VkRenderPass> create_render_pass(const GpuContext& ctx) {
  VkAttachmentDescription colour{};
  colour.format = kTargetFormat;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // UNDEFINED lets the pass begin whatever layout the image was left in, so a fresh target and one
  // already drawn to are treated alike. It also discards the old texels, which the clear makes
  // harmless.
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // record_raster_pass copies from the image in this very layout straight after the pass; the two
  // must change together.
  colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  // Conservative both ways: earlier copies of the image and every earlier buffer write before the
  // pass; the attachment writes before the copy that follows it.
  VkSubpassDependency deps[2]{};
  // This dependency also orders the layout change at the start of the pass. The transfer stage is
  // among its sources so that drawing again into the same target waits for the earlier copy out of
  // it.
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  deps[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  deps[0].dstAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  // Without this entry Vulkan's implicit closing dependency makes nothing visible to later
  // commands, and the copy could read texels before they are written.
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rci.attachmentCount = 1;
  rci.pAttachments = &colour;
  rci.subpassCount = 1;
  rci.pSubpasses = &subpass;
  rci.dependencyCount = 2;
  rci.pDependencies = deps;
  VkRenderPass pass;
  if (VkResult r = vkCreateRenderPass(ctx.device, &rci, nullptr, &pass); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateRenderPass", r)};
  return pass;
}

}  // namespace

Result<VkShaderModule> create_shader_module(const GpuContext& ctx, std::span<const uint32_t> spirv,
                                            const std::string& label) {
  VkShaderModuleCreateInfo sci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes although the code is passed as 32-bit words: a span of 4 words
  // gives 16.
  sci.codeSize = spirv.size_bytes();
  sci.pCode = spirv.data();
  VkShaderModule module;
  if (VkResult r = vkCreateShaderModule(ctx.device, &sci, nullptr, &module); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateShaderModule", r) + " for " + label};
  ctx.name_object(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(module), label);
  // The caller owns the module and must destroy it; nothing here keeps track of it.
  return module;
}

// Bit i of `allowed` stands for memory type i. The first allowed device-local type wins at once;
// otherwise the first allowed type does. With allowed = 0b101 and only type 2 device-local the
// answer is 2, and with neither device-local it is 0. No allowed type gives an empty optional.
std::optional<uint32_t> image_memory_type(const GpuContext& ctx, uint32_t allowed) {
  std::optional<uint32_t> any;
  for (uint32_t i = 0; i < ctx.memory.memoryTypeCount; ++i) {
    if (!(allowed & (1u << i))) continue;
    if (ctx.memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) return i;
    if (!any) any = i;
  }
  return any;
}

Status<> create_image_with_view(const GpuContext& ctx, const VkImageCreateInfo& info, VkImageAspectFlags aspect,
                                const std::string& label, VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
  // Handles go straight into the caller's variables rather than into locals, which is how an early
  // return leaves the finished ones with their owner. The variables should come in as null
  // handles, so that the owner can tell what was never made.
  if (VkResult r = vkCreateImage(ctx.device, &info, nullptr, &image); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateImage", r) + " for " + label};
  ctx.name_object(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(image), label);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(ctx.device, image, &req);
  // The permitted types depend on the created image, so this query cannot be moved ahead of
  // vkCreateImage.
  const auto type = image_memory_type(ctx, req.memoryTypeBits);
  if (!type) return Err{"no memory type holds " + label};
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(ctx.device, &ai, nullptr, &memory); r != VK_SUCCESS)
    return Err{vk_failure("vkAllocateMemory", r) + " for " + label};
  // Memory must be bound before a view can be made of the image.
  if (VkResult r = vkBindImageMemory(ctx.device, image, memory, 0); r != VK_SUCCESS)
    return Err{vk_failure("vkBindImageMemory", r)};
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = info.format;
  // Takes in the mip levels from 0 up, but only the first array layer.
  vci.subresourceRange = {aspect, 0, info.mipLevels, 0, 1};
  if (VkResult r = vkCreateImageView(ctx.device, &vci, nullptr, &view); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateImageView", r)};
  return ok_unit;
}

// Vulkan ignores null handles on destruction, so a pipeline abandoned halfway through creation is
// released correctly. The context pointer itself is not tested and must be set. The layout is
// shared and is let go by its own pointer.
RasterPipeline::~RasterPipeline() {
  vkDestroyPipeline(ctx->device, pipeline, nullptr);
  vkDestroyRenderPass(ctx->device, render_pass, nullptr);
}

OwnedImage::~OwnedImage() {
  // A default-made OwnedImage has no context, hence no device to call; whoever fills in the
  // handles must set ctx too, or they are not released.
  if (!ctx) return;
  // The view refers to the image and the image to the memory, so they go in the reverse of the
  // order they were made.
  vkDestroyImageView(ctx->device, view, nullptr);
  vkDestroyImage(ctx->device, image, nullptr);
  vkFreeMemory(ctx->device, memory, nullptr);
}

// The framebuffer refers to the view and so goes before it. As with RasterPipeline, ctx must be
// set, while null handles are fine.
RenderTarget::~RenderTarget() {
  vkDestroyFramebuffer(ctx->device, framebuffer, nullptr);
  vkDestroyImageView(ctx->device, view, nullptr);
  vkDestroyImage(ctx->device, image, nullptr);
  vkFreeMemory(ctx->device, memory, nullptr);
}

Result<std::shared_ptr<const RasterPipeline>> create_raster_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> vertex_spirv,
    std::span<const uint32_t> fragment_spirv, const std::string& shader_label, const std::string& pipeline_label) {
  // Both device conditions are checked before any Vulkan object is made.
  if (!queue_takes_graphics(ctx)) return Err{std::string("the device's queue takes no graphics work")};
  if (!ctx.hdr_target_supported) return Err{std::string("the device cannot render into RGBA16F")};
  auto p = std::make_shared<RasterPipeline>();
  // Set before the first step that can fail, because the destructor uses it on every early return
  // below.
  p->ctx = &ctx;
  p->layout = std::move(layout);
  p->label = pipeline_label;
  auto pass = create_render_pass(ctx);
  if (!pass.ok()) return Err{pass.error()};
  p->render_pass = *pass;
  auto vs = create_shader_module(ctx, vertex_spirv, shader_label);
  if (!vs.ok()) return Err{vs.error()};
  auto fs = create_shader_module(ctx, fragment_spirv, shader_label);
  if (!fs.ok()) {
    // The modules are not owned by `p`, so the first has to be destroyed by hand when the second
    // fails.
    vkDestroyShaderModule(ctx.device, *vs, nullptr);
    return Err{fs.error()};
  }
  VkPipelineShaderStageCreateInfo stages[2]{{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = *vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = *fs;
  stages[1].pName = "main";
  // Left empty because no vertex buffers are bound; the shader finds its data by index.
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // The counts are required even though the rectangles themselves are supplied while recording.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles are drawn whichever way they wind, so the front face setting does not decide what is
  // visible.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // The shader must output colour not yet multiplied by alpha, since the blend does that. White at
  // alpha 0.5 over the cleared target stores 0.5 in all four channels, a premultiplied result.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Using the source alpha as its own factor would square it, storing 0.25 instead of 0.5 in that
  // example.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  // Keeping the viewport and scissor dynamic lets one pipeline draw into targets of different
  // sizes, but they must then be set before the draw.
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.stageCount = 2;
  gci.pStages = stages;
  gci.pVertexInputState = &vertex_input;
  gci.pInputAssemblyState = &assembly;
  gci.pViewportState = &viewport;
  gci.pRasterizationState = &raster;
  gci.pMultisampleState = &multisample;
  gci.pColorBlendState = &blending;
  gci.pDynamicState = &dynamic;
  gci.layout = p->layout->pipeline_layout;
  gci.renderPass = p->render_pass;
  VkResult r = vkCreateGraphicsPipelines(ctx.device, ctx.pipeline_cache, 1, &gci, nullptr, &p->pipeline);
  // A pipeline does not need its modules once creation returns. They are destroyed before the
  // result is looked at, so success and failure both release them.
  vkDestroyShaderModule(ctx.device, *vs, nullptr);
  vkDestroyShaderModule(ctx.device, *fs, nullptr);
  if (r != VK_SUCCESS) return Err{vk_failure("vkCreateGraphicsPipelines", r) + " for " + pipeline_label};
  note_new_pipelines(ctx);
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->pipeline), pipeline_label);
  return std::shared_ptr<const RasterPipeline>(std::move(p));
}

Result<std::shared_ptr<const RenderTarget>> create_render_target(const GpuContext& ctx, const RasterPipeline& pipeline,
                                                                 uint32_t width, uint32_t height,
                                                                 const std::string& label) {
  // The image also serves as a framebuffer attachment, so the smallest of the three limits counts
  // for both sides. With limits of 16384, 8192 and 16384, a side of 8193 is refused. Zero sides
  // are refused by the same test.
  const uint32_t limit =
      std::min({ctx.limits.maxImageDimension2D, ctx.limits.maxFramebufferWidth, ctx.limits.maxFramebufferHeight});
  if (width == 0 || height == 0 || width > limit || height > limit)
    return Err{"render target " + label + " of " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the device limit of " + std::to_string(limit) + " pixels a side"};
  auto t = std::make_shared<RenderTarget>();
  t->ctx = &ctx;
  t->width = width;
  t->height = height;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = kTargetFormat;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Colour attachment use serves the render pass and transfer source use the copy into the buffer;
  // both are needed by record_raster_pass.
  ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The handles land directly in `t`, so on failure its destructor frees whatever was made.
  if (auto made = create_image_with_view(ctx, ici, VK_IMAGE_ASPECT_COLOR_BIT, label, t->image, t->memory, t->view);
      !made.ok())
    return Err{made.error()};
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  // The render pass only sets what the framebuffer is compatible with; the target keeps no
  // reference to the pipeline.
  fci.renderPass = pipeline.render_pass;
  fci.attachmentCount = 1;
  fci.pAttachments = &t->view;
  fci.width = width;
  fci.height = height;
  fci.layers = 1;
  if (VkResult r = vkCreateFramebuffer(ctx.device, &fci, nullptr, &t->framebuffer); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateFramebuffer", r)};
  return std::shared_ptr<const RenderTarget>(std::move(t));
}

void record_raster_pass(CommandEncoder& encoder, const std::shared_ptr<const RasterPipeline>& pipeline,
                        const std::shared_ptr<const BindGroup>& group,
                        const std::shared_ptr<const RenderTarget>& target, uint32_t vertices, uint32_t instances,
                        const BufferHandle& texels) {
  // Names the vertex and fragment stages and shader reads, which is how the draw uses its bound
  // buffers.
  encoder.record(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                 [&](VkCommandBuffer cb) {
                   // Value-initialised, so all four channels clear to zero; blending relies on
                   // this as its empty background.
                   const VkClearValue clear{};
                   VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
                   bi.renderPass = pipeline->render_pass;
                   bi.framebuffer = target->framebuffer;
                   bi.renderArea = {{0, 0}, {target->width, target->height}};
                   bi.clearValueCount = 1;
                   bi.pClearValues = &clear;
                   vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
                   // Viewport and scissor both cover the whole target. They have to be set here
                   // because the pipeline declares them dynamic.
                   const VkViewport viewport{0, 0, float(target->width), float(target->height), 0, 1};
                   const VkRect2D scissor{{0, 0}, {target->width, target->height}};
                   vkCmdSetViewport(cb, 0, 1, &viewport);
                   vkCmdSetScissor(cb, 0, 1, &scissor);
                   vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
                   vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout->pipeline_layout, 0, 1,
                                           &group->set, 0, nullptr);
                   // With no instances the pass still runs, so the target is cleared and `texels`
                   // receives zeros rather than keeping old contents.
                   if (instances > 0) vkCmdDraw(cb, vertices, instances, 0, 0);
                   vkCmdEndRenderPass(cb);
                   // A zero row length and image height mean tightly packed rows from offset 0. At
                   // width 100, pixel (3, 2) starts at byte (2 x 100 + 3) x 8 = 1624.
                   VkBufferImageCopy region{};
                   region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                   region.imageExtent = {target->width, target->height, 1};
                   vkCmdCopyImageToBuffer(cb, target->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texels->handle(), 1,
                                          &region);
                 });
  // The command buffer stores bare handles, so these shared pointers are what keep the objects
  // alive after the caller lets go. The pipeline in turn keeps its layout.
  encoder.hold(pipeline);
  encoder.hold(group);
  encoder.hold(target);
  encoder.hold(texels);
}

}  // namespace qv::gpu
