// A 3D scene of one image plane: one compute pass casts each pixel's ray at the plane and shows
// the layer below on it as a lit card over the scene's background.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// The "image_plane" kernel's block; colours are sRGB-encoded with their alpha.
struct ImagePlaneParams {
  uint32_t width = 0, height = 0;
  uint32_t tonemap = 0;          // 1: the ACES fit
  uint32_t background_mode = 0;  // 0 transparent, 1 solid, 2 the layer below
  float view[4];                 // aspect, tan(fov / 2), 0, 0
  float camera_pos[4];
  float camera_right[4];
  float camera_up[4];
  float camera_forward[4];
  float plane_center[4];
  float plane_u[4];  // the plane's full width
  float plane_v[4];  // its full height
  float plane_normal[4];
  float light_dir[4];
  float light_color[4];
  float ambient_color[4];
  float background_color[4];
  float material_tint[4];
  float material[4];  // displacement, normal strength, opacity, specular
  float lighting[4];  // ambient intensity, light intensity, roughness, 0
  float field[4];     // on, channel (0 luma, 1 red, 2 green, 3 blue, 4 alpha), invert, strength
};
static_assert(sizeof(ImagePlaneParams) == 288);

// Records the pass over `below` (the plane's picture, of the block's size) with `field` the
// picture of a linked image field (often `below` itself), and gives the layer's pixels.
Result<GpuLayerBuffer> record_image_plane(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                          CommandEncoder& encoder, const ImagePlaneParams& params,
                                          const BufferHandle& below, const BufferHandle& field);

}  // namespace qv::gpu
