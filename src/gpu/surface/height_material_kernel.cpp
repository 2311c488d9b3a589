/*
 * Records the height material on the caller's encoder in up to three stages: an optional chain of
 * ever smaller reductions of the input, a normals pass and the material pass. The entry function
 * checks the inputs, then hands the two smallest reductions to both later passes, which share one
 * parameter block. The normals written by the first of those passes are read by the second. An
 * error at any step ends the recording and goes back to the caller.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "gpu/kernel_pass.hpp"
#include "gpu/surface/height_material.hpp"

namespace qv::gpu {

bool height_material_uses_pyramid(const HeightMaterialParams& params) {
  return params.kind == 5 && params.radius_px > 4.0f && params.blur_scale >= 2.0f;
}

// With blur_scale 5, log2 is about 2.32 and the count is 3. The gate above asks for a scale of at
// least 2, so the result is 0 or else 2 and up, never 1.
uint32_t height_material_pyramid_levels(const HeightMaterialParams& params) {
  if (!height_material_uses_pyramid(params)) return 0;
  // The set-up holds the scale to 2^30; each level halves the one above.
  return uint32_t(std::floor(std::log2(std::min(params.blur_scale, 1073741824.0f)))) + 1;
}

namespace height_pass {

// Rounds up so that a side never shrinks to nothing: 5 gives 3 and 1 stays 1. Adding the odd bit
// last cannot overflow, as v + 1 could.
uint32_t half_up(uint32_t v) { return v / 2 + (v & 1); }

struct Pyramid {
  BufferHandle fine, coarse;
};

Result<Pyramid> record_pyramid(const GpuPipelineRegistry& registry, const GpuContext& ctx, CommandEncoder& encoder,
                               const HeightMaterialParams& params, const BufferHandle& input,
                               const BufferHandle& placeholder) {
  const uint32_t levels = height_material_pyramid_levels(params);
  if (levels < 2) return Pyramid{placeholder, placeholder};
  const KernelPipelines* reduce = registry.find("material_transmission");
  if (!reduce) return Err{std::string("material transmission prefilter: the pipeline registry has no kernel")};
  std::vector<BufferHandle> made;
  uint32_t w = params.width, h = params.height;
  // Each turn after the first reads what the one before wrote. A 100x60 input with three levels
  // gives 50x30, 25x15 and 13x8, and the last two are returned.
  for (uint32_t level = 0; level < levels; ++level) {
    const TransmissionReduction block{w, h, half_up(w), half_up(h), level == 0 ? 1u : 0u};
    const KernelPass pass{*reduce,
                          "main",
                          pass_labels("quorvane.gpu.material_transmission.level"),
                          uint64_t(block.out_width) * block.out_height * 16,
                          block.out_width,
                          block.out_height};
    // made.back() is evaluated only past the first level, when the list is no longer empty.
    auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(block),
                                  {level == 0 ? input : placeholder, level == 0 ? placeholder : made.back(), nullptr});
    if (!out.ok()) return Err{out.error()};
    made.push_back(*out);
    w = block.out_width, h = block.out_height;
  }
  return Pyramid{made[levels - 2], made[levels - 1]};
}

}  // namespace height_pass

Result<GpuLayerBuffer> record_height_material(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const HeightMaterialParams& params,
                                              const BufferHandle& input, const BufferHandle& height_field) {
  const KernelPipelines* material = registry.find("height_material");
  if (!material) return Err{std::string("enhanced height material: the pipeline registry has no kernel")};
  // Widened before the product, which would wrap to 0 in 32 bits at 65536x65536.
  const uint64_t pixels = uint64_t(params.width) * params.height;
  if (auto s = check_layer_input(input, params.width, params.height, "height_material"); !s.ok()) return Err{s.error()};
  // The null test comes first, so size() is not called on an empty handle. The field needs 4 bytes
  // per pixel.
  if (!height_field || height_field->size() < pixels * 4)
    return Err{"height_material: the height field does not hold " + std::to_string(params.width) + "x" +
               std::to_string(params.height) + " values"};
  auto placeholder = create_buffer(ctx, 16, STORAGE, "quorvane.gpu.enhanced_height_material.placeholder");
  if (!placeholder.ok()) return Err{placeholder.error()};
  auto pyramid = height_pass::record_pyramid(registry, ctx, encoder, params, input, *placeholder);
  if (!pyramid.ok()) return Err{pyramid.error()};
  const auto block = params_bytes(params);
  const KernelPass normals_pass{*material,    "build_normals", pass_labels("quorvane.gpu.enhanced_height_material.normal"),
                                pixels * 16,  params.width,    params.height};
  // The null entry sits third, where the material pass takes the finished normals, so this pass
  // has to be recorded first.
  auto normals = record_kernel_pass(ctx, encoder, normals_pass, block,
                                    {input, height_field, nullptr, pyramid->fine, pyramid->coarse, *placeholder});
  if (!normals.ok()) return Err{normals.error()};
  const KernelPass material_pass{*material,   "render_material", pass_labels("quorvane.gpu.enhanced_height_material"),
                                 pixels * 4,  params.width,      params.height};
  auto out = record_kernel_pass(ctx, encoder, material_pass, block,
                                {input, height_field, *normals, pyramid->fine, pyramid->coarse, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
