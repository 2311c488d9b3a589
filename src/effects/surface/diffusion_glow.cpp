/*
 * Builds one plan of sigmas, factors and weights from the optics parameters and carries it out
 * either on the CPU or on the device. Both paths extract a highlight field, blur it twice from the
 * same source, once narrow and once wide, and composite the two blurs with the original layer.
 * They share the plan and the kernel's parameter block, so a change to either reaches both
 * renderings. The order of the passes is fixed, as each blur needs the finished highlight field
 * and the composite needs both blurs.
 */
#include "effects/surface/diffusion_glow.hpp"

#include <algorithm>
#include <cmath>

#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "effects/surface/optics_resident.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::effects {

namespace {

// Used for the highlight and composite passes of both paths. The falloff turns a core to tail
// ratio of 1 to d into the tail's share: d = 1 gives 0.5 and d = 0.35 gives about 0.26. A plan's d
// lies in 0.35..1, which puts the softness at 0.136..0.24, inside its clamp.
gpu::GlowParams diffusion_glow_params(const DiffusionGlowPlan& plan, std::uint32_t width, std::uint32_t height) {
  const float d = plan.tail_weight;
  return gpu::GlowParams{.width = width,
                         .height = height,
                         .mode_id = 4,
                         .quality_model = 1,
                         .threshold = plan.threshold,
                         .falloff = d / (d + 1),
                         .intensity = plan.intensity,
                         .veil_w = 0,
                         .softness = std::clamp(0.16f * d + 0.08f, 0.02f, 0.3f)};
}

// NaN is replaced first because clamp would pass it through. It becomes 0, which yields no plan
// and leaves the layer unchanged.
std::optional<DiffusionGlowPlan> diffusion_glow_effect_plan(const OpticsParameters& parameters, std::uint32_t width,
                                                            std::uint32_t height) {
  const float intensity = std::isnan(parameters.intensity) ? 0.0f : std::clamp(parameters.intensity, 0.0f, 1.0f);
  return resolve_diffusion_glow_plan(parameters, width, height, intensity);
}

}  // namespace

std::optional<DiffusionGlowPlan> resolve_diffusion_glow_plan(const OpticsParameters& p, std::uint32_t width,
                                                             std::uint32_t height, float intensity) {
  // Written as a negated comparison so that a NaN intensity from a direct caller is refused as
  // well.
  if (!(intensity > 0)) return std::nullopt;
  DiffusionGlowPlan plan;
  plan.intensity = intensity;
  plan.threshold = std::isnan(p.threshold) ? 0.0f : std::clamp(p.threshold, 0.0f, 1.0f);
  // The radius is taken as three sigmas, with a floor of half a pixel. A radius of 30 pixels gives
  // a core sigma of 10 and a tail sigma of 30; a radius of 0 gives 0.5 and 1.5. The factors below
  // follow from these sigmas, so they come after.
  plan.core_sigma = std::max(optics::radius_pixels(p.radius, p.radiusUnit, width, height) / 3.0f, 0.5f);
  plan.tail_sigma = 3 * plan.core_sigma;
  plan.core_factor = optics::downsample_factor(plan.core_sigma);
  plan.tail_factor = optics::downsample_factor(plan.tail_sigma);
  // Softness 0 gives 0.35, 0.5 gives 0.675 and 1 gives 1, so the tail never drops out altogether.
  plan.tail_weight = 0.35f + 0.65f * (std::isnan(p.softness) ? 0.0f : std::clamp(p.softness, 0.0f, 1.0f));
  return plan;
}

std::vector<std::uint32_t> render_diffusion_glow(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                                 std::uint32_t height, const DiffusionGlowPlan& plan) {
  const gpu::GlowParams params = diffusion_glow_params(plan, width, height);
  optics::RgbaField highlight(size_t(width) * height);
  // Each band writes its own rows of the highlight field. The blurs read across rows, so the whole
  // field has to be filled before they start.
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::enhanced_highlight_rows(params, layer.data(), highlight.data(), y0, y1);
  });
  const auto core =
      optics::blur_rgba_field(highlight, width, height, plan.core_factor, plan.core_sigma, plan.core_sigma);
  const auto tail =
      optics::blur_rgba_field(highlight, width, height, plan.tail_factor, plan.tail_sigma, plan.tail_sigma);
  std::vector<std::uint32_t> out(layer.size());
  // The composite reads the untouched layer and writes to a separate buffer, so bands do not see
  // each other's results.
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::enhanced_composite_rows(params, layer.data(), core.data(), tail.data(), out.data(), y0, y1);
  });
  return out;
}

// The call's plan is only tested for presence; the glow's own plan comes from the parameters. The
// frame is checked before the shortcut, so a malformed frame is an error even when the glow has no
// strength.
Result<CpuEffectOutput> run_diffusion_glow_effect(const CpuEffectCall& call, const OpticsParameters& parameters) {
  if (!call.plan) return Err{std::string("Diffusion Glow execution plan missing")};
  if (auto s = optics::check_frame(call, "Diffusion glow"); !s.ok()) return Err{s.error()};
  const auto plan = diffusion_glow_effect_plan(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !plan) return CpuEffectOutput{call.pixels, call.width, call.height};
  return CpuEffectOutput{
      optics::layer_bytes(render_diffusion_glow(optics::layer_words(call.pixels), call.width, call.height, *plan)),
      call.width, call.height};
}

Result<ResidentKernelOutput> record_diffusion_glow_kernel(const OpticsParameters& parameters,
                                                          const ResidentKernelCall& call) {
  if (!call.plan) return Err{std::string("Diffusion Glow execution plan missing")};
  const optics::ResidentChain chain(call);
  const auto plan = diffusion_glow_effect_plan(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !plan) return ResidentKernelOutput(chain.unchanged());
  // Asked after the unchanged case, which needs no fields, and before the first glow pass is
  // recorded, so a declined frame leaves no half-finished glow behind.
  if (!chain.fields_bind()) return ResidentKernelOutput{};
  const std::uint32_t width = call.width, height = call.height;
  const gpu::GlowParams params = diffusion_glow_params(*plan, width, height);
  auto highlight = chain.glow(gpu::GlowPass::Highlight, params);
  if (!highlight.ok()) return Err{highlight.error()};
  auto core = chain.rgba_blur(*highlight, width, height, plan->core_factor, plan->core_sigma, plan->core_sigma);
  if (!core.ok()) return Err{core.error()};
  // Starts again from the highlight and not from the core, as on the CPU; blurring the core
  // further would widen the tail beyond its sigma.
  auto tail = chain.rgba_blur(*highlight, width, height, plan->tail_factor, plan->tail_sigma, plan->tail_sigma);
  if (!tail.ok()) return Err{tail.error()};
  auto out = chain.glow(gpu::GlowPass::EnhancedComposite, params, *core, *tail);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(chain.layer(*out));
}

}  // namespace qv::effects
