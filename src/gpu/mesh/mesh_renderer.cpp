#include "gpu/mesh/mesh_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "gpu/embedded_shaders.hpp"
#include "gpu/pipeline_cache.hpp"

namespace qv::gpu {

namespace {

constexpr VkFormat kMeshColourFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
constexpr VkFormat kMeshDepthFormat = VK_FORMAT_D32_SFLOAT;
constexpr const char* kHdrUnavailable = "SCENE3D_HDR_UNAVAILABLE: selected GPU cannot render the Scene3D v2 HDR target";

VkSampleCountFlagBits sample_bits(uint32_t samples) {
  return samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
}

// Colour cleared to transparent, depth to 1; with four samples the colour resolves into a
// single-sample image, which alone is kept (for the copy after the pass).
Result<VkRenderPass> mesh_render_pass(const GpuContext& ctx, uint32_t samples) {
  const bool multi = samples > 1;
  VkAttachmentDescription a[3]{};
  a[0].format = kMeshColourFormat;
  a[0].samples = sample_bits(samples);
  a[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  a[0].storeOp = multi ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
  a[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  a[0].finalLayout = multi ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  a[1] = a[0];
  a[1].format = kMeshDepthFormat;
  a[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  a[2] = a[0];
  a[2].samples = VK_SAMPLE_COUNT_1_BIT;
  a[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[2].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a[2].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;
  subpass.pResolveAttachments = multi ? &resolve : nullptr;
  subpass.pDepthStencilAttachment = &depth;
  VkSubpassDependency deps[2]{};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  deps[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rci.attachmentCount = multi ? 3 : 2;
  rci.pAttachments = a;
  rci.subpassCount = 1;
  rci.pSubpasses = &subpass;
  rci.dependencyCount = 2;
  rci.pDependencies = deps;
  VkRenderPass pass;
  if (VkResult r = vkCreateRenderPass(ctx.device, &rci, nullptr, &pass); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateRenderPass", r) + " for quorvane.gpu.mesh.pass"};
  return pass;
}

struct MeshImage {
  const GpuContext* ctx = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  ~MeshImage() {
    if (!ctx) return;
    vkDestroyImageView(ctx->device, view, nullptr);
    vkDestroyImage(ctx->device, image, nullptr);
    vkFreeMemory(ctx->device, memory, nullptr);
  }
};

Status<> make_mesh_image(const GpuContext& ctx, MeshImage& out, VkFormat format, uint32_t samples,
                         VkImageUsageFlags usage, uint32_t width, uint32_t height, const std::string& label) {
  out.ctx = &ctx;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = sample_bits(samples);
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(ctx.device, &ici, nullptr, &out.image); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateImage", r) + " for " + label};
  ctx.name_object(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(out.image), label);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(ctx.device, out.image, &req);
  const auto type = image_memory_type(ctx, req.memoryTypeBits);
  if (!type) return Err{"no memory type holds " + label};
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(ctx.device, &ai, nullptr, &out.memory); r != VK_SUCCESS)
    return Err{vk_failure("vkAllocateMemory", r) + " for " + label};
  if (VkResult r = vkBindImageMemory(ctx.device, out.image, out.memory, 0); r != VK_SUCCESS)
    return Err{vk_failure("vkBindImageMemory", r)};
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = out.image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = format;
  const VkImageAspectFlags aspect =
      format == kMeshDepthFormat ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  vci.subresourceRange = {aspect, 0, 1, 0, 1};
  if (VkResult r = vkCreateImageView(ctx.device, &vci, nullptr, &out.view); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateImageView", r)};
  return ok_unit;
}

}  // namespace

struct MeshRenderer::Pass {
  const GpuContext* ctx = nullptr;
  uint32_t samples = 1;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipeline layered = VK_NULL_HANDLE;  // blended surfaces: depth tested, not written
  ~Pass() {
    vkDestroyPipeline(ctx->device, pipeline, nullptr);
    vkDestroyPipeline(ctx->device, layered, nullptr);
    vkDestroyRenderPass(ctx->device, render_pass, nullptr);
  }
};

namespace {

// The targets of one size and sample count, kept while frames of that size follow.
struct MeshTargets {
  const GpuContext* ctx = nullptr;
  uint32_t width = 0, height = 0, samples = 1;
  MeshImage colour, depth, resolve;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  ~MeshTargets() {
    if (ctx) vkDestroyFramebuffer(ctx->device, framebuffer, nullptr);
  }
  const MeshImage& resolved() const { return samples > 1 ? resolve : colour; }
};

Result<std::shared_ptr<const MeshTargets>> make_mesh_targets(const GpuContext& ctx, const MeshRenderer::Pass& pass,
                                                              uint32_t width, uint32_t height) {
  auto t = std::make_shared<MeshTargets>();
  t->ctx = &ctx;
  t->width = width;
  t->height = height;
  t->samples = pass.samples;
  const bool multi = pass.samples > 1;
  const VkImageUsageFlags colour_usage =
      multi ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT
            : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (auto s = make_mesh_image(ctx, t->colour, kMeshColourFormat, pass.samples, colour_usage, width, height,
                               "quorvane.gpu.mesh.color");
      !s.ok())
    return Err{s.error()};
  if (auto s = make_mesh_image(ctx, t->depth, kMeshDepthFormat, pass.samples,
                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, width, height, "quorvane.gpu.mesh.depth");
      !s.ok())
    return Err{s.error()};
  std::vector<VkImageView> views{t->colour.view, t->depth.view};
  if (multi) {
    if (auto s = make_mesh_image(ctx, t->resolve, kMeshColourFormat, 1,
                                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, width, height,
                                 "quorvane.gpu.mesh.resolve");
        !s.ok())
      return Err{s.error()};
    views.push_back(t->resolve.view);
  }
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fci.renderPass = pass.render_pass;
  fci.attachmentCount = uint32_t(views.size());
  fci.pAttachments = views.data();
  fci.width = width;
  fci.height = height;
  fci.layers = 1;
  if (VkResult r = vkCreateFramebuffer(ctx.device, &fci, nullptr, &t->framebuffer); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateFramebuffer", r) + " for quorvane.gpu.mesh.targets"};
  return std::shared_ptr<const MeshTargets>(std::move(t));
}

Result<std::shared_ptr<const MeshRenderer::Pass>> make_mesh_pass(const GpuContext& ctx, const BindGroupLayout& layout,
                                                                  uint32_t samples) {
  auto p = std::make_shared<MeshRenderer::Pass>();
  p->ctx = &ctx;
  p->samples = samples;
  auto pass = mesh_render_pass(ctx, samples);
  if (!pass.ok()) return Err{pass.error()};
  p->render_pass = *pass;
  auto vs = create_shader_module(ctx, embedded_shader("mesh.vert"), "quorvane.gpu.mesh.shader");
  if (!vs.ok()) return Err{vs.error()};
  auto fs = create_shader_module(ctx, embedded_shader("mesh.frag"), "quorvane.gpu.mesh.shader");
  if (!fs.ok()) {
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
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  // No culling: winding differs between mesh sources and the fragment stage turns each normal
  // towards the camera.
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = sample_bits(samples);
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_LESS;
  // Premultiplied over: the fragment stage multiplies its colour by its alpha.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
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
  gci.pDepthStencilState = &depth;
  gci.pColorBlendState = &blending;
  gci.pDynamicState = &dynamic;
  gci.layout = layout.pipeline_layout;
  gci.renderPass = p->render_pass;
  VkResult r = vkCreateGraphicsPipelines(ctx.device, ctx.pipeline_cache, 1, &gci, nullptr, &p->pipeline);
  if (r == VK_SUCCESS) {
    depth.depthWriteEnable = VK_FALSE;
    r = vkCreateGraphicsPipelines(ctx.device, ctx.pipeline_cache, 1, &gci, nullptr, &p->layered);
  }
  vkDestroyShaderModule(ctx.device, *vs, nullptr);
  vkDestroyShaderModule(ctx.device, *fs, nullptr);
  if (r != VK_SUCCESS) return Err{vk_failure("vkCreateGraphicsPipelines", r) + " for quorvane.gpu.mesh.pipeline"};
  note_new_pipelines(ctx);
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->pipeline),
                  samples > 1 ? "quorvane.gpu.mesh.pipeline.msaa4" : "quorvane.gpu.mesh.pipeline");
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(p->layered),
                  samples > 1 ? "quorvane.gpu.mesh.layered.msaa4" : "quorvane.gpu.mesh.layered");
  return std::shared_ptr<const MeshRenderer::Pass>(std::move(p));
}

bool depth_attachment_supported(const GpuContext& ctx) {
  VkFormatProperties props;
  vkGetPhysicalDeviceFormatProperties(ctx.adapter, kMeshDepthFormat, &props);
  return (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

Result<MeshRenderer*> build_mesh_renderer() {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{std::string(kHdrUnavailable) + " (" + device.error() + ")"};
  const GpuContext& ctx = **device;
  if (!ctx.hdr_target_supported || !depth_attachment_supported(ctx)) return Err{std::string(kHdrUnavailable)};
  using enum Binding;
  auto layout = create_bind_group_layout(ctx, {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead},
                                         "quorvane.gpu.mesh.draw", kRasterStages);
  if (!layout.ok()) return Err{layout.error()};
  auto single = make_mesh_pass(ctx, **layout, 1);
  if (!single.ok()) return Err{"SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created (" + single.error() + ")"};
  auto* renderer = new MeshRenderer;  // lives as long as the device it belongs to
  renderer->layout = std::move(*layout);
  renderer->single = std::move(*single);
  const VkSampleCountFlags both = ctx.limits.framebufferColorSampleCounts & ctx.limits.framebufferDepthSampleCounts;
  if (ctx.hdr_msaa4_supported && (both & VK_SAMPLE_COUNT_4_BIT)) {
    if (auto multi = make_mesh_pass(ctx, *renderer->layout, 4); multi.ok()) renderer->multi = std::move(*multi);
  }
  return renderer;
}

}  // namespace

MeshRenderer::~MeshRenderer() = default;

std::shared_ptr<const MeshBuffers> find_mesh_buffers(MeshRenderer& renderer, uint64_t id) {
  if (id == 0) return nullptr;
  std::lock_guard guard(renderer.mesh_lock);
  auto it = renderer.meshes.find(id);
  if (it == renderer.meshes.end()) return nullptr;
  it->second.tick = ++renderer.mesh_clock;
  return it->second.buffers;
}

Result<std::shared_ptr<const MeshBuffers>> upload_mesh_buffers(MeshRenderer& renderer, const GpuContext& ctx,
                                                               uint64_t id, std::span<const MeshVertex> vertices,
                                                               std::span<const uint32_t> indices) {
  if (indices.size() % 3 != 0 || indices.size() > UINT32_MAX)
    return Err{std::string("SCENE3D_MESH_INVALID: an index list is not whole triangles")};
  for (uint32_t i : indices)
    if (i >= vertices.size())
      return Err{"SCENE3D_MESH_INVALID: index " + std::to_string(i) + " past " + std::to_string(vertices.size()) +
                 " vertices"};
  auto mesh = std::make_shared<MeshBuffers>();
  auto v = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size_bytes()},
                              STORAGE, "quorvane.gpu.mesh.vertices");
  if (!v.ok()) return Err{v.error()};
  auto ix = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(indices.data()), indices.size_bytes()}, STORAGE,
                               "quorvane.gpu.mesh.indices");
  if (!ix.ok()) return Err{ix.error()};
  mesh->vertices = std::move(*v);
  mesh->indices = std::move(*ix);
  mesh->index_count = uint32_t(indices.size());
  mesh->bytes = vertices.size_bytes() + indices.size_bytes();
  std::shared_ptr<const MeshBuffers> shared = std::move(mesh);
  constexpr uint64_t kBudget = 268435456;
  if (id == 0 || shared->bytes > kBudget) return shared;
  std::lock_guard guard(renderer.mesh_lock);
  if (auto it = renderer.meshes.find(id); it != renderer.meshes.end()) {
    renderer.mesh_bytes -= it->second.buffers->bytes;
    renderer.meshes.erase(it);
  }
  while (renderer.mesh_bytes + shared->bytes > kBudget && !renderer.meshes.empty()) {
    auto oldest = std::min_element(renderer.meshes.begin(), renderer.meshes.end(),
                                   [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
    renderer.mesh_bytes -= oldest->second.buffers->bytes;
    renderer.meshes.erase(oldest);
  }
  renderer.meshes[id] = {shared, ++renderer.mesh_clock};
  renderer.mesh_bytes += shared->bytes;
  return shared;
}

bool mesh_draw_is_layered(const MeshObjectParams& o) {
  return o.optical[0] > 0.001f || o.color[3] < 0.999f || std::fabs(o.mapped[3] + 1.0f) <= 0.001f;
}

std::vector<const MeshDraw*> mesh_draw_order(const MeshFrame& frame) {
  std::vector<const MeshDraw*> opaque, layered;
  for (const auto& d : frame.draws) (mesh_draw_is_layered(d.object) ? layered : opaque).push_back(&d);
  const float* eye = frame.output.scene.camera_pos;
  const float* forward = frame.output.scene.camera_forward;
  // By the view depth of each drawable's origin, farthest first; equal depths keep their order.
  auto depth = [&](const MeshDraw* d) {
    return -eye[0] * forward[0] - eye[1] * forward[1] + (d->object.translate[2] - eye[2]) * forward[2];
  };
  std::stable_sort(layered.begin(), layered.end(),
                   [&](const MeshDraw* a, const MeshDraw* b) { return depth(a) > depth(b); });
  opaque.insert(opaque.end(), layered.begin(), layered.end());
  return opaque;
}

const Result<MeshRenderer*>& shared_mesh_renderer() {
  static const Result<MeshRenderer*> cell = build_mesh_renderer();
  return cell;
}

Result<BufferHandle> upload_mesh_environment(const GpuContext& ctx, std::span<const MeshEnvironmentLevel> specular,
                                             const MeshEnvironmentLevel& irradiance) {
  if (specular.empty() || specular.size() > kMaxMeshEnvironmentLevels)
    return Err{"SCENE3D_ENVIRONMENT_INVALID: " + std::to_string(specular.size()) + " specular levels"};
  // Sixteen rows of (width, height, first texel, 0): row 0 holds the level count, rows 1.. the
  // specular levels, row 15 the irradiance map.
  std::vector<uint32_t> head(64, 0);
  uint64_t texels = 0;
  auto place = [&](std::size_t row, const MeshEnvironmentLevel& level) -> Status<> {
    if (level.width == 0 || level.height == 0 || level.pixels.size() != uint64_t(level.width) * level.height * 4)
      return Err{std::string("SCENE3D_ENVIRONMENT_INVALID: a level's pixels do not match its size")};
    head[row * 4] = level.width;
    head[row * 4 + 1] = level.height;
    head[row * 4 + 2] = uint32_t(texels);
    texels += uint64_t(level.width) * level.height;
    return ok_unit;
  };
  head[0] = uint32_t(specular.size());
  for (std::size_t i = 0; i < specular.size(); ++i)
    if (auto s = place(i + 1, specular[i]); !s.ok()) return Err{s.error()};
  if (auto s = place(15, irradiance); !s.ok()) return Err{s.error()};
  std::vector<uint8_t> bytes(head.size() * 4 + texels * 16);
  std::memcpy(bytes.data(), head.data(), head.size() * 4);
  uint8_t* at = bytes.data() + head.size() * 4;
  for (const auto& level : specular) {
    std::memcpy(at, level.pixels.data(), level.pixels.size_bytes());
    at += level.pixels.size_bytes();
  }
  std::memcpy(at, irradiance.pixels.data(), irradiance.pixels.size_bytes());
  return create_buffer_init(ctx, bytes, STORAGE, "quorvane.gpu.scene3d.environment");
}

Result<GpuLayerBuffer> record_mesh_frame(MeshRenderer& renderer, const GpuPipelineRegistry& registry,
                                         const GpuContext& ctx, CommandEncoder& encoder, const MeshFrame& frame,
                                         const BufferHandle& below) {
  const uint32_t w = frame.width, h = frame.height;
  const uint32_t limit =
      std::min({ctx.limits.maxImageDimension2D, ctx.limits.maxFramebufferWidth, ctx.limits.maxFramebufferHeight});
  if (w == 0 || h == 0 || w > limit || h > limit)
    return Err{"SCENE3D_TARGET_TOO_LARGE: a " + std::to_string(w) + "x" + std::to_string(h) +
               " scene exceeds the device limit of " + std::to_string(limit) + " pixels a side"};
  if (auto s = check_layer_input(below, w, h, "mesh_output"); !s.ok()) return Err{s.error()};
  const auto& pass = frame.samples > 1 ? renderer.multi : renderer.single;
  if (!pass) return Err{std::string("SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created")};
  if (!frame.environment) return Err{std::string("SCENE3D_ENVIRONMENT_INVALID: no environment buffer")};
  const auto* output = registry.find("mesh_output");
  if (!output) return Err{std::string("the pipeline registry has no mesh_output kernel")};

  std::shared_ptr<const MeshTargets> targets;
  {
    std::lock_guard lock(renderer.frame_lock);
    auto kept = std::static_pointer_cast<const MeshTargets>(renderer.targets);
    // Targets an encoder still holds belong to a frame in flight; this frame gets its own.
    const bool busy = kept && kept.use_count() > 2;
    if (!kept || busy || kept->width != w || kept->height != h || kept->samples != pass->samples) {
      auto made = make_mesh_targets(ctx, *pass, w, h);
      if (!made.ok()) return Err{made.error()};
      kept = std::move(*made);
      renderer.targets = kept;
    }
    targets = std::move(kept);
  }
  const auto bytes_of = [](const auto& v) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&v), sizeof v);
  };
  auto scene = create_buffer_init(ctx, bytes_of(frame.output.scene), STORAGE, "quorvane.gpu.mesh.scene.uniforms");
  if (!scene.ok()) return Err{scene.error()};
  struct DrawGroup {
    std::shared_ptr<const BindGroup> group;
    uint32_t count;
    bool layered;
  };
  std::vector<DrawGroup> groups;
  for (const MeshDraw* drawn : mesh_draw_order(frame)) {
    const MeshDraw& draw = *drawn;
    if (!draw.mesh || draw.mesh->index_count == 0) continue;
    auto object = create_buffer_init(ctx, bytes_of(draw.object), STORAGE, "quorvane.gpu.mesh.object.uniforms");
    if (!object.ok()) return Err{object.error()};
    auto group = create_bind_group(ctx, renderer.layout,
                                   {*scene, *object, draw.mesh->vertices, draw.mesh->indices, frame.environment},
                                   "quorvane.gpu.mesh.object.bg");
    if (!group.ok()) return Err{group.error()};
    groups.push_back({std::move(*group), draw.mesh->index_count, mesh_draw_is_layered(draw.object)});
  }
  auto texels = create_buffer(ctx, render_target_texel_bytes(w, h), STORAGE | COPY_DST, "quorvane.gpu.mesh.texels");
  if (!texels.ok()) return Err{texels.error()};
  auto out = create_buffer(ctx, std::max<uint64_t>(uint64_t(w) * h * 4, 4), kLayerUsage, "quorvane.gpu.mesh.output");
  if (!out.ok()) return Err{out.error()};
  auto block = create_buffer_init(ctx, bytes_of(frame.output), STORAGE, "quorvane.gpu.mesh.output.uniforms");
  if (!block.ok()) return Err{block.error()};
  auto output_group = create_bind_group(ctx, output->layout, {*block, below, *texels, frame.environment, *out},
                                        "quorvane.gpu.mesh.output.bg");
  if (!output_group.ok()) return Err{output_group.error()};

  const VkPipelineLayout pipeline_layout = renderer.layout->pipeline_layout;
  encoder.record(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                 VK_ACCESS_SHADER_READ_BIT, [&](VkCommandBuffer cb) {
                   VkClearValue clear[3]{};
                   clear[1].depthStencil = {1.0f, 0};
                   VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
                   bi.renderPass = pass->render_pass;
                   bi.framebuffer = targets->framebuffer;
                   bi.renderArea = {{0, 0}, {w, h}};
                   bi.clearValueCount = 3;
                   bi.pClearValues = clear;
                   vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
                   const VkViewport viewport{0, 0, float(w), float(h), 0, 1};
                   const VkRect2D scissor{{0, 0}, {w, h}};
                   vkCmdSetViewport(cb, 0, 1, &viewport);
                   vkCmdSetScissor(cb, 0, 1, &scissor);
                   VkPipeline bound = VK_NULL_HANDLE;
                   for (const auto& g : groups) {
                     const VkPipeline wanted = g.layered ? pass->layered : pass->pipeline;
                     if (wanted != bound) vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, bound = wanted);
                     vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &g.group->set,
                                             0, nullptr);
                     vkCmdDraw(cb, g.count, 1, 0, 0);
                   }
                   vkCmdEndRenderPass(cb);
                   VkBufferImageCopy region{};
                   region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                   region.imageExtent = {w, h, 1};
                   vkCmdCopyImageToBuffer(cb, targets->resolved().image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                          (*texels)->handle(), 1, &region);
                 });
  encoder.hold(pass);
  encoder.hold(targets);
  for (const auto& g : groups) encoder.hold(g.group);
  encoder.hold(*texels);
  encoder.dispatch(output->entry("main"), *output_group, (w + 15) / 16, (h + 15) / 16, 1,
                   "quorvane.gpu.mesh.output.pass");
  return GpuLayerBuffer{*out, w, h};
}

}  // namespace qv::gpu
