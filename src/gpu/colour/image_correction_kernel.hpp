// The image correction kernel: every adjustment of the effect in one pass, one invocation a
// pixel, with its 480-byte parameter block and, beside it, which stages run and their tables.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// std140: four words, then 29 vec4 (lanes not named are 0).
struct ImageCorrectionParams {
  using Vec4 = float[4];
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels_channel = 0;  // 0 all of R, G, B; 1 R; 2 G; 3 B
  uint32_t channel_mono = 0;
  Vec4 exposure = {};    // multiplier, offset
  Vec4 levels = {};      // in black, in white (at least black + 1), inverse gamma
  Vec4 levels_out = {};  // out black, out white
  Vec4 brightness = {};  // contrast slope, brightness offset
  Vec4 shadows = {};     // shadow amount, highlight amount (-1..1)
  Vec4 mixer_r = {};     // weights r, g, b and a constant in levels
  Vec4 mixer_g = {};
  Vec4 mixer_b = {};
  Vec4 mixer_mono = {};
  Vec4 hsl = {};         // hue shift in degrees, saturation factor, lightness amount
  Vec4 cb_shadows = {};  // shifts in levels of r, g, b
  Vec4 cb_midtones = {};
  Vec4 cb_highlights = {};
  Vec4 color_balance = {};          // preserve luminosity flag
  Vec4 vibrance = {};               // vibrance, saturation factor
  Vec4 photo_filter = {};           // tint r, g, b (0..255), strength
  Vec4 photo_filter_extra = {};     // preserve luminosity flag
  Vec4 black_white_weights_a = {};  // reds, yellows, greens, cyans in percent
  Vec4 black_white_weights_b = {};  // blues, magentas, active flag
  Vec4 black_white_tint = {};       // tint r, g, b (0..255), strength
  Vec4 selective[9] = {};           // reds … magentas, whites, neutrals, blacks: c, m, y, k / 100
};
static_assert(sizeof(ImageCorrectionParams) == 480);

// Bits of `ImageCorrectionStages::active`, in the pipeline's order. The tone bit stands for
// exposure, levels and brightness/contrast, composed into one table a channel. There is no
// curves stage: an effect with curves runs on the CPU.
enum ImageCorrectionStage : uint32_t {
  kStageTone = 1u << 0,
  kStageShadows = 1u << 1,
  kStageMixer = 1u << 2,
  kStageBlackWhite = 1u << 3,
  kStageHsl = 1u << 4,
  kStageColorBalance = 1u << 5,
  kStageSelective = 1u << 6,
  kStageVibrance = 1u << 7,
  kStagePhotoFilter = 1u << 8,
};

// std430 at binding 3: the stages that change the picture (the others are skipped, as on the
// CPU) and the CPU's tone tables composed (entry v holds red's, green's and blue's bytes for the
// value v, red in the low byte).
struct ImageCorrectionStages {
  uint32_t active = 0;
  uint32_t tone[256] = {};
};
static_assert(sizeof(ImageCorrectionStages) == 1028);

// Records the pass into the caller's encoder, on a pipeline holding the code of the active
// stages only; the output is a new layer of the input's size.
Result<GpuLayerBuffer> dispatch_image_correction_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const ImageCorrectionParams& params,
                                                        const ImageCorrectionStages& stages, const BufferHandle& input);

}  // namespace qv::gpu
