// The colour effects' kernels: gradient map and LUT (a table in a storage buffer, one
// invocation a pixel), colour replace (mask, two box blurs, recolour) and the surface kernel of
// the vignette, each recorded into the caller's encoder.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct GradientMapParams {
  uint32_t width = 0;
  uint32_t height = 0;
  float strength = 0;       // 0..1
  uint32_t alpha_mode = 0;  // 1 cut-out, 0 opacity
};
static_assert(sizeof(GradientMapParams) == 16);

// `lut`: 256 packed RGBA8 words.
Result<GpuLayerBuffer> dispatch_gradient_map_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                    CommandEncoder& encoder, const GradientMapParams& params,
                                                    const BufferHandle& input, std::span<const uint32_t, 256> lut);

struct LutParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t lut_size = 0;  // N
  uint32_t lut_kind = 0;  // 0 cube, 1 one-dimensional
  float strength = 0;
  float pad[3] = {};
};
static_assert(sizeof(LutParams) == 32);

// `rows`: four floats a row (red, green, blue, 0), N rows or N^3 with red fastest.
Result<GpuLayerBuffer> dispatch_lut_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                           CommandEncoder& encoder, const LutParams& params, const BufferHandle& input,
                                           std::span<const float> rows);

struct ColorReplaceParams {
  uint32_t width = 0, height = 0, seed_x = 0, seed_y = 0;
  float tolerance_sq = 0;
  uint32_t feather = 0;
  uint32_t mode = 0;  // 0 solid, 1 hue shift, 2 colorize; others leave colours
  uint32_t preserve_luminance = 0;
  uint32_t has_seed = 0;
  uint32_t pad[3] = {};
  float replace_rgb[4] = {};  // 0..1
  float replace_hsl[4] = {};  // hue in turns, saturation, lightness
  float hue_shift[4] = {};    // turns
};
static_assert(sizeof(ColorReplaceParams) == 96);

// A global selection around the seed pixel's colour, feathered by two separable box blurs when
// `feather` is not 0, then the recolouring.
Result<GpuLayerBuffer> dispatch_color_replace_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const ColorReplaceParams& params,
                                                     const BufferHandle& input);

// The surface effects' shared kernel (kernel 1: vignette; any other id copies).
struct SurfaceHoldoutsParams {
  using Vec4 = float[4];
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode = 0;  // 1 rectangle, 0 ellipse
  Vec4 a = {};        // amount, inner, rx, ry
  Vec4 b = {};        // cx, cy
  Vec4 c = {};        // colour, 0..255
  Vec4 d = {};
};
static_assert(sizeof(SurfaceHoldoutsParams) == 80);

Result<GpuLayerBuffer> dispatch_surface_holdouts_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const SurfaceHoldoutsParams& params,
                                                        const BufferHandle& input);

}  // namespace qv::gpu
