// Render pipelines beside the compute ones: a vertex and a fragment module from embedded SPIR-V,
// no vertex buffers (the vertex shader pulls everything from storage buffers by vertex and
// instance index), one RGBA 16-bit float colour attachment blended premultiplied-over, and a
// render target whose image is copied into a storage buffer for the compute passes after it.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline.hpp"

namespace qv::gpu {

// The stages a raster pipeline's storage-buffer bindings are seen by.
constexpr VkShaderStageFlags kRasterStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// A module from SPIR-V, named `label` for debuggers.
Result<VkShaderModule> create_shader_module(const GpuContext& ctx, std::span<const uint32_t> spirv,
                                            const std::string& label);
// A device-local memory type among `allowed` where there is one, else any of them.
std::optional<uint32_t> image_memory_type(const GpuContext& ctx, uint32_t allowed);
// A 2D image as `info` describes it, bound to memory of its own, with one view over all its
// levels of `aspect`; each handle made is left in `image`, `memory` and `view` for its owner to
// destroy, also when a later step fails.
Status<> create_image_with_view(const GpuContext& ctx, const VkImageCreateInfo& info, VkImageAspectFlags aspect,
                                const std::string& label, VkImage& image, VkDeviceMemory& memory, VkImageView& view);

// An image with its memory and view, destroyed together (what create_image_with_view fills).
struct OwnedImage {
  const GpuContext* ctx = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage();
};

struct RasterPipeline {
  const GpuContext* ctx = nullptr;
  std::shared_ptr<const BindGroupLayout> layout;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::string label;
  ~RasterPipeline();
};

// Triangle lists into RGBA16F with colour = src.rgb x src.a + dst.rgb x (1 - src.a) and
// alpha = src.a + dst.a x (1 - src.a). The device's queue must take graphics work.
Result<std::shared_ptr<const RasterPipeline>> create_raster_pipeline(
    const GpuContext& ctx, std::shared_ptr<const BindGroupLayout> layout, std::span<const uint32_t> vertex_spirv,
    std::span<const uint32_t> fragment_spirv, const std::string& shader_label, const std::string& pipeline_label);

// An RGBA16F image (one mip, one sample) with its view and a framebuffer for any raster pipeline
// (they all share one attachment description, so their render passes are compatible).
struct RenderTarget {
  const GpuContext* ctx = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  uint32_t width = 0, height = 0;
  ~RenderTarget();
};

// Sizes beyond the device's image or framebuffer limits are errors, never clamped.
Result<std::shared_ptr<const RenderTarget>> create_render_target(const GpuContext& ctx, const RasterPipeline& pipeline,
                                                                 uint32_t width, uint32_t height,
                                                                 const std::string& label);

// Bytes of the target's texels in a storage buffer: four half floats a pixel.
inline uint64_t render_target_texel_bytes(uint32_t width, uint32_t height) {
  return std::max<uint64_t>(uint64_t(width) * height * 8, 8);
}

// One render pass: clear the target to transparent zero, draw `vertices` x `instances`, then copy
// the image into `texels` (at least render_target_texel_bytes). The encoder holds every object
// until its submission is done.
void record_raster_pass(CommandEncoder& encoder, const std::shared_ptr<const RasterPipeline>& pipeline,
                        const std::shared_ptr<const BindGroup>& group,
                        const std::shared_ptr<const RenderTarget>& target, uint32_t vertices, uint32_t instances,
                        const BufferHandle& texels);

}  // namespace qv::gpu
