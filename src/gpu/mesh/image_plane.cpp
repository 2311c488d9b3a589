/*
 * Records the single compute pass that draws the image plane scene: it checks both input layers
 * against the block's size, uploads the block, makes the output layer and dispatches over it.
 */
#include "gpu/mesh/image_plane.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace qv::gpu {

Result<GpuLayerBuffer> record_image_plane(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                          CommandEncoder& encoder, const ImagePlaneParams& params,
                                          const BufferHandle& below, const BufferHandle& field) {
  const uint32_t w = params.width, h = params.height;
  if (auto s = check_layer_input(below, w, h, "image_plane"); !s.ok()) return Err{s.error()};
  if (auto s = check_layer_input(field, w, h, "image_plane_field"); !s.ok()) return Err{s.error()};
  const auto* kernel = registry.find("image_plane");
  if (!kernel) return Err{std::string("the pipeline registry has no image_plane kernel")};
  auto block = create_buffer_init(
      ctx, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&params), sizeof params), STORAGE,
      "quorvane.gpu.scene3d.uniforms");
  if (!block.ok()) return Err{block.error()};
  // Vulkan refuses a buffer of size zero, hence the floor of 4 bytes.
  auto out = create_buffer(ctx, std::max<uint64_t>(uint64_t(w) * h * 4, 4), kLayerUsage, "quorvane.gpu.scene3d.out");
  if (!out.ok()) return Err{out.error()};
  // The order is the kernel's binding order, with the output third, ahead of the field.
  auto group = create_bind_group(ctx, kernel->layout, {*block, below, *out, field},
                                 "quorvane.gpu.scene3d.image_plane.bg");
  if (!group.ok()) return Err{group.error()};
  // Rounded up to whole groups of 16 x 16 pixels: 1080 rows need 68 groups, where plain division
  // gives 67 and leaves the last 8 rows undrawn.
  encoder.dispatch(kernel->entry("main"), *group, (w + 15) / 16, (h + 15) / 16, 1,
                   "quorvane.gpu.scene3d.image_plane.pass");
  return GpuLayerBuffer{*out, w, h};
}

}  // namespace qv::gpu
