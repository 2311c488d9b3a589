// The dither's kernels: the threshold screen, the grey working copy and the modulated diffuse
// march along sheared lines, each with its parameter block and one dispatch over a layer buffer.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// As the shader declares it: 41 four-byte fields.
struct DitherParams {
  uint32_t width = 0, height = 0, matrix_size = 0, count = 0;
  uint32_t quant_mode = 0, distance_mode = 0, random = 0, seed_lo = 0;
  uint32_t seed_hi = 0, cell = 1, identity_gamma = 1, cycle_offset = 0;
  float gamma = 1, spacing = 255, strength = 1, luminance_threshold = 0;
  uint32_t procedural = 0, field_pattern_id = 0;
  float field_cos = 1, field_sin = 0, field_inv_scale = 1, field_coord_scale = 1, field_cx = 0, field_cy = 0;
  float field_intensity = 0, field_phase = 0;
  uint32_t field_warp_source = 0;
  float field_warp_amount = 0;
  uint32_t field_blend_mode = 0, field_secondary_pattern_id = 0;
  float field_secondary_inv_scale = 1, field_secondary_cos = 1, field_secondary_sin = 0;
  float field_secondary_intensity = 0, field_secondary_phase = 0;
  float bg_r = 0, bg_g = 0, bg_b = 0;
  uint32_t palette_band = 0;
  float pad2 = 0, pad3 = 0;
};
static_assert(sizeof(DitherParams) == 164);

// `matrix` may be empty (one placeholder float is bound); `pal_adj` and `pal_orig` hold four
// floats an entry. Records one pass into `encoder`, or without one in its own encoder, submitted.
Result<GpuLayerBuffer> dispatch_dither_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                              const DitherParams& params, const BufferHandle& input,
                                              std::span<const float> matrix, std::span<const float> pal_adj,
                                              std::span<const float> pal_orig, CommandEncoder* encoder = nullptr);

// Upload, dispatch and read back on the shared device; any failure is an error text.
Result<std::vector<uint8_t>> run_dither_kernel(const DitherParams& params, std::span<const uint8_t> pixels,
                                               std::span<const float> matrix, std::span<const float> pal_adj,
                                               std::span<const float> pal_orig);

struct DitherGreyParams {
  uint32_t width = 0, height = 0;
};

// r = g = b = the rounded Rec. 709 luma, alpha kept; recorded into `encoder`.
Result<GpuLayerBuffer> dispatch_dither_grey_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const BufferHandle& input, uint32_t width,
                                                   uint32_t height);

struct ModulatedDiffuseParams {
  uint32_t width = 0, height = 0, major_x = 1, forward = 1, serpentine = 1, n_lines = 0, ladder_count = 0;
  uint32_t gamma_identity = 1;
  float contrast = 1.5f, attenuation = 1, wave_amplitude = 0, wave_cycles = 0, gamma = 1, tap0 = 1, tap1 = 0;
  float smoothing = 0;
  uint32_t contrast_aware = 0;
  float gate = 0, bg_r = 0, bg_g = 0, bg_b = 0;
  uint32_t rgb_levels = 1;
};
static_assert(sizeof(ModulatedDiffuseParams) == 88);

// One invocation per line, recorded into `encoder`. `ladder` holds four floats an entry (position,
// r, g, b); `minor_offsets` one entry per major step (width entries when the lines run along x,
// else height), the minor coordinate of line l at that step being l + the offset.
Result<GpuLayerBuffer> dispatch_modulated_diffuse_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                         CommandEncoder& encoder, const ModulatedDiffuseParams& params,
                                                         std::span<const float> ladder,
                                                         std::span<const int32_t> minor_offsets,
                                                         const BufferHandle& input);

}  // namespace qv::gpu
