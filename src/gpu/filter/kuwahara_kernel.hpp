// The anisotropic Kuwahara kernels: the structure-tensor pass (luminance Sobel products, then
// each field through the scalar blur) and the sector filter steered by the tensor, with the
// sector filter's CPU twin.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct KuwaharaTensorParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(KuwaharaTensorParams) == 16);

// Resolved values; the kernel always uses eight sectors.
struct AnisotropicParams {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t radius_i = 2;  // the sweep: ceil(kernel_radius)
  uint32_t sector_count = 8;
  float kernel_radius = 2;
  float sharpness = 8;
  float eccentricity = 1;
  float oil_strength = 0;
  float stroke_scale = 6;
  float bristle_contrast = 0.6f;
  float impasto_depth = 0.3f;
  float specular_intensity = 0.22f;
  float ambient_light = 0.9f;
  float _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(AnisotropicParams) == 64);

struct KuwaharaTensorFields {
  BufferHandle gxx, gxy, gyy;
};

// Records the Sobel pass and the three separable blurs (sigma in pixels) into `encoder`.
Result<KuwaharaTensorFields> encode_kuwahara_structure_tensor(const GpuPipelineRegistry& registry,
                                                              const GpuContext& ctx, CommandEncoder& encoder,
                                                              const BufferHandle& input, uint32_t width,
                                                              uint32_t height, float sigma);

Result<GpuLayerBuffer> dispatch_kuwahara_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                CommandEncoder& encoder, const AnisotropicParams& params,
                                                const KuwaharaTensorFields& fields, const BufferHandle& input);

// The ellipse's major axis (radians, along the edge) and the anisotropy 0..1 of a tensor.
struct KuwaharaOrientation {
  float theta = 0;
  float anisotropy = 0;
};
KuwaharaOrientation kuwahara_orientation(float gxx, float gxy, float gyy);

// CPU twin of the sector filter: rows [y0, y1) of `in` into `out` (packed words).
void kuwahara_cpu_rows(const AnisotropicParams& params, const float* gxx, const float* gxy, const float* gyy,
                       const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
