// The pixel stretch kernel and its CPU twin: every pixel a warp quad (a Coons patch of four cubic
// edges, optionally twisted about its spine) covers takes the colour found on the quad's base edge
// where its own patch coordinate u lies. Both sides invert the patch by the same Newton steps in
// single precision, so they agree within a step.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PixelStretchParams {
  uint32_t width = 0;
  uint32_t height = 0;
  // Corners in pixels: c00 to c10 is the base edge, c01 to c11 the far edge.
  float c00x = 0, c00y = 0, c10x = 0, c10y = 0, c01x = 0, c01y = 0, c11x = 0, c11y = 0;
  // The two inner handles of each edge's cubic: base, far, left (c00 to c01), right (c10 to c11).
  float v0h0x = 0, v0h0y = 0, v0h1x = 0, v0h1y = 0;
  float v1h0x = 0, v1h0y = 0, v1h1x = 0, v1h1y = 0;
  float u0h0x = 0, u0h0y = 0, u0h1x = 0, u0h1y = 0;
  float u1h0x = 0, u1h0y = 0, u1h1x = 0, u1h1y = 0;
  float base_nx = 0, base_ny = 0;  // unit, into the patch
  float sample_offset_px = 0;
  float extent = 1;
  float feather_px = 0;
  float band_px = 0;
  uint32_t band_taps = 1;
  uint32_t bilinear = 0;
  uint32_t self_overlap = 0;  // folded or twisted: the robust inversion
  uint32_t twist_count = 0;
  uint32_t twist_smooth = 0;
  float start_feather_px = 0;
  float end_feather_px = 0;
  uint32_t _pad2 = 0;
  float twist_v[8] = {};  // stop positions, ascending
  float twist_a[8] = {};  // stop angles in radians
};
static_assert(sizeof(PixelStretchParams) == 224);

struct StretchPoint {
  float x = 0, y = 0;
};

// The patch S(u, v) of a block (untwisted) and its two partial derivatives: the formulas the
// kernel uses.
StretchPoint stretch_patch_point(const PixelStretchParams& params, float u, float v);
StretchPoint coons_patch_du(const PixelStretchParams& params, float u, float v);
StretchPoint coons_patch_dv(const PixelStretchParams& params, float u, float v);

// Records one pass into `encoder`; the output has the input's size.
Result<GpuLayerBuffer> dispatch_pixel_stretch_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const PixelStretchParams& params,
                                                     const BufferHandle& input);

// `in` and `out` hold width x height RGBA8.
void pixel_stretch_cpu(const PixelStretchParams& params, const uint8_t* in, uint8_t* out);

}  // namespace qv::gpu
