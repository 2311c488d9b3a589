/*
 * Renders reaction fusion on the GPU from a settings record. reaction_fusion_gpu_params resolves
 * words, units and ranges into a parameter block and a palette, and record_fusion_passes turns
 * these into GPU passes on a given encoder. The resident entry records into its caller's encoder,
 * while the CPU entry wraps the same recording in a round trip that starts and ends with bytes.
 * There is no CPU fallback: without a device the CPU entry returns an error.
 */
#include "effects/organic/reaction_fusion_render.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/organic/reaction_simulation.hpp"
#include "effects/render_cancel.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/organic/reaction_fusion_kernel.hpp"

namespace qv::effects {

namespace {

constexpr float kFusionRadians = 3.14159265f / 180.0f;

// Shared by both entries, so they cannot differ in how the passes are recorded. A registry without
// the kernel gives an error before anything reaches the encoder.
Result<gpu::GpuLayerBuffer> record_fusion_passes(const FusionGpuSetup& setup, const gpu::GpuContext& ctx,
                                                 const gpu::GpuPipelineRegistry& registry,
                                                 gpu::CommandEncoder& encoder, const gpu::BufferHandle& input) {
  const auto* pipelines = registry.find("reaction_fusion");
  if (!pipelines) return Err{std::string("the pipeline registry has no reaction_fusion kernel")};
  return gpu::dispatch_reaction_fusion_kernel(*pipelines, ctx, encoder, setup.params, input, setup.palette);
}

}  // namespace

// Several style names share one kernel pattern: "marble" and "stone" both give 6. The match is
// exact and case-sensitive, so "Marble" falls through to 1.
std::uint32_t reaction_fusion_pattern_id(std::string_view style) {
  struct Style {
    std::string_view name;
    std::uint32_t id;
  };
  constexpr Style styles[] = {{"cells", 0},        {"spots", 0},       {"solitons", 0},
                              {"coral", 2},        {"nerve", 3},       {"spiral", 3},
                              {"target", 3},       {"pulses", 3},      {"mitosis", 3},
                              {"fibrillation", 3}, {"chaos", 4},       {"plasma", 4},
                              {"bloom", 5},        {"stone", 6},       {"marble", 6},
                              {"veined_stone", 6}, {"rings", 7},       {"wood", 7},
                              {"woodgrain", 7},    {"magma", 8},       {"lava", 8},
                              {"molten", 8},       {"pool", 9},        {"caustic", 9},
                              {"caustics", 9},     {"topo", 10},       {"topographic", 10},
                              {"topographic_relief", 10}, {"contours", 10}};
  for (const auto& s : styles)
    if (s.name == style) return s.id;
  return 1;  // veils, stripes, labyrinth and any other name
}

FusionGpuSetup reaction_fusion_gpu_params(const ReactionFusionParameters& p, std::uint32_t width,
                                          std::uint32_t height) {
  FusionGpuSetup setup;
  gpu::FusionPatternParams& g = setup.params;
  g.width = width;
  g.height = height;
  g.pattern = reaction_fusion_pattern_id(p.style);
  // The mode "tint" hands the choice to outputMap; any other mode is itself looked up as the map
  // name and outputMap is then ignored.
  g.output_mode = reaction_output_map_id(p.outputMode == "tint" ? p.outputMap : p.outputMode);
  g.seed = p.seed;
  g.invert_output = p.invertOutput ? 1 : 0;
  g.invert_colormap = p.invertColormap ? 1 : 0;
  float scale = p.scale;
  // A percentage is of the shorter side: 10 on 1920 x 1080 gives 108 pixels. The clamp follows the
  // conversion, so its limits are in pixels: 10 percent of a 50-pixel side is 5 and becomes 8.
  if (p.scaleUnit == "percent" || p.scaleUnit == "%") scale = scale / 100.0f * float(std::min(width, height));
  g.scale = std::clamp(scale, 8.0f, 4096.0f);
  g.sharpness = std::clamp(p.sharpness, 0.2f, 4.0f);
  g.warp = std::clamp(p.flow, 0.0f, 1.0f);
  g.inhibition = std::clamp(p.reaction, 0.0f, 1.0f);
  g.source_influence = std::clamp(p.sourceInfluence, 0.0f, 1.0f);
  g.composite_opacity = std::clamp(p.compositeOpacity, 0.0f, 1.0f);
  g.contrast = std::clamp(p.outputContrast, 0.0f, 4.0f);
  g.gamma = std::clamp(p.outputGamma, 0.05f, 10.0f);
  const auto composite = parse_reaction_composite_color(p.compositeColor);
  g.composite_r = composite[0], g.composite_g = composite[1], g.composite_b = composite[2];
  // Subtracting the floor keeps the fraction and also handles negatives: 2.25 gives 0.25 and -0.25
  // gives 0.75.
  g.phase = p.phase - std::floor(p.phase);
  g.detail = std::clamp(p.detail, 1.0f, 8.0f);
  g.roughness = std::clamp(p.roughness, 1.5f, 3.0f);
  g.falloff = std::clamp(p.falloff, 0.2f, 0.8f);
  g.warp_scale = std::clamp(p.warpScale, 0.0f, 4.0f);
  // The type is spelled out because the unsigned member and the int literals would not deduce to
  // one type.
  g.warp_iterations = std::clamp<std::uint32_t>(p.warpIterations, 1, 4);
  g.ridge_sharpness = std::clamp(p.ridgeSharpness, 0.5f, 6.0f);
  g.field_blend = std::clamp(p.fieldBlend, 0.0f, 1.0f);
  g.anisotropy = std::clamp(p.anisotropy, 0.0f, 1.0f);
  g.aniso_angle = p.anisoAngle * kFusionRadians;
  g.light_angle = p.lightAngle * kFusionRadians;
  // Clamped in degrees before conversion, so 120 is held at 90 and becomes about 1.571 radians.
  // The light's direction and the anisotropy angle are converted without a clamp.
  g.light_elevation = std::clamp(p.lightElevation, 0.0f, 90.0f) * kFusionRadians;
  g.light_strength = std::clamp(p.lightStrength, 0.0f, 2.0f);
  const auto duo = parse_reaction_composite_color(p.duotoneColor);
  g.duo_r = duo[0], g.duo_g = duo[1], g.duo_b = duo[2];
  setup.palette = build_reaction_colormap_lut(p.colormap, p.stops);
  return setup;
}

Result<std::optional<gpu::GpuLayerBuffer>> record_reaction_fusion_kernel(const ReactionFusionParameters& parameters,
                                                                         const ResidentKernelCall& call) {
  // An image with a zero side gets its own input buffer back and nothing is recorded. The optional
  // holds a buffer on this path and on the successful one below; failures travel as errors, not as
  // an empty optional.
  if (call.width == 0 || call.height == 0)
    return std::optional<gpu::GpuLayerBuffer>(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const FusionGpuSetup setup = reaction_fusion_gpu_params(parameters, call.width, call.height);
  auto out = record_fusion_passes(setup, call.ctx, call.registry, call.encoder, call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
}

Result<Bytes> run_reaction_fusion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const ReactionFusionParameters& parameters) {
  // Tested before the size check, so a zero side gives empty bytes whatever pixels were passed.
  if (width == 0 || height == 0) return Bytes{};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Fusion input size mismatch: expected " + std::to_string(expected) + " bytes (" + std::to_string(width) +
               "x" + std::to_string(height) + " RGBA), got " + std::to_string(pixels.size())};
  // A cancelled render answers so: its input handed back would pass for the effect's result.
  if (auto c = check_render_cancelled("reaction_fusion cancelled"); !c.ok()) return Err{c.error()};
  const FusionGpuSetup setup = reaction_fusion_gpu_params(parameters, width, height);
  // The callback captures setup by reference, so setup must outlive the round trip, which it does
  // as a local of this function.
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.reaction_fusion", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
          const gpu::BufferHandle& input) { return record_fusion_passes(setup, ctx, registry, encoder, input); });
  if (!out.ok()) {
    // The error text alone does not tell a missing device from a failed pass, so the shared device
    // and registry are asked again to choose the prefix.
    const bool device = gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok();
    return Err{(device ? "Flow: " : "Flow requires a GPU adapter: ") + out.error()};
  }
  return Bytes(std::move(*out));
}

}  // namespace qv::effects
