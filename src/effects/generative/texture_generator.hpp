// The texture generator ("generative" in every mode but "procedural"): one of seven patterns of
// the render size, generated on the GPU from the record alone; the layer's pixels are not read.
#pragma once

#include <cstdint>
#include <variant>

#include "effects/effect_entry.hpp"
#include "effects/generative/texture.hpp"
#include "effects/gradient_lut.hpp"
#include "gpu/generative/texture_kernels.hpp"

namespace qv::effects {

// The record as the dispatchers read it: a text under `patternType` becomes `effectType`.
Result<TextureParameters, json::JsonError> generative_texture_parameters_from_value(const json::Value& parameters);

// Lengths in "px" follow the preview's render scale.
void scale_texture_parameter_lengths(TextureParameters& parameters, float render_scale);

struct ResolvedTextureGradient {
  std::uint32_t shape = 0;                               // 0 linear, 1 radial, 2 conic, 3 reflected, 4 diamond
  float start_x = 0, start_y = 0, end_x = 0, end_y = 0;  // 0..1 of the image, unclamped
  GradientLut lut{};
};
ResolvedTextureGradient resolve_texture_gradient(const TextureParameters& parameters);

using TexParams = std::variant<gpu::PerlinTexParams, gpu::PlasmaTexParams, gpu::WorleyTexParams, gpu::VoronoiTexParams,
                               gpu::CheckerTexParams, gpu::WhiteNoiseTexParams, gpu::GradientTexParams>;

// A pattern's kernel block at the render size, with the gradient's table.
struct TextureKernelSetup {
  TexParams params;
  GradientLut lut{};
};

// "Unknown texture sub-type: <effectType>" for any other kind.
Result<TextureKernelSetup> resolve_texture_parameters(const TextureParameters& parameters, std::uint32_t width,
                                                      std::uint32_t height);

// The CPU dispatcher's entry: the pattern read back; the resident one records its kernel.
Result<CpuEffectOutput> run_texture_generator_effect(const CpuEffectCall& call, const TextureParameters& parameters);
Result<gpu::GpuLayerBuffer> record_texture_generator_kernel(const TextureParameters& parameters,
                                                            const ResidentKernelCall& call);

}  // namespace qv::effects
