// The optics glow kernels' block and their CPU twins: light extracted from a layer (a brightness
// mask, a bright pass per channel, or the highlight excess as linear RGBA), bloom levels summed
// into an accumulator, and the light composited back. Linear light throughout; alpha is never
// changed. Each twin works on rows [y0, y1) of the frame so that callers may split the rows.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/linear_rgba_field.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct GlowParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode_id = 0;        // composite: 0 diffusion, 1 halation, 2 bloom, 3 anamorphic flare, 4 core/tail
  uint32_t quality_model = 0;  // bright pass: 0 smoothstep knee, 1 highlight excess
  float threshold = 0;         // perceptual, 0..1
  float falloff = 0;           // mask exponent; the tail's share in the core/tail composite
  float intensity = 0;         // the level weight in the accumulation
  float veil_w = 0;            // field b's weight in mode 0; the tint mix in mode 4
  float tint_r = 1, tint_g = 1, tint_b = 1;
  float softness = 0;  // knee width
};
static_assert(sizeof(GlowParams) == 48);

// The kernels' entries: the bright pass, the highlight and the brightness mask (in every
// component) give a linear RGBA field, the accumulation a field (field a x veil_w + field b x
// intensity), the composites the packed layer. The composite takes the CPU walk's fields a, b
// and c from field a's first component, field b's second and field a's third.
enum class GlowPass { BrightPass, Highlight, BrightMask, Accumulate, Composite, EnhancedComposite };

// Records one pass over the frame the block sizes into the caller's encoder. An unused field
// binding takes the layer (the accumulation reads none: any buffer of the size serves); fields
// are width x height texels.
Result<BufferHandle> record_glow_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                      CommandEncoder& encoder, GlowPass pass, const GlowParams& params,
                                      const BufferHandle& layer, const BufferHandle& a = nullptr,
                                      const BufferHandle& b = nullptr);

namespace optics_glow {

float srgb_decode(float v);  // clamped to 0..1 first
float srgb_encode(float v);

// layer: packed RGBA8 words, red in the low byte, straight alpha.
void bright_mask_rows(const GlowParams& p, const uint32_t* layer, float* mask, uint32_t y0, uint32_t y1);
void bright_pass_rows(const GlowParams& p, const uint32_t* layer, float* red, float* green, float* blue, uint32_t y0,
                      uint32_t y1);
void enhanced_highlight_rows(const GlowParams& p, const uint32_t* layer, linear_rgba_field::Texel* out, uint32_t y0,
                             uint32_t y1);
// acc[i] += field[i] x weight for i in [begin, end).
void accumulate(float* acc, const float* field, float weight, uint64_t begin, uint64_t end);
void composite_rows(const GlowParams& p, const uint32_t* layer, const float* a, const float* b, const float* c,
                    uint32_t* out, uint32_t y0, uint32_t y1);
void enhanced_composite_rows(const GlowParams& p, const uint32_t* layer, const linear_rgba_field::Texel* core,
                             const linear_rgba_field::Texel* tail, uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace optics_glow
}  // namespace qv::gpu
