// The screens chain: the look of a display device as up to fifteen passes of one kernel over
// two float scratch images and a bloom image, routed by the block's stage flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/print_kernels.hpp"

namespace qv::gpu {

inline constexpr uint32_t kScreensGeometry = 1, kScreensNtsc = 2, kScreensVhs = 4, kScreensChromaBleed = 8,
                          kScreensConvergence = 16, kScreensPanelMask = 32, kScreensBloom = 64, kScreensPost = 128;

struct ScreensParams {
  uint32_t width = 0, height = 0;
  uint32_t device = 0;  // 0 CRT, 1 NTSC, 2 VHS, 3 LED/LCD, 4 scanlines
  uint32_t stage_flags = 0;
  float curvature = 0, corner_radius = 0, overscan = 0, center_x = 0.5f, center_y = 0.5f, vignette = 0;
  float convergence_px = 0, scanline_intensity = 0, beam_width = 0.5f, scanline_period = 2, mask_pitch_px = 1;
  float mask_strength = 0;
  uint32_t mask_type = 0;
  float bloom = 0, bloom_radius_px = 0, glare = 0, ntsc_period = 2, composite_bleed = 0, dot_crawl = 0;
  float chroma_crosstalk = 0, ringing = 0, ghosting = 0, ghost_delay_px = 0, signal_noise = 0, tracking_error = 0;
  float wobble = 0, head_switching = 0, head_switch_height_px = 1, tape_noise = 0, dropouts = 0, tape_phase = 0;
  float dropout_phase = 0, chroma_delay_px = 0, generation_loss = 0;
  uint32_t panel_type = 0;
  float pixel_pitch_px = 2;
  uint32_t emitter_shape = 0;
  float cell_gap = 0, backlight_bleed = 0, response_ghosting = 0, persistence = 0, intensity = 1;
  uint32_t seed = 0, scanline_direction = 0;
  float geometry_scale = 1;
  uint32_t pad2 = 0, pad3 = 0, pad4 = 0;
  float mask_moire_depth = 0, mask_moire_pitch_px = 1, mask_moire_angle_rad = 0, chroma_moire_strength = 0;
  float chroma_moire_size_px = 1, chroma_moire_angle_rad = 0, chroma_moire_highlights = 0, chroma_moire_saturation = 0;
  float bloom_threshold = 0, bloom_soft_knee = 0, bloom_saturation = 1, pad5 = 0;
  Vec4 bloom_tint{1, 1, 1, 1};
};
static_assert(sizeof(ScreensParams) == 272);

// The entries the flags route through, in order; the host tracks which scratch image holds
// the picture and copies only where the next stage reads the other one.
std::vector<std::string> screens_pass_order(uint32_t stage_flags);

// Records the chain into `encoder` over a resident source; the scratch images belong to this
// call, so two screens effects recorded into one encoder do not share them.
Result<GpuLayerBuffer> encode_screens_effect(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                             CommandEncoder& encoder, const ScreensParams& params,
                                             const BufferHandle& input);

}  // namespace qv::gpu
