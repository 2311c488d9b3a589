// The height material: a scalar height field over the layer shaded as a transparent material.
// Normals come from the field, perturbed by a procedural structure picked by `kind`; the layer
// is refracted, blurred, dispersed and tinted through it, lit with highlights, rim light and
// caustic focus, and mixed back over the layer. Frosted glass blurs through a pyramid of the
// layer in premultiplied linear light. The passes have a CPU twin doing the same operations in
// the same order; the structures hash with sines, so the devices' results differ from the twin's
// where a hash decides.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct HeightMaterialParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t kind = 0;  // 5 frosted glass, 6 caustic glass, 8 crystal facets, other structures below
  uint32_t sample_taps = 1;
  float normal_strength = 0;
  float thickness_px = 0;
  float ior = 1;
  float roughness = 0;
  float dispersion_px = 0;
  float fresnel = 0;
  float specular = 0;
  float mix_amount = 1;
  float perturbation = 0;
  float feature_scale_px = 1;
  float seed = 0;
  float flow = 0;
  float anisotropy = 0;
  float light_x = 0;
  float light_y = 0;
  float caustic = 0;
  float caustic_sharpness = 0;
  float center_x = 0;  // caustic glass: the field's turn in radians; crystal facets: the bevel width
  float center_y = 0;  // crystal facets: the cells' jitter
  float radius_px = 0;  // frosted glass: the blur radius
  float feather = 0;
  float absorption_r = 0;
  float absorption_g = 0;
  float absorption_b = 0;
  float strength = 0;
  float rim = 0;
  float ambient = 0;
  float shadow = 0;
  uint32_t blur_width = 1;  // the coarsest blur level's size
  uint32_t blur_height = 1;
  float blur_scale = 1;  // its scale, a power of two
  float blur_lod = 0;    // the blend towards the next coarser level
};
static_assert(sizeof(HeightMaterialParams) == 144);

// One level of the transmission pyramid: the mean of each 2x2 block of the level above.
struct TransmissionReduction {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0;
  uint32_t from_packed = 0;  // 1: the source is the packed layer, unpacked to premultiplied linear light
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(TransmissionReduction) == 32);

// Whether the pyramid runs, and its level count.
bool height_material_uses_pyramid(const HeightMaterialParams& params);
uint32_t height_material_pyramid_levels(const HeightMaterialParams& params);

// Records the pyramid, the normal pass and the material pass into `encoder`. `height_field`
// holds width x height f32 values (read clamped to 0..1).
Result<GpuLayerBuffer> record_height_material(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const HeightMaterialParams& params,
                                              const BufferHandle& input, const BufferHandle& height_field);

// The twin: `in` and `out` hold width x height RGBA8, `height_field` width x height values.
void height_material_cpu(const HeightMaterialParams& params, const uint8_t* in, const float* height_field,
                         uint8_t* out);

}  // namespace qv::gpu
