/*
 * Draws a frame's meshes with Vulkan into a floating-point colour target and has a compute kernel
 * turn that, with the layer below, into the returned buffer. shared_mesh_renderer builds one
 * renderer for the process; record_mesh_frame then records the shadow map, the opaque drawables,
 * the shadow catcher, the layered drawables and the output kernel. Where a drawable refracts, the
 * scene splits into two passes with a copy kernel between them. Meshes and the environment must be
 * uploaded beforehand. Targets and object blocks are reused by reference count, so whatever a
 * frame uses has to stay held by its encoder.
 */
#include "gpu/mesh/mesh_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "gpu/embedded_shaders.hpp"
#include "gpu/pipeline_cache.hpp"

namespace qv::gpu {

namespace {

constexpr VkFormat kMeshColourFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
// Four bytes a texel; make_shadow_target sizes the buffer the shadow depths are copied into by
// that, so a format of another size needs that sum changed too.
constexpr VkFormat kMeshDepthFormat = VK_FORMAT_D32_SFLOAT;
constexpr const char* kHdrUnavailable = "SCENE3D_HDR_UNAVAILABLE: selected GPU cannot render the Scene3D v2 HDR target";

// Anything but 4 gives one sample, while the code below takes any count above 1 as multisampled.
// The two agree for 1 and 4, the counts build_mesh_renderer passes.
VkSampleCountFlagBits sample_bits(uint32_t samples) {
  return samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
}

// How a scene pass starts and ends: the whole scene in one pass; the opaque part, keeping colour
// and depth for the layered part; or that layered part, loading them.
enum class MeshPassPart { Whole, Opaque, Layered };

// Colour cleared to transparent, depth to 1; with four samples the colour resolves into a
// single-sample image, which alone is kept (for the copy after the pass) unless a layered pass
// follows.
Result<VkRenderPass> mesh_render_pass(const GpuContext& ctx, uint32_t samples, MeshPassPart part) {
  const bool multi = samples > 1;
  const bool keeps = part == MeshPassPart::Opaque, loads = part == MeshPassPart::Layered;
  VkAttachmentDescription a[3]{};
  a[0].format = kMeshColourFormat;
  a[0].samples = sample_bits(samples);
  a[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // With four samples a Whole or Layered pass drops the samples, since the resolve image holds the
  // result. The Opaque pass must store them, because the Layered pass loads this same attachment
  // and goes on drawing into it.
  a[0].storeOp = multi && !keeps ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
  a[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // A single-sample colour image is itself the source of the copy after the pass, so the pass
  // leaves it ready for transfer. A multisampled one is not copied and stays an attachment.
  a[0].finalLayout = multi ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  if (loads) {
    a[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    // Must name the layout the Opaque pass left the image in. An undefined initial layout would
    // let the driver discard the colours that are to be loaded.
    a[0].initialLayout = a[0].finalLayout;
  }
  // Depth takes its sample count and load operation from the colour attachment, so both are
  // cleared or both are loaded. The store operation and layouts differ and are set again below.
  a[1] = a[0];
  a[1].format = kMeshDepthFormat;
  // Only the Opaque pass keeps depth: the Layered pass tests against it so that opaque drawables
  // hide glass behind them. After the last scene pass nothing reads it.
  a[1].storeOp = keeps ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[1].initialLayout = loads ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
  a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  a[2] = a[0];
  a[2].samples = VK_SAMPLE_COUNT_1_BIT;
  // The resolve overwrites the image at the end of the subpass, so its old contents need neither
  // loading nor clearing. In a split frame it is written twice, once by each pass.
  a[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[2].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a[2].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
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
  // What the pass must wait for. The shadow depths are copied to their buffer just before the
  // scene pass in the same recording, with no barrier between, so transfer write to shader read
  // matters here. Compute writes cover the copy kernel's output, which the layered drawables
  // sample, and the attachment writes cover an Opaque pass whose results are loaded.
  deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                         VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  // Makes the finished colour visible to the image-to-buffer copy that follows each scene pass,
  // and colour and depth visible to a Layered pass that loads them.
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  // The resolve attachment is last, so that a single-sample pass can leave it out without
  // renumbering colour and depth. make_mesh_targets lists its views in the same order and number.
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

using MeshImage = OwnedImage;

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
  // The view's aspect follows from the format: the depth format of this renderer gets a depth
  // view, any other a colour view. A second depth format would have to be added to this test.
  const VkImageAspectFlags aspect = format == kMeshDepthFormat ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  return create_image_with_view(ctx, ici, aspect, label, out.image, out.memory, out.view);
}

}  // namespace

// The render passes and pipelines for one sample count. It owns them all except the pipeline
// layout, which belongs to the renderer and is shared by every pass. Frames hold a reference while
// they are recorded and run.
struct MeshRenderer::Pass {
  const GpuContext* ctx = nullptr;
  uint32_t samples = 1;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkRenderPass opaque_pass = VK_NULL_HANDLE, layered_pass = VK_NULL_HANDLE;  // a frame with glass, in two
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipeline layered = VK_NULL_HANDLE;  // blended surfaces: depth tested, not written
  VkPipeline ground = VK_NULL_HANDLE;   // the shadow catcher, likewise
  // The same two with the presets' patterns, built when a frame first draws a preset.
  mutable std::mutex preset_lock;
  // Mutable because passes are shared as const, yet preset_pipeline adds to this map while a frame
  // is being recorded. Read or change it there only under preset_lock.
  mutable std::map<std::pair<int, bool>, VkPipeline> presets;  // by pattern code (-1: all) and layered
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // Vulkan ignores null handles on destruction, so a pass that make_mesh_pass gave up halfway is
  // released by the same code. ctx has to be set before anything can fail.
  ~Pass() {
    vkDestroyPipeline(ctx->device, pipeline, nullptr);
    vkDestroyPipeline(ctx->device, layered, nullptr);
    for (const auto& [key, preset] : presets) vkDestroyPipeline(ctx->device, preset, nullptr);
    vkDestroyPipeline(ctx->device, ground, nullptr);
    vkDestroyRenderPass(ctx->device, render_pass, nullptr);
    vkDestroyRenderPass(ctx->device, opaque_pass, nullptr);
    vkDestroyRenderPass(ctx->device, layered_pass, nullptr);
  }
};

namespace {

// The targets of one size and sample count, kept while frames of that size follow.
struct MeshTargets {
  const GpuContext* ctx = nullptr;
  uint32_t width = 0, height = 0, samples = 1;
  // The resolve image stays empty at one sample, where the colour image is copied directly.
  MeshImage colour, depth, resolve;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  // The body runs before the members are destroyed, so the framebuffer goes before the image views
  // it refers to.
  ~MeshTargets() {
    if (ctx) vkDestroyFramebuffer(ctx->device, framebuffer, nullptr);
  }
  // The single-sample image holding the finished colour, which both scene passes leave in the
  // transfer source layout.
  const MeshImage& resolved() const { return samples > 1 ? resolve : colour; }
};

// Builds the images and the framebuffer for one size at the pass's sample count. An error return
// drops the half-built object, and its destructor releases what was made so far.
Result<std::shared_ptr<const MeshTargets>> make_mesh_targets(const GpuContext& ctx, const MeshRenderer::Pass& pass,
                                                             uint32_t width, uint32_t height) {
  auto t = std::make_shared<MeshTargets>();
  t->ctx = &ctx;
  t->width = width;
  t->height = height;
  t->samples = pass.samples;
  const bool multi = pass.samples > 1;
  // Multisampled colour is only an attachment and is not copied from; the transfer usage goes to
  // the resolve image instead.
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
  // The order is that of the attachments in mesh_render_pass: 0 colour, 1 depth, 2 resolve.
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
  // Made against the whole-scene pass but also used with the opaque and layered ones. Vulkan
  // permits this because the three differ only in load and store operations and layouts; a change
  // of format, sample count or attachment number in one of them would break it. The pipelines rely
  // on the same rule.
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

// What differs between the renderer's pipelines; everything else they share.
struct MeshPipelineState {
  // The first four fields are filled by position where pipelines are built, as in {pass, samples,
  // vertex, fragment}, so keep their order and add new fields after them.
  VkRenderPass render_pass = VK_NULL_HANDLE;
  uint32_t samples = 1;
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;  // no fragment: depth only
  bool depth_write = true;
  VkCompareOp compare = VK_COMPARE_OP_LESS;
  bool depth_bias = false;
  bool custom_material = true;  // the mesh fragment stage with the custom material's pattern only
  int32_t preset_code = -1;      // else one preset's
};

// Builds one graphics pipeline from the shared fixed state and the few choices in st. Works for
// the mesh, catcher and shadow pipelines alike, since they use one pipeline layout and take no
// vertex attributes.
Result<VkPipeline> make_mesh_pipeline(const GpuContext& ctx, VkPipelineLayout layout, const MeshPipelineState& st,
                                      const std::string& label) {
  VkPipelineShaderStageCreateInfo stages[2]{{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = st.vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = st.fragment;
  stages[1].pName = "main";
  struct {
    VkBool32 custom;
    int32_t code;
  } constants{st.custom_material ? VK_TRUE : VK_FALSE, st.preset_code};
  // Constant 0 is the custom flag at offset 0 and constant 1 the preset code at offset 4, matching
  // the struct above. Both go to the fragment stage only; a module that declares no such constant
  // ignores the entry.
  const VkSpecializationMapEntry entries[2] = {{0, 0, sizeof(VkBool32)}, {1, sizeof(VkBool32), sizeof(int32_t)}};
  const VkSpecializationInfo specialisation{2, entries, sizeof constants, &constants};
  stages[1].pSpecializationInfo = &specialisation;
  // Left empty on purpose: the vertex stages read vertices and indices from storage buffers in set
  // 2, so no vertex or index buffer is bound and draws are not indexed.
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Only the counts are given. The rectangles are dynamic state, so one pipeline serves every
  // target size, and set_area must run in each pass before its first draw.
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
  // Casters are pushed back a little in the shadow map, more where they are steep to the light,
  // so lit faces do not shadow themselves.
  raster.depthBiasEnable = st.depth_bias ? VK_TRUE : VK_FALSE;
  // The constant part is tiny for a floating-point depth: for a triangle whose greatest depth is
  // 0.75, one unit is 2^-24, so 2 units add about 0.00000012. The slope part does most of the
  // work, adding twice the triangle's steepest depth change per texel.
  raster.depthBiasConstantFactor = st.depth_bias ? 2.0f : 0.0f;
  raster.depthBiasSlopeFactor = st.depth_bias ? 2.0f : 0.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = sample_bits(st.samples);
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = st.depth_write ? VK_TRUE : VK_FALSE;
  depth.depthCompareOp = st.compare;
  // Premultiplied over: the fragment stages multiply their colour by its alpha.
  VkPipelineColorBlendAttachmentState blend{};
  // For example a white surface of alpha 0.25 arrives as 0.25 and gives 0.25 + 0.75 x what is
  // there; alpha is combined in the same way. Opaque drawables blend too, but an alpha of 1 leaves
  // nothing of the target.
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
  // Must equal the number of colour attachments in the subpass, which is none for the shadow pass.
  // That pass is also the one without a fragment stage, so the module decides both this and the
  // stage count.
  blending.attachmentCount = st.fragment ? 1 : 0;
  blending.pAttachments = &blend;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.stageCount = st.fragment ? 2 : 1;
  gci.pStages = stages;
  gci.pVertexInputState = &vertex_input;
  gci.pInputAssemblyState = &assembly;
  gci.pViewportState = &viewport;
  gci.pRasterizationState = &raster;
  gci.pMultisampleState = &multisample;
  gci.pDepthStencilState = &depth;
  gci.pColorBlendState = &blending;
  gci.pDynamicState = &dynamic;
  gci.layout = layout;
  gci.renderPass = st.render_pass;
  VkPipeline pipeline;
  // The structures above point at each other and at locals of this function, which is enough
  // because Vulkan reads them only during this call.
  if (VkResult r = vkCreateGraphicsPipelines(ctx.device, ctx.pipeline_cache, 1, &gci, nullptr, &pipeline);
      r != VK_SUCCESS)
    return Err{vk_failure("vkCreateGraphicsPipelines", r) + " for " + label};
  note_new_pipelines(ctx);
  ctx.name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline), label);
  return pipeline;
}

// The renderer's shader modules, destroyed once its pipelines are built.
struct MeshModules {
  const GpuContext& ctx;
  std::vector<VkShaderModule> made;
  ~MeshModules() {
    for (VkShaderModule m : made) vkDestroyShaderModule(ctx.device, m, nullptr);
  }
  // Records the module only if it was made, so the destructor frees it on any way out of the
  // caller's scope. Vulkan needs a module only while pipelines are created from it, hence the
  // short life.
  Result<VkShaderModule> get(const char* name, const char* label) {
    auto m = create_shader_module(ctx, embedded_shader(name), label);
    if (m.ok()) made.push_back(*m);
    return m;
  }
};

// The pipeline a pass draws the presets' patterns with. One stage holds all of them: on
// lavapipe a stage specialised to one pattern builds nearly as slowly as the whole set.
Result<VkPipeline> preset_pipeline(const MeshRenderer::Pass& p, bool layered) {
  // The code stays part of the map key though it is the same for all presets; as it stands a pass
  // therefore holds at most two preset pipelines, one plain and one layered.
  const int code = -1;
  // Held through the build as well as the lookup, so two frames that need the same pipeline at
  // once do not both build it: the second waits and then finds it. Building can be slow, and other
  // preset lookups on this pass wait with it.
  std::lock_guard lock(p.preset_lock);
  if (auto it = p.presets.find({code, layered}); it != p.presets.end()) return it->second;
  MeshModules modules{*p.ctx};
  auto vs = modules.get("mesh.vert", "quorvane.gpu.mesh.shader");
  if (!vs.ok()) return Err{vs.error()};
  auto fs = modules.get("mesh.frag", "quorvane.gpu.mesh.shader");
  if (!fs.ok()) return Err{fs.error()};
  // Built against the whole-scene pass, and valid in the opaque and layered passes through their
  // compatibility.
  MeshPipelineState st{p.render_pass, p.samples, *vs, *fs};
  st.custom_material = false;
  st.preset_code = code;
  st.depth_write = !layered;
  auto made = make_mesh_pipeline(*p.ctx, p.layout, st,
                                 std::string("quorvane.gpu.mesh.preset") + (layered ? ".layered" : "") +
                                     (p.samples > 1 ? ".msaa4" : ""));
  if (!made.ok()) return Err{made.error()};
  // Ownership passes to the pass, which destroys the pipeline with itself. A failed build leaves
  // no entry, so the next frame drawing a preset tries again.
  p.presets.emplace(std::pair{code, layered}, *made);
  return *made;
}

// Makes all that scenes of one sample count need, apart from the preset pipelines. Any failure
// returns early, and the partly filled pass destroys what it already holds.
Result<std::shared_ptr<const MeshRenderer::Pass>> make_mesh_pass(const GpuContext& ctx, VkPipelineLayout layout,
                                                                 uint32_t samples) {
  auto p = std::make_shared<MeshRenderer::Pass>();
  p->ctx = &ctx;
  p->samples = samples;
  // Each handle is stored in its field as soon as it exists, so that a failure on the second or
  // third pass does not lose the earlier ones.
  for (auto [part, slot] :
       {std::pair{MeshPassPart::Whole, &p->render_pass}, std::pair{MeshPassPart::Opaque, &p->opaque_pass},
        std::pair{MeshPassPart::Layered, &p->layered_pass}}) {
    auto pass = mesh_render_pass(ctx, samples, part);
    if (!pass.ok()) return Err{pass.error()};
    *slot = *pass;
  }
  MeshModules modules{ctx};
  auto vs = modules.get("mesh.vert", "quorvane.gpu.mesh.shader");
  if (!vs.ok()) return Err{vs.error()};
  auto fs = modules.get("mesh.frag", "quorvane.gpu.mesh.shader");
  if (!fs.ok()) return Err{fs.error()};
  auto ground_vs = modules.get("mesh_ground.vert", "quorvane.gpu.scene3d.shadow.shader");
  if (!ground_vs.ok()) return Err{ground_vs.error()};
  auto ground_fs = modules.get("mesh_ground.frag", "quorvane.gpu.scene3d.shadow.shader");
  if (!ground_fs.ok()) return Err{ground_fs.error()};
  const std::string suffix = samples > 1 ? ".msaa4" : "";
  MeshPipelineState st{p->render_pass, samples, *vs, *fs};
  auto opaque = make_mesh_pipeline(ctx, layout, st, "quorvane.gpu.mesh.pipeline" + suffix);
  if (!opaque.ok()) return Err{opaque.error()};
  p->pipeline = *opaque;
  // One state is altered step by step, so the order counts: the layered pipeline and the ground
  // one after it both inherit this. Layered surfaces must not write depth, or a near one would
  // hide those drawn after it instead of blending with them.
  st.depth_write = false;
  auto layered = make_mesh_pipeline(ctx, layout, st, "quorvane.gpu.mesh.layered" + suffix);
  if (!layered.ok()) return Err{layered.error()};
  p->layered = *layered;
  // Borrowed, not owned; kept for preset_pipeline, which builds later with the same layout.
  p->layout = layout;
  st.vertex = *ground_vs;
  st.fragment = *ground_fs;
  auto ground = make_mesh_pipeline(ctx, layout, st, "quorvane.gpu.mesh.ground.pipeline" + suffix);
  if (!ground.ok()) return Err{ground.error()};
  p->ground = *ground;
  return std::shared_ptr<const MeshRenderer::Pass>(std::move(p));
}

// Depth only, cleared and kept in a layout to copy from.
Result<VkRenderPass> shadow_render_pass(const GpuContext& ctx) {
  VkAttachmentDescription a{};
  a.format = kMeshDepthFormat;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // The depths are the whole product of this pass and are copied to a buffer afterwards, so unlike
  // the scene's final depth they have to be stored.
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference depth{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.pDepthStencilAttachment = &depth;
  VkSubpassDependency deps[2]{};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  // Orders this pass after earlier transfers and compute work, among them a previous frame's copy
  // out of the same reused depth image, before it is cleared and drawn again.
  deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                         VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  deps[0].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  // Lets the copy into the texel buffer, recorded right after the pass, see the finished depths.
  deps[1].srcStageMask = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rci.attachmentCount = 1;
  rci.pAttachments = &a;
  rci.subpassCount = 1;
  rci.pSubpasses = &subpass;
  rci.dependencyCount = 2;
  rci.pDependencies = deps;
  VkRenderPass pass;
  if (VkResult r = vkCreateRenderPass(ctx.device, &rci, nullptr, &pass); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateRenderPass", r) + " for quorvane.gpu.mesh.shadow.pass"};
  return pass;
}

}  // namespace

// Owns the shadow map's render pass and depth-only pipeline. Its size is not fixed here, so shadow
// maps of any resolution use the same one.
struct MeshRenderer::ShadowPass {
  const GpuContext* ctx = nullptr;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ~ShadowPass() {
    vkDestroyPipeline(ctx->device, pipeline, nullptr);
    vkDestroyRenderPass(ctx->device, render_pass, nullptr);
  }
};

namespace {

// Uses the scene's pipeline layout, so record_mesh_frame can draw casters with the same descriptor
// sets and the same draw_group as the scene itself.
Result<std::shared_ptr<const MeshRenderer::ShadowPass>> make_shadow_pass(const GpuContext& ctx,
                                                                         VkPipelineLayout layout) {
  auto p = std::make_shared<MeshRenderer::ShadowPass>();
  p->ctx = &ctx;
  auto pass = shadow_render_pass(ctx);
  if (!pass.ok()) return Err{pass.error()};
  p->render_pass = *pass;
  MeshModules modules{ctx};
  auto vs = modules.get("mesh_shadow.vert", "quorvane.gpu.scene3d.shadow.shader");
  if (!vs.ok()) return Err{vs.error()};
  // Always one sample and no fragment module, which makes make_mesh_pipeline leave out the
  // fragment stage and the colour attachment.
  MeshPipelineState st{p->render_pass, 1, *vs, VK_NULL_HANDLE};
  st.compare = VK_COMPARE_OP_LESS_OR_EQUAL;
  st.depth_bias = true;
  auto pipeline = make_mesh_pipeline(ctx, layout, st, "quorvane.gpu.mesh.shadow.pipeline");
  if (!pipeline.ok()) return Err{pipeline.error()};
  p->pipeline = *pipeline;
  return std::shared_ptr<const MeshRenderer::ShadowPass>(std::move(p));
}

// The shadow map of one resolution and the buffer its depths are copied into for the receivers.
struct ShadowTarget {
  const GpuContext* ctx = nullptr;
  uint32_t resolution = 0;
  MeshImage depth;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  // The scene's stages read the shadow map from this storage buffer rather than from the image, so
  // the depth image itself needs no sampled usage.
  BufferHandle texels;
  // As with MeshTargets, the framebuffer is destroyed before the image whose view it uses.
  ~ShadowTarget() {
    if (ctx) vkDestroyFramebuffer(ctx->device, framebuffer, nullptr);
  }
};

Result<std::shared_ptr<const ShadowTarget>> make_shadow_target(const GpuContext& ctx,
                                                               const MeshRenderer::ShadowPass& pass,
                                                               uint32_t resolution) {
  auto t = std::make_shared<ShadowTarget>();
  t->ctx = &ctx;
  t->resolution = resolution;
  if (auto s = make_mesh_image(ctx, t->depth, kMeshDepthFormat, 1,
                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                               resolution, resolution, "quorvane.gpu.mesh.shadow.depth");
      !s.ok())
    return Err{s.error()};
  // Four bytes for each 32-bit depth, widened to 64 bits before multiplying: a side of 2048 needs
  // 2048 x 2048 x 4 = 16777216 bytes, while a side of 32768 would already wrap to 0 in 32 bits.
  auto texels =
      create_buffer(ctx, uint64_t(resolution) * resolution * 4, STORAGE | COPY_DST, "quorvane.gpu.mesh.shadow.texels");
  if (!texels.ok()) return Err{texels.error()};
  t->texels = std::move(*texels);
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fci.renderPass = pass.render_pass;
  fci.attachmentCount = 1;
  fci.pAttachments = &t->depth.view;
  fci.width = resolution;
  fci.height = resolution;
  fci.layers = 1;
  if (VkResult r = vkCreateFramebuffer(ctx.device, &fci, nullptr, &t->framebuffer); r != VK_SUCCESS)
    return Err{vk_failure("vkCreateFramebuffer", r) + " for quorvane.gpu.mesh.shadow.depth"};
  return std::shared_ptr<const ShadowTarget>(std::move(t));
}

// A cached target is taken unless a frame still in flight holds it (then the frame gets its own).
template <class Target, class Fits, class Make>
Result<std::shared_ptr<const Target>> reuse_target(std::shared_ptr<const void>& slot, Fits fits, Make make) {
  // The slot is untyped, so the caller must use each slot with one Target type only.
  // record_mesh_frame keeps one slot for scene targets and another for shadow targets.
  auto kept = std::static_pointer_cast<const Target>(slot);
  // Two references are the slot's and the local one just made, so a count of 2 means nobody else
  // has the target. A frame holding it makes the count 3 and forces a new one. The caller must
  // hold a lock across this test and its own copy, or two frames could both see 2.
  if (kept && kept.use_count() <= 2 && fits(*kept)) return kept;
  auto made = make();
  if (!made.ok()) return Err{made.error()};
  // Replaces the target kept so far. If a frame still holds the old one it lives until that frame
  // lets go; otherwise it is freed here. With one slot, frames that alternate between two sizes
  // rebuild each time.
  slot = *made;
  return std::move(*made);
}

// Asks about optimal tiling because that is how make_mesh_image creates its images.
bool depth_attachment_supported(const GpuContext& ctx) {
  VkFormatProperties props;
  vkGetPhysicalDeviceFormatProperties(ctx.adapter, kMeshDepthFormat, &props);
  return (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Builds everything that does not depend on a frame's size. The device and its formats are checked
// first, so an unsuitable GPU fails with the HDR message before any layout or pipeline is made.
Result<MeshRenderer*> build_mesh_renderer() {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{std::string(kHdrUnavailable) + " (" + device.error() + ")"};
  const GpuContext& ctx = **device;
  if (!ctx.hdr_target_supported || !depth_attachment_supported(ctx)) return Err{std::string(kHdrUnavailable)};
  using enum Binding;
  // Set 0, five read-only buffers: scene, environment, shadow depths, copy of the opaque scene,
  // and field. record_mesh_frame fills the group in this order.
  auto frame_layout =
      create_bind_group_layout(ctx, std::vector<Binding>(5, StorageRead), "quorvane.gpu.mesh.frame", kRasterStages);
  if (!frame_layout.ok()) return Err{frame_layout.error()};
  auto object_layout = create_bind_group_layout(ctx, {StorageRead}, "quorvane.gpu.mesh.object", kRasterStages);
  if (!object_layout.ok()) return Err{object_layout.error()};
  auto mesh_layout =
      create_bind_group_layout(ctx, {StorageRead, StorageRead}, "quorvane.gpu.mesh.buffers", kRasterStages);
  if (!mesh_layout.ok()) return Err{mesh_layout.error()};
  auto maps = create_mesh_map_resources(ctx);
  if (!maps.ok()) return Err{std::string(kHdrUnavailable) + " (" + maps.error() + ")"};
  // The array position is the set number the shaders see: 0 frame, 1 object, 2 mesh buffers, 3
  // material maps. They run from the widest use to the narrowest only in part, so draw_group binds
  // by these numbers and must change with them.
  const VkDescriptorSetLayout sets[4] = {(*frame_layout)->set_layout, (*object_layout)->set_layout,
                                         (*mesh_layout)->set_layout, (*maps)->layout};
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = 4;
  plci.pSetLayouts = sets;
  VkPipelineLayout pipeline_layout;
  if (VkResult r = vkCreatePipelineLayout(ctx.device, &plci, nullptr, &pipeline_layout); r != VK_SUCCESS)
    return Err{vk_failure("vkCreatePipelineLayout", r) + " for quorvane.gpu.mesh.pl"};
  auto single = make_mesh_pass(ctx, pipeline_layout, 1);
  if (!single.ok()) return Err{"SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created (" + single.error() + ")"};
  auto shadow = make_shadow_pass(ctx, pipeline_layout);
  if (!shadow.ok()) return Err{"SCENE3D_HDR_UNAVAILABLE: shadow pipeline was not created (" + shadow.error() + ")"};
  const float zeros[4] = {};
  // Sixteen zero bytes bound where a frame has no shadow map or no copy of the opaque scene,
  // because the group layout requires a buffer in each place.
  auto no_shadow = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(zeros), sizeof zeros}, STORAGE,
                                      "quorvane.gpu.mesh.shadow.fallback");
  if (!no_shadow.ok()) return Err{no_shadow.error()};
  auto* renderer = new MeshRenderer;  // lives as long as the device it belongs to
  renderer->frame_layout = std::move(*frame_layout);
  renderer->object_layout = std::move(*object_layout);
  renderer->mesh_layout = std::move(*mesh_layout);
  renderer->maps = std::move(*maps);
  renderer->pipeline_layout = pipeline_layout;
  renderer->single = std::move(*single);
  renderer->shadow = std::move(*shadow);
  renderer->no_shadow = std::move(*no_shadow);
  // A scene target needs colour and depth at the same sample count, so 4x is offered only where
  // both limits include it.
  const VkSampleCountFlags both = ctx.limits.framebufferColorSampleCounts & ctx.limits.framebufferDepthSampleCounts;
  if (ctx.hdr_msaa4_supported && (both & VK_SAMPLE_COUNT_4_BIT)) {
    // A failure here is not fatal: multi stays null, single-sample frames go on working, and
    // record_mesh_frame returns an error for frames that ask for more samples.
    if (auto multi = make_mesh_pass(ctx, pipeline_layout, 4); multi.ok()) renderer->multi = std::move(*multi);
  }
  return renderer;
}

}  // namespace

MeshRenderer::~MeshRenderer() = default;

// Returns null for an unknown mesh, which the caller then has to upload. The reference returned
// stays valid if the cache evicts the mesh later.
std::shared_ptr<const MeshBuffers> find_mesh_buffers(MeshRenderer& renderer, uint64_t id) {
  // Id 0 marks a mesh without a cache identity; upload_mesh_buffers does not store such meshes
  // either.
  if (id == 0) return nullptr;
  std::lock_guard guard(renderer.mesh_lock);
  auto it = renderer.meshes.find(id);
  if (it == renderer.meshes.end()) return nullptr;
  // Each hit takes the next clock value, so the smallest tick belongs to the mesh unused for
  // longest, the first to be evicted.
  it->second.tick = ++renderer.mesh_clock;
  return it->second.buffers;
}

// Validates a mesh, uploads it and, if it has an id and fits, caches it. The result is usable
// whether or not it was cached.
Result<std::shared_ptr<const MeshBuffers>> upload_mesh_buffers(MeshRenderer& renderer, const GpuContext& ctx,
                                                               uint64_t id, std::span<const MeshVertex> vertices,
                                                               std::span<const uint32_t> indices) {
  if (indices.size() % 3 != 0 || indices.size() > UINT32_MAX)
    return Err{std::string("SCENE3D_MESH_INVALID: an index list is not whole triangles")};
  // The vertex stage uses these indices to read a storage buffer itself, so each is checked before
  // upload. With 8 vertices, 7 passes and 8 is refused.
  for (uint32_t i : indices)
    if (i >= vertices.size())
      return Err{"SCENE3D_MESH_INVALID: index " + std::to_string(i) + " past " + std::to_string(vertices.size()) +
                 " vertices"};
  auto mesh = std::make_shared<MeshBuffers>();
  auto v = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size_bytes()}, STORAGE,
                              "quorvane.gpu.mesh.vertices");
  if (!v.ok()) return Err{v.error()};
  auto ix = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(indices.data()), indices.size_bytes()}, STORAGE,
                               "quorvane.gpu.mesh.indices");
  if (!ix.ok()) return Err{ix.error()};
  auto group = create_bind_group(ctx, renderer.mesh_layout, {*v, *ix}, "quorvane.gpu.mesh.buffers.bg");
  if (!group.ok()) return Err{group.error()};
  mesh->vertices = std::move(*v);
  mesh->indices = std::move(*ix);
  mesh->group = std::move(*group);
  // Cannot truncate, since the size was checked against UINT32_MAX above.
  mesh->index_count = uint32_t(indices.size());
  mesh->bytes = vertices.size_bytes() + indices.size_bytes();
  std::shared_ptr<const MeshBuffers> shared = std::move(mesh);
  // 256 MiB for the cached meshes together. Evicted meshes that a frame or caller still holds are
  // not counted, so real use can be higher for a while.
  constexpr uint64_t kBudget = 268435456;
  // A mesh larger than the budget could not fit even in an empty cache; leaving here keeps it from
  // evicting all the others for nothing.
  if (id == 0 || shared->bytes > kBudget) return shared;
  // Taken only after the buffers exist, so uploads do not block lookups. Two threads may therefore
  // upload the same id, and the later one replaces the earlier.
  std::lock_guard guard(renderer.mesh_lock);
  // The old entry goes first, with its bytes; otherwise the total would count this id twice and
  // the cache would shrink over time.
  if (auto it = renderer.meshes.find(id); it != renderer.meshes.end()) {
    renderer.mesh_bytes -= it->second.buffers->bytes;
    renderer.meshes.erase(it);
  }
  // For example, with 250 MiB cached and a new mesh of 20 MiB, the oldest meshes go until at most
  // 236 MiB remain. The emptiness test keeps min_element from returning the end iterator.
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

namespace {

// Through the mapping where the host sees the block, else as a transfer ahead of the draws.
void write_object_block(CommandEncoder& encoder, const BufferHandle& block, const MeshObjectParams& object) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&object), sizeof object);
  // A mapped write takes effect at once, not in command order, so the block must not be in use by
  // a frame on the GPU. build_mesh_object_uniforms ensures this by passing only new blocks or ones
  // the pool alone holds.
  if (block->host_visible() && block->write_mapped(bytes).ok()) return;
  encoder.record(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, [&](VkCommandBuffer cb) {
    // Copies the data into the command buffer, so object need not outlive this call. Vulkan limits
    // such an update to 65536 bytes and to sizes that are multiples of 4, which MeshObjectParams
    // has to respect.
    vkCmdUpdateBuffer(cb, block->handle(), 0, sizeof object, &object);
  });
  encoder.hold(block);
}

Result<std::shared_ptr<const MeshObjectBlock>> make_object_block(MeshRenderer& renderer, const GpuContext& ctx,
                                                                 CommandEncoder& encoder,
                                                                 const MeshObjectParams& object) {
  // Counts attempts, including ones that fail below. Relaxed order is enough because the counter
  // guards no other data.
  renderer.object_blocks_created.fetch_add(1, std::memory_order_relaxed);
  auto buffer = create_buffer(ctx, sizeof object, STORAGE | COPY_DST, "quorvane.gpu.mesh.object.uniforms");
  if (!buffer.ok()) return Err{buffer.error()};
  write_object_block(encoder, *buffer, object);
  auto group = create_bind_group(ctx, renderer.object_layout, {*buffer}, "quorvane.gpu.mesh.object.bg");
  if (!group.ok()) return Err{group.error()};
  return std::make_shared<const MeshObjectBlock>(MeshObjectBlock{std::move(*buffer), std::move(*group)});
}

}  // namespace

// Returns one block for each object, in the same order, so callers may match them by index. Blocks
// come from the pool where one is free and are created otherwise.
Result<std::vector<std::shared_ptr<const MeshObjectBlock>>> build_mesh_object_uniforms(
    MeshRenderer& renderer, const GpuContext& ctx, CommandEncoder& encoder, std::span<const MeshObjectParams> objects) {
  poll_gpu_device();  // frames that finished since give their blocks back
  std::vector<std::shared_ptr<const MeshObjectBlock>> blocks;
  blocks.reserve(objects.size());
  for (const MeshObjectParams& object : objects) {
    std::shared_ptr<const MeshObjectBlock> free;
    // A poisoned pool is left alone, neither searched here nor added to below; frames then simply
    // use new blocks that are freed after them.
    if (!renderer.object_pool.poisoned()) {
      auto pool = renderer.object_pool.lock_ignoring_poison();
      // Only the pool holds a free block: every frame recording or in flight keeps a reference.
      for (const auto& block : *pool)
        if (block.use_count() == 1) {
          // Copying the pointer under the lock raises the count to 2, which reserves the block at
          // once: neither another recorder nor the next object of this loop can pick it.
          free = block;
          break;
        }
    }
    if (free) {
      write_object_block(encoder, free->buffer, object);
      blocks.push_back(std::move(free));
      continue;
    }
    auto made = make_object_block(renderer, ctx, encoder, object);
    if (!made.ok()) return Err{made.error()};
    if (!renderer.object_pool.poisoned()) {
      auto pool = renderer.object_pool.lock_ignoring_poison();
      // Past the limit the block still serves this frame but is not kept, and is freed when its
      // last holder lets go. The copy in the pool and the one returned share one block.
      if (pool->size() < kMeshObjectPoolLimit) pool->push_back(*made);
    }
    blocks.push_back(std::move(*made));
  }
  return blocks;
}

// Decides which pipeline a drawable gets and when it is drawn. Any one of the three conditions is
// enough: an optical value above 0.001, an alpha below 0.999, or mapped[3] within 0.001 of -1. The
// small margins absorb rounding, so an alpha of 0.9995 still counts as opaque.
bool mesh_draw_is_layered(const MeshObjectParams& o) {
  return o.optical[0] > 0.001f || o.color[3] < 0.999f || std::fabs(o.mapped[3] + 1.0f) <= 0.001f;
}

// Gives the opaque drawables in their given order, then the layered ones, which blend correctly
// only from back to front. The pointers lead into frame.draws, so the frame must outlive the
// result and stay unchanged.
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

// The first call builds the renderer, and C++ makes concurrent first callers wait for it. A
// failure is kept as well: later calls return the same error without trying again.
const Result<MeshRenderer*>& shared_mesh_renderer() {
  static const Result<MeshRenderer*> cell = build_mesh_renderer();
  return cell;
}

// Packs the environment into one storage buffer: a header of 256 bytes, then the specular levels
// in order, then the irradiance map.
Result<BufferHandle> upload_mesh_environment(const GpuContext& ctx, std::span<const MeshEnvironmentLevel> specular,
                                             const MeshEnvironmentLevel& irradiance) {
  if (specular.empty() || specular.size() > kMaxMeshEnvironmentLevels)
    return Err{"SCENE3D_ENVIRONMENT_INVALID: " + std::to_string(specular.size()) + " specular levels"};
  // Sixteen rows of (width, height, first texel, 0): row 0 holds the level count, rows 1.. the
  // specular levels, row 15 the irradiance map.
  std::vector<uint32_t> head(64, 0);
  uint64_t texels = 0;
  auto place = [&](std::size_t row, const MeshEnvironmentLevel& level) -> Status<> {
    // Each texel has four components, so a 64 x 32 level needs 8192 values. Since the sizes match
    // exactly, the copies below can neither overrun the buffer nor leave gaps.
    if (level.width == 0 || level.height == 0 || level.pixels.size() != uint64_t(level.width) * level.height * 4)
      return Err{std::string("SCENE3D_ENVIRONMENT_INVALID: a level's pixels do not match its size")};
    head[row * 4] = level.width;
    head[row * 4 + 1] = level.height;
    // Counted in texels from the end of the header, not in bytes. With levels of 64 x 32 and 32 x
    // 16, the first starts at 0, the second at 2048 and the irradiance map at 2560.
    head[row * 4 + 2] = uint32_t(texels);
    texels += uint64_t(level.width) * level.height;
    return ok_unit;
  };
  head[0] = uint32_t(specular.size());
  for (std::size_t i = 0; i < specular.size(); ++i)
    if (auto s = place(i + 1, specular[i]); !s.ok()) return Err{s.error()};
  // Placed last because its offset is the running total after all the specular levels; the copies
  // below must keep that order.
  if (auto s = place(15, irradiance); !s.ok()) return Err{s.error()};
  // The header is 64 x 4 = 256 bytes and each texel 16. The example above with a 32 x 16
  // irradiance map has 3072 texels, so 256 + 49152 = 49408 bytes.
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

namespace {

// A drawable without a mesh or with an empty index list is skipped everywhere: it gets no object
// block, draws nothing and does not make a frame count as refracting or translucent.
bool drawn(const MeshDraw& d) { return d.mesh && d.mesh->index_count > 0; }

}  // namespace

// Names the passes a frame will run, in recording order. The conditions must stay those of
// record_mesh_frame, which hands out timestamps by this list. The names are string literals, so
// the pointers remain valid.
std::vector<const char*> mesh_frame_passes(const MeshFrame& frame) {
  std::vector<const char*> names;
  const bool shadow = frame.shadow_resolution > 0;
  if (shadow) names.push_back("shadow");
  names.push_back("opaque");
  if (shadow && frame.ground) names.push_back("ground");
  if (std::any_of(frame.draws.begin(), frame.draws.end(),
                  [](const MeshDraw& d) { return drawn(d) && mesh_draw_is_layered(d.object); }))
    names.push_back("translucency");
  names.push_back("output");
  return names;
}

// Checks the input, gathers every resource, and only then records the passes. An error therefore
// leaves no draws or dispatches of this frame in the encoder, though transfers for object blocks
// may already have been recorded.
Result<GpuLayerBuffer> record_mesh_frame(MeshRenderer& renderer, const GpuPipelineRegistry& registry,
                                         const GpuContext& ctx, CommandEncoder& encoder, const MeshFrame& frame,
                                         const BufferHandle& below, std::optional<GpuPassTiming>* timing) {
  const uint32_t w = frame.width, h = frame.height;
  const uint32_t limit =
      std::min({ctx.limits.maxImageDimension2D, ctx.limits.maxFramebufferWidth, ctx.limits.maxFramebufferHeight});
  if (w == 0 || h == 0 || w > limit || h > limit)
    return Err{"SCENE3D_TARGET_TOO_LARGE: a " + std::to_string(w) + "x" + std::to_string(h) +
               " scene exceeds the device limit of " + std::to_string(limit) + " pixels a side"};
  if (auto s = check_layer_input(below, w, h, "mesh_output"); !s.ok()) return Err{s.error()};
  // Without a field of its own the frame reads the layer below in its place, so the binding is
  // filled either way.
  const BufferHandle& field = frame.field ? frame.field : below;
  if (auto s = check_layer_input(field, w, h, "mesh_field"); !s.ok()) return Err{s.error()};
  // Any count above 1 selects the 4x pass; a frame asking for 2 samples is drawn with 4. The
  // targets follow pass->samples, not the frame's number.
  const auto& pass = frame.samples > 1 ? renderer.multi : renderer.single;
  if (!pass) return Err{std::string("SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created")};
  if (!frame.environment) return Err{std::string("SCENE3D_ENVIRONMENT_INVALID: no environment buffer")};
  // One kernel serves twice: for the final output and, in refracting frames, for the copy of the
  // opaque scene.
  const auto* output = registry.find("mesh_output");
  if (!output) return Err{std::string("the pipeline registry has no mesh_output kernel")};

  const uint32_t shadow_side = frame.shadow_resolution;
  if (shadow_side > ctx.limits.maxImageDimension2D || shadow_side > ctx.limits.maxFramebufferWidth ||
      shadow_side > ctx.limits.maxFramebufferHeight)
    return Err{"SCENE3D_TARGET_TOO_LARGE: a " + std::to_string(shadow_side) +
               "-texel shadow map exceeds the device limit of " + std::to_string(limit) + " pixels a side"};

  std::shared_ptr<const MeshTargets> targets;
  std::shared_ptr<const ShadowTarget> shadow;
  {
    // Covers both the reference count test in reuse_target and the copy into our locals. Once
    // targets and shadow hold their references, another recorder sees them as busy and makes its
    // own.
    std::lock_guard lock(renderer.frame_lock);
    auto kept = reuse_target<MeshTargets>(
        renderer.targets,
        [&](const MeshTargets& t) { return t.width == w && t.height == h && t.samples == pass->samples; },
        [&] { return make_mesh_targets(ctx, *pass, w, h); });
    if (!kept.ok()) return Err{kept.error()};
    targets = std::move(*kept);
    if (shadow_side > 0) {
      auto map = reuse_target<ShadowTarget>(
          renderer.shadow_target, [&](const ShadowTarget& t) { return t.resolution == shadow_side; },
          [&] { return make_shadow_target(ctx, *renderer.shadow, shadow_side); });
      if (!map.ok()) return Err{map.error()};
      shadow = std::move(*map);
    }
  }
  // Refers to a buffer owned by the local shadow or by the renderer, both of which outlast the
  // recording below.
  const BufferHandle& shadow_texels = shadow ? shadow->texels : renderer.no_shadow;
  // Glass looks through the opaque scene, copied over its background once the opaque part is drawn.
  const bool refracts = std::any_of(frame.draws.begin(), frame.draws.end(),
                                    [](const MeshDraw& d) { return drawn(d) && d.object.optical[0] > 0.001f; });
  BufferHandle opaque_copy = renderer.no_shadow;
  // Only refracting frames pay for the extra copy. The others keep the zero buffer in that
  // binding.
  if (refracts) {
    auto copy = create_buffer(ctx, render_target_texel_bytes(w, h), STORAGE, "quorvane.gpu.mesh.optical");
    if (!copy.ok()) return Err{copy.error()};
    opaque_copy = std::move(*copy);
  }
  const auto bytes_of = [](const auto& v) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&v), sizeof v);
  };
  auto scene = create_buffer_init(ctx, bytes_of(frame.output.scene), STORAGE, "quorvane.gpu.mesh.scene.uniforms");
  if (!scene.ok()) return Err{scene.error()};
  // The order is that of the five bindings of frame_layout. The opaque copy is bound from the
  // start, before the copy kernel has filled it, and its contents count only for the layered pass.
  auto frame_group = create_bind_group(ctx, renderer.frame_layout,
                                       {*scene, frame.environment, shadow_texels, opaque_copy, field},
                                       "quorvane.gpu.mesh.frame.bg");
  if (!frame_group.ok()) return Err{frame_group.error()};
  std::vector<const MeshDraw*> order;
  std::vector<MeshObjectParams> objects;
  // order and objects grow together, so blocks[i] belongs to order[i]. Drawables with nothing to
  // draw are dropped here, before they cost a block.
  for (const MeshDraw* d : mesh_draw_order(frame))
    if (drawn(*d)) order.push_back(d), objects.push_back(d->object);
  auto blocks = build_mesh_object_uniforms(renderer, ctx, encoder, objects);
  if (!blocks.ok()) return Err{blocks.error()};
  struct DrawGroup {
    std::shared_ptr<const BindGroup> object, mesh;  // no mesh: the catcher, which pulls no vertices
    // The vertex count for vkCmdDraw. For a mesh it equals the number of indices, since the vertex
    // stage looks up each index itself.
    uint32_t count;
    bool layered, casts;
    std::shared_ptr<const MeshMapSet> maps;
    VkPipeline pipeline = VK_NULL_HANDLE;  // the pass's own for the custom material
  };
  std::vector<DrawGroup> groups;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const MeshDraw& draw = *order[i];
    // A drawable casts a shadow only if it asks to and its alpha exceeds 0.01. Above that the
    // shadow map knows no partial cover: at alpha 0.5 the full depth is written. Without maps of
    // its own it takes the neutral set, so set 3 is bound for each mesh.
    groups.push_back({(*blocks)[i]->group, draw.mesh->group, draw.mesh->index_count,
                      mesh_draw_is_layered(draw.object), draw.casts_shadow && draw.object.color[3] > 0.01f,
                      draw.maps ? draw.maps : renderer.maps->neutral});
    DrawGroup& g = groups.back();
    g.pipeline = g.layered ? pass->layered : pass->pipeline;
    // The pattern code is stored as a float, so it is compared halfway: 0 keeps the pass's
    // custom-material pipeline and 1 or more takes the preset one. The first such frame builds the
    // pipeline here, before anything is drawn.
    if (draw.object.pattern[0] >= 0.5f) {
      auto preset = preset_pipeline(*pass, g.layered);
      if (!preset.ok()) return Err{preset.error()};
      g.pipeline = *preset;
    }
  }
  // The catcher's block takes the object's place.
  std::shared_ptr<const BindGroup> ground;
  // The catcher shows only shadows, so it is left out when there is no shadow map;
  // mesh_frame_passes tests the same.
  if (shadow && frame.ground) {
    auto block = create_buffer_init(ctx, bytes_of(*frame.ground), STORAGE, "quorvane.gpu.mesh.ground.uniforms");
    if (!block.ok()) return Err{block.error()};
    auto group = create_bind_group(ctx, renderer.object_layout, {*block}, "quorvane.gpu.mesh.ground.bg");
    if (!group.ok()) return Err{group.error()};
    ground = std::move(*group);
  }
  auto texels = create_buffer(ctx, render_target_texel_bytes(w, h), STORAGE | COPY_DST, "quorvane.gpu.mesh.texels");
  if (!texels.ok()) return Err{texels.error()};
  auto out = create_buffer(ctx, std::max<uint64_t>(uint64_t(w) * h * 4, 4), kLayerUsage, "quorvane.gpu.mesh.output");
  if (!out.ok()) return Err{out.error()};
  auto block = create_buffer_init(ctx, bytes_of(frame.output), STORAGE, "quorvane.gpu.mesh.output.uniforms");
  if (!block.ok()) return Err{block.error()};
  // The order is parameters, layer below, scene texels, environment, destination. The copy run
  // further down uses the same layout with its own texels and destination.
  auto output_group = create_bind_group(ctx, output->layout, {*block, below, *texels, frame.environment, *out},
                                        "quorvane.gpu.mesh.output.bg");
  if (!output_group.ok()) return Err{output_group.error()};
  // The opaque part goes through its own texels, read by the copy kernel while the layered part
  // is drawn into the targets again.
  BufferHandle opaque_texels;
  std::shared_ptr<const BindGroup> copy_group;
  if (refracts) {
    auto first = create_buffer(ctx, render_target_texel_bytes(w, h), STORAGE | COPY_DST, "quorvane.gpu.mesh.texels");
    if (!first.ok()) return Err{first.error()};
    opaque_texels = std::move(*first);
    MeshOutputParams copy_params = frame.output;
    // The only difference between the two runs' parameters: the copy run is given stage 1, the
    // output run the frame's own value.
    copy_params.stage = 1;
    auto copy_block = create_buffer_init(ctx, bytes_of(copy_params), STORAGE, "quorvane.gpu.mesh.optical.uniforms");
    if (!copy_block.ok()) return Err{copy_block.error()};
    auto group =
        create_bind_group(ctx, output->layout, {*copy_block, below, opaque_texels, frame.environment, opaque_copy},
                          "quorvane.gpu.mesh.optical.bg");
    if (!group.ok()) return Err{group.error()};
    copy_group = std::move(*group);
  }

  const VkPipelineLayout pipeline_layout = renderer.pipeline_layout;
  const auto draw_group = [&](VkCommandBuffer cb, const DrawGroup& g) {
    // Sets 0 to 2 go in one call. The catcher has no mesh, so it binds only the first two, and the
    // null third entry is not read.
    const VkDescriptorSet sets[3] = {(*frame_group)->set, g.object->set, g.mesh ? g.mesh->set : VK_NULL_HANDLE};
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, g.mesh ? 3 : 2, sets, 0,
                            nullptr);
    if (g.maps)
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 3, 1, &g.maps->set, 0, nullptr);
    // Not an indexed draw: the vertex stage gets running numbers from 0 to count - 1 and resolves
    // them through the bound index buffer.
    vkCmdDraw(cb, g.count, 1, 0, 0);
  };
  const auto set_area = [](VkCommandBuffer cb, uint32_t width, uint32_t height) {
    const VkViewport viewport{0, 0, float(width), float(height), 0, 1};
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);
  };
  const auto begin_scene_pass = [&](VkCommandBuffer cb, VkRenderPass render_pass) {
    // One value per attachment: transparent colour, depth 1, and a third for the resolve image.
    // Values for attachments that are absent, or not cleared as in the layered pass, are ignored,
    // so one array suits every scene pass.
    VkClearValue clear[3]{};
    clear[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = render_pass;
    bi.framebuffer = targets->framebuffer;
    bi.renderArea = {{0, 0}, {w, h}};
    bi.clearValueCount = 3;
    bi.pClearValues = clear;
    vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    set_area(cb, w, h);
  };
  // Must run after the render pass has ended, which leaves the image in the transfer source
  // layout. The region's zero row length means tightly packed rows, w texels each.
  const auto copy_resolved = [&](VkCommandBuffer cb, const BufferHandle& into) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cb, targets->resolved().image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, into->handle(), 1,
                           &region);
  };
  // Each pass's pair of timestamps, in the order mesh_frame_passes names them.
  std::map<std::string_view, PassTimestampWrites> stamps;
  if (timing && *timing)
    for (const char* name : mesh_frame_passes(frame))
      if (auto ts = next_pass_timestamps(*timing, encoder)) stamps.emplace(name, *ts);
  const auto stamp = [&](VkCommandBuffer cb, std::string_view pass, bool end) {
    // A pass without timestamps is passed over silently, so the drawing code stamps
    // unconditionally. That covers frames without timing as well as frames with no layered
    // drawable, whose translucency step has no name in the list.
    if (auto it = stamps.find(pass); it != stamps.end())
      vkCmdWriteTimestamp(cb, end ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                          it->second.pool, end ? it->second.end_index : it->second.begin_index);
  };
  // Opaque drawables, then the catcher over them and the layers below, then the layered ones
  // (the draw order puts them last).
  const auto draw_opaque = [&](VkCommandBuffer cb) {
    for (const auto& g : groups)
      if (!g.layered) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pipeline);
        draw_group(cb, g);
      }
    // Ends the opaque timing before the catcher, though both share a render pass, so that the
    // catcher gets its own figure.
    stamp(cb, "opaque", true);
    if (ground) {
      stamp(cb, "ground", false);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->ground);
      // Six vertices make two triangles, which the vertex stage has to produce from the block
      // bound in the object's place. No maps are given, so set 3 is not bound for the catcher.
      draw_group(cb, {ground, nullptr, 6, true, false});
      stamp(cb, "ground", true);
    }
  };
  const auto draw_layered = [&](VkCommandBuffer cb) {
    stamp(cb, "translucency", false);
    for (const auto& g : groups)
      if (g.layered) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.pipeline);
        draw_group(cb, g);
      }
    stamp(cb, "translucency", true);
  };
  encoder.record(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                 [&](VkCommandBuffer cb) {
                   // The shadow map comes first because the scene's shaders read its depths from
                   // the texel buffer. The copy therefore has to follow directly, before the scene
                   // pass begins.
                   if (shadow) {
                     stamp(cb, "shadow", false);
                     VkClearValue clear{};
                     clear.depthStencil = {1.0f, 0};
                     VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
                     bi.renderPass = renderer.shadow->render_pass;
                     bi.framebuffer = shadow->framebuffer;
                     bi.renderArea = {{0, 0}, {shadow_side, shadow_side}};
                     bi.clearValueCount = 1;
                     bi.pClearValues = &clear;
                     vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
                     set_area(cb, shadow_side, shadow_side);
                     vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.shadow->pipeline);
                     // Casters include layered drawables, and the shadow pipeline replaces
                     // whatever pipeline the group uses in the scene.
                     for (const auto& g : groups)
                       if (g.casts) draw_group(cb, g);
                     vkCmdEndRenderPass(cb);
                     VkBufferImageCopy region{};
                     region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
                     region.imageExtent = {shadow_side, shadow_side, 1};
                     vkCmdCopyImageToBuffer(cb, shadow->depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                            shadow->texels->handle(), 1, &region);
                     stamp(cb, "shadow", true);
                   }
                   stamp(cb, "opaque", false);
                   // A refracting frame ends this pass after the opaque part, with colour and
                   // depth stored for the layered pass. Otherwise the layered drawables follow in
                   // the same pass and no reload is needed.
                   begin_scene_pass(cb, refracts ? pass->opaque_pass : pass->render_pass);
                   draw_opaque(cb);
                   if (!refracts) draw_layered(cb);
                   vkCmdEndRenderPass(cb);
                   // The opaque part goes to its own buffer, since the copy kernel reads it while
                   // the final texels are written only after the layered pass.
                   copy_resolved(cb, refracts ? opaque_texels : *texels);
                 });
  if (refracts) {
    // Must lie between the two passes: it reads the opaque texels and fills the buffer that
    // refracting drawables look through. The counts round up to blocks of 16 pixels, so 1920 x
    // 1080 gives 120 x 68.
    encoder.dispatch(output->entry("main"), copy_group, (w + 15) / 16, (h + 15) / 16, 1,
                     "quorvane.gpu.mesh.optical.pass");
    encoder.record(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT, [&](VkCommandBuffer cb) {
                     // Uses the same framebuffer but loads colour and depth, so the layered
                     // drawables blend over the opaque scene and are hidden by it. The second copy
                     // then takes the complete picture.
                     begin_scene_pass(cb, pass->layered_pass);
                     draw_layered(cb);
                     vkCmdEndRenderPass(cb);
                     copy_resolved(cb, *texels);
                   });
    encoder.hold(opaque_texels);
    encoder.hold(opaque_copy);
  }
  // The GPU runs this work after the function has returned, so the encoder must keep what it uses
  // alive. These references are also what reuse_target and the object pool count: without them a
  // later frame could take a target or block still in use.
  encoder.hold(pass);
  encoder.hold(targets);
  if (shadow) encoder.hold(shadow);
  encoder.hold(*frame_group);
  for (const auto& block : *blocks) encoder.hold(block);
  for (const auto& g : groups) encoder.hold(g.mesh), encoder.hold(g.maps);
  if (ground) encoder.hold(ground);
  encoder.hold(*texels);
  const auto output_stamps = stamps.find("output");
  // Runs last, once the scene texels are complete, and writes the layer returned below. Its
  // timestamps go through the dispatch because it lies outside the recordings that stamp writes
  // into.
  encoder.dispatch(output->entry("main"), *output_group, (w + 15) / 16, (h + 15) / 16, 1,
                   "quorvane.gpu.mesh.output.pass", output_stamps != stamps.end() ? &output_stamps->second : nullptr);
  if (timing) record_gpu_pass_timing_resolve(*timing, encoder);
  // The buffer holds w x h pixels of four bytes. Its contents are ready only once the encoder's
  // commands have run.
  return GpuLayerBuffer{*out, w, h};
}

}  // namespace qv::gpu
