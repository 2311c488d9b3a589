/*
 * Draws two effects, halation and an anamorphic flare, from one shared idea: a mask of the layer's
 * bright parts is blurred at two different spreads and composited back in a tint. Halation pairs a
 * wide red blur with a narrower green and blue one; the flare pairs a long thin streak with a
 * shorter, thicker body. Each effect has a resolver that turns parameters into a plan, or into
 * nothing when there is no intensity. The CPU renderer and the device recorder both work from that
 * plan, so their passes, factors and floors have to be kept in step.
 */
#include "effects/surface/halation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "effects/surface/optics_resident.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::effects {

namespace {

// NaN is caught first, since std::clamp would return it unchanged.
float clamped_threshold(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
// Exponents below 1 and NaN become 1; there is no upper bound.
float mask_exponent(float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); }

// Both numbers scale a user setting: the first multiplies the squeeze, the second the coating.
struct LensPreset {
  float squeeze_factor, tint_weight;
};
// "auto" shares the strongest preset, while an unknown or empty name falls through to the last
// line, with a plain squeeze and a medium tint weight.
LensPreset lens_preset(std::string_view profile) {
  if (profile == "anamorphic_blue" || profile == "auto") return {2.35f, 0.95f};
  if (profile == "spherical_clean") return {1.0f, 0.3f};
  if (profile == "dirty_zoom") return {1.18f, 0.5f};
  return {1.0f, 0.58f};
}

// Halation passes mode 1 and the flare mode 3. One block serves both the mask pass and the
// composite pass, so they see the same threshold, falloff and tint.
gpu::GlowParams mask_params(std::uint32_t width, std::uint32_t height, std::uint32_t mode, float intensity,
                            float threshold, float falloff, const std::array<float, 3>& tint) {
  return gpu::GlowParams{.width = width,
                         .height = height,
                         .mode_id = mode,
                         .quality_model = 0,
                         .threshold = threshold,
                         .falloff = falloff,
                         .intensity = intensity,
                         .veil_w = 0,
                         .tint_r = tint[0],
                         .tint_g = tint[1],
                         .tint_b = tint[2],
                         .softness = 0};
}

// The mask has one element per packed pixel, so the layer must hold width times height words for
// the row ranges to fit.
optics::Field bright_mask(const gpu::GlowParams& params, const std::vector<std::uint32_t>& layer) {
  optics::Field mask(layer.size());
  for_row_bands(params.height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::bright_mask_rows(params, layer.data(), mask.data(), y0, y1);
  });
  return mask;
}

// `a` and `b` are the two blurred fields and `c` is the mask before any blur. The kernel writes
// into a separate buffer, so the layer stays intact as its input.
std::vector<std::uint32_t> composite(const gpu::GlowParams& params, const std::vector<std::uint32_t>& layer,
                                     const optics::Field& a, const optics::Field& b, const optics::Field& c) {
  std::vector<std::uint32_t> out(layer.size());
  for_row_bands(params.height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::composite_rows(params, layer.data(), a.data(), b.data(), c.data(), out.data(), y0, y1);
  });
  return out;
}

// A horizontal streak is reduced along its length only, so its thin spread keeps full resolution.
optics::Field blur_flare_streak_field(const optics::Field& mask, std::uint32_t width, std::uint32_t height,
                                      const AnamorphicFlarePlan& plan, float along, float across) {
  const std::uint32_t f = std::max(plan.factor, 1u);
  // The factor for the across axis is 1 here. Reducing it too would hurt: an across sigma of 1
  // pixel at factor 4 would be 0.25 cells, and the 0.5 floor used below would turn that into 2
  // pixels. This path takes no angle, so it relies on `horizontal` being right.
  if (plan.horizontal) return optics::scaled_blur(mask, width, height, along, f, across, 1);
  // A slanted streak has no axis of the grid to itself, so both edges are reduced, rounding up to
  // keep a partial last block.
  const std::uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  optics::Field work =
      f > 1 ? optics::resize_field(mask, {width, height, rw, rh, f, f}, gpu::FieldResize::Downsample) : mask;
  // The sigmas are in full-size pixels and are divided by the factor to match the reduced field.
  // The floor can widen a thin streak: 1.3 pixels across at factor 4 would be 0.325 cells and is
  // raised to 0.5, which is 2 pixels at full size.
  work = optics::directional_blur(work, rw, rh, plan.angle, std::max(along / float(f), 0.5f));
  work = optics::directional_blur(work, rw, rh, plan.angle + std::numbers::pi_v<float> / 2,
                                  std::max(across / float(f), 0.5f));
  // Without a reduction the field already has the layer's size.
  if (f == 1) return work;
  return optics::resize_field(work, {rw, rh, width, height, 1, 1}, gpu::FieldResize::Upsample);
}

}  // namespace

std::optional<HalationPlan> resolve_halation_plan(const OpticsParameters& p, std::uint32_t width, std::uint32_t height,
                                                  float intensity) {
  // Written as a negated comparison so that NaN also yields no plan. The callers here clamp the
  // intensity to 0..1 first; this function sets no upper limit itself.
  if (!(intensity > 0)) return std::nullopt;
  HalationPlan plan;
  plan.intensity = intensity;
  plan.threshold = clamped_threshold(p.threshold);
  plan.falloff = mask_exponent(p.falloff);
  // The radius counts as three sigmas. A radius of 30 pixels gives 10 for red and 2.5 for green
  // and blue; at 1.5 pixels or less both sit on the 0.5 floor and are equal.
  plan.red_sigma = std::max(optics::radius_pixels(p.radius, p.radiusUnit, width, height) / 3.0f, 0.5f);
  plan.green_blue_sigma = std::max(plan.red_sigma * 0.25f, 0.5f);
  // Each spread gets its own factor, so the narrow blur is not tied to the reduction chosen for
  // the wide one.
  plan.red_factor = optics::downsample_factor(plan.red_sigma);
  plan.green_blue_factor = optics::downsample_factor(plan.green_blue_sigma);
  plan.tint = optics::parse_hex_rgb_or_white(p.color);
  return plan;
}

std::optional<AnamorphicFlarePlan> resolve_anamorphic_flare(const OpticsParameters& p, std::uint32_t width,
                                                            std::uint32_t height, float intensity) {
  if (!(intensity > 0)) return std::nullopt;
  AnamorphicFlarePlan plan;
  plan.intensity = intensity;
  plan.threshold = clamped_threshold(p.threshold);
  plan.falloff = mask_exponent(p.falloff);
  const LensPreset preset = lens_preset(p.lensProfile);
  // The setting is held to at least 0.1 before the preset multiplies it, and the product is then
  // kept in 0.5..4. That also keeps the square root below away from zero.
  const float squeeze = std::clamp((std::isnan(p.squeeze) ? 0.1f : std::max(p.squeeze, 0.1f)) * preset.squeeze_factor,
                                   0.5f, 4.0f);
  const float coating = preset.tint_weight * (std::isnan(p.coating) ? 0.0f : std::clamp(p.coating, 0.0f, 1.0f));
  const float length = optics::radius_pixels(p.streakLength, p.streakLengthUnit, width, height);
  // More squeeze makes the streak longer and thinner. A length of 600 pixels with squeeze 2.35
  // gives 100 * 1.367, about 137; with squeeze 1 it gives 107.
  plan.streak_sigma = std::max(length / 6.0f * (squeeze * 0.22f + 0.85f), 0.5f);
  // The thickness follows the shorter edge of the frame, not the streak length: 1080 pixels at
  // squeeze 2.35 give 1.944 / 1.533, about 1.27. The floor covers small and empty frames.
  plan.body_sigma = std::max(float(std::min(width, height)) * 0.0018f / std::sqrt(squeeze), 0.65f);
  plan.angle = p.angle * 0.017453292f;
  // A streak looks the same after half a turn, so the angle is folded into one. std::fmod keeps
  // the sign of its input, hence the added 180: -10 becomes 170, and 180 becomes 0.
  float turn = std::fmod(p.angle, 180.0f);
  if (turn < 0) turn += 180.0f;
  plan.horizontal = turn < 0.5f;
  // Chosen from the streak's sigma alone, yet used for the body field as well.
  plan.factor = optics::downsample_factor(plan.streak_sigma);
  const auto tint = optics::parse_hex_rgb_or_white(p.tint);
  const float v = std::clamp(coating, 0.0f, 1.0f) * 0.55f;
  // Moves the tint part of the way towards a light blue, at most 0.5225 of it with the strongest
  // preset. White at that limit becomes about (0.71, 0.85, 1); a coating of 0 leaves the tint as
  // parsed.
  plan.tint = {tint[0] + v * (0.45f - tint[0]), tint[1] + v * (0.72f - tint[1]), tint[2] + v * (1 - tint[2])};
  return plan;
}

std::vector<std::uint32_t> render_halation(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                           std::uint32_t height, const HalationPlan& plan) {
  const auto params = mask_params(width, height, 1, plan.intensity, plan.threshold, plan.falloff, plan.tint);
  const optics::Field mask = bright_mask(params, layer);
  const optics::Field red = optics::scaled_blur(mask, width, height, plan.red_sigma, plan.red_factor, plan.red_sigma,
                                                plan.red_factor);
  // When the two sigmas practically agree, which happens near the 0.5 floor, the red field stands
  // in for green and blue and a second blur is saved.
  if (!(std::abs(plan.green_blue_sigma - plan.red_sigma) > 0.01f)) return composite(params, layer, red, red, mask);
  const optics::Field green_blue =
      optics::scaled_blur(mask, width, height, plan.green_blue_sigma, plan.green_blue_factor, plan.green_blue_sigma,
                          plan.green_blue_factor);
  return composite(params, layer, red, green_blue, mask);
}

std::vector<std::uint32_t> render_anamorphic_flare(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                                   std::uint32_t height, const AnamorphicFlarePlan& plan) {
  const auto params = mask_params(width, height, 3, plan.intensity, plan.threshold, plan.falloff, plan.tint);
  const optics::Field mask = bright_mask(params, layer);
  const optics::Field streak =
      blur_flare_streak_field(mask, width, height, plan, plan.streak_sigma, plan.body_sigma);
  // The body is blurred from the mask, not from the streak, so the spreads do not add up. With
  // sigmas of 100 and 1.2 it is 55 along and 5.4 across.
  const optics::Field body =
      blur_flare_streak_field(mask, width, height, plan, 0.55f * plan.streak_sigma, 4.5f * plan.body_sigma);
  return composite(params, layer, streak, body, mask);
}

namespace {

// The CPU walk common to both effects. The resolver and renderer are template arguments, so
// `Render` must accept the very plan type that `Resolve` returns.
template <class Plan, auto Resolve, auto Render>
Result<CpuEffectOutput> run_mask_optic(const CpuEffectCall& call, const OpticsParameters& parameters,
                                       std::string_view name) {
  if (auto s = optics::check_frame(call, name); !s.ok()) return Err{s.error()};
  const float intensity = std::isnan(parameters.intensity) ? 0.0f : std::clamp(parameters.intensity, 0.0f, 1.0f);
  // The resolver runs before the test for an empty frame, so it has to cope with a zero width or
  // height. The plan is dereferenced only after that test has ruled out an empty one.
  const std::optional<Plan> plan = Resolve(parameters, call.width, call.height, intensity);
  if (call.width == 0 || call.height == 0 || !plan) return CpuEffectOutput{call.pixels, call.width, call.height};
  return CpuEffectOutput{optics::layer_bytes(Render(optics::layer_words(call.pixels), call.width, call.height, *plan)),
                         call.width, call.height};
}

}  // namespace

Result<CpuEffectOutput> run_halation_effect(const CpuEffectCall& call, const OpticsParameters& parameters) {
  return run_mask_optic<HalationPlan, &resolve_halation_plan, &render_halation>(call, parameters, "Halation");
}

Result<CpuEffectOutput> run_anamorphic_flare_effect(const CpuEffectCall& call, const OpticsParameters& parameters) {
  return run_mask_optic<AnamorphicFlarePlan, &resolve_anamorphic_flare, &render_anamorphic_flare>(call, parameters,
                                                                                                 "Anamorphic flare");
}

namespace {

// Clamps the intensity exactly as run_mask_optic does, NaN included. If the two differed, one walk
// could draw an effect that the other leaves out.
template <class Plan, auto Resolve>
std::optional<Plan> mask_optic_plan(const OpticsParameters& parameters, std::uint32_t width, std::uint32_t height) {
  const float intensity = std::isnan(parameters.intensity) ? 0.0f : std::clamp(parameters.intensity, 0.0f, 1.0f);
  return Resolve(parameters, width, height, intensity);
}

// The flare's streak field on the device, as blur_flare_streak_field does it.
Result<gpu::BufferHandle> record_flare_streak_field(const optics::ResidentChain& chain, const gpu::BufferHandle& mask,
                                                    std::uint32_t width, std::uint32_t height,
                                                    const AnamorphicFlarePlan& plan, float along, float across) {
  const std::uint32_t f = std::max(plan.factor, 1u);
  // Keeps the same split as the CPU: the horizontal case reduces the length only, and the angled
  // case below reduces both edges.
  if (plan.horizontal) return chain.scaled_blur(mask, width, height, along, f, across, 1);
  const std::uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  gpu::BufferHandle work = mask;
  if (f > 1) {
    auto reduced = chain.resize(mask, {width, height, rw, rh, f, f}, gpu::FieldResize::Downsample);
    if (!reduced.ok()) return reduced;
    work = *reduced;
  }
  auto streak = chain.angled_blur(work, rw, rh, plan.angle, std::max(along / float(f), 0.5f));
  if (!streak.ok()) return streak;
  auto body = chain.angled_blur(*streak, rw, rh, plan.angle + std::numbers::pi_v<float> / 2,
                                std::max(across / float(f), 0.5f));
  // One return serves two cases: a failed blur passes on its error, and at factor 1 the result is
  // already full size.
  if (!body.ok() || f == 1) return body;
  return chain.resize(*body, {rw, rh, width, height, 1, 1}, gpu::FieldResize::Upsample);
}

}  // namespace

Result<ResidentKernelOutput> record_halation_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call) {
  const optics::ResidentChain chain(call);
  const auto plan = mask_optic_plan<HalationPlan, &resolve_halation_plan>(parameters, call.width, call.height);
  // Comes before the binding check, so an effect without a plan reports the layer as unchanged
  // rather than declining. The empty output on the next line is the refusal.
  if (call.width == 0 || call.height == 0 || !plan) return ResidentKernelOutput(chain.unchanged());
  if (!chain.fields_bind()) return ResidentKernelOutput{};
  const std::uint32_t width = call.width, height = call.height;
  const auto params = mask_params(width, height, 1, plan->intensity, plan->threshold, plan->falloff, plan->tint);
  auto mask = chain.glow(gpu::GlowPass::BrightMask, params);
  if (!mask.ok()) return Err{mask.error()};
  auto red = chain.scaled_blur(*mask, width, height, plan->red_sigma, plan->red_factor, plan->red_sigma,
                               plan->red_factor);
  if (!red.ok()) return Err{red.error()};
  // Starts as the red field and is replaced only when the sigmas differ by more than 0.01, the
  // same limit render_halation uses. Changing one limit alone would make the walks disagree for
  // small radii.
  gpu::BufferHandle green_blue = *red;
  if (std::abs(plan->green_blue_sigma - plan->red_sigma) > 0.01f) {
    auto narrow = chain.scaled_blur(*mask, width, height, plan->green_blue_sigma, plan->green_blue_factor,
                                    plan->green_blue_sigma, plan->green_blue_factor);
    if (!narrow.ok()) return Err{narrow.error()};
    green_blue = *narrow;
  }
  auto out = chain.glow(gpu::GlowPass::Composite, params, *red, green_blue);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(chain.layer(*out));
}

Result<ResidentKernelOutput> record_anamorphic_flare_kernel(const OpticsParameters& parameters,
                                                            const ResidentKernelCall& call) {
  const optics::ResidentChain chain(call);
  const auto plan =
      mask_optic_plan<AnamorphicFlarePlan, &resolve_anamorphic_flare>(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !plan) return ResidentKernelOutput(chain.unchanged());
  if (!chain.fields_bind()) return ResidentKernelOutput{};
  const std::uint32_t width = call.width, height = call.height;
  const auto params = mask_params(width, height, 3, plan->intensity, plan->threshold, plan->falloff, plan->tint);
  auto mask = chain.glow(gpu::GlowPass::BrightMask, params);
  if (!mask.ok()) return Err{mask.error()};
  auto streak = record_flare_streak_field(chain, *mask, width, height, *plan, plan->streak_sigma, plan->body_sigma);
  if (!streak.ok()) return Err{streak.error()};
  // Reads the mask a second time, so the streak's passes must leave that buffer as it was. The
  // factors 0.55 and 4.5 have to match those in render_anamorphic_flare.
  auto body = record_flare_streak_field(chain, *mask, width, height, *plan, 0.55f * plan->streak_sigma,
                                        4.5f * plan->body_sigma);
  if (!body.ok()) return Err{body.error()};
  // The streak goes first and the body second, the order in which the CPU composite takes them.
  auto out = chain.glow(gpu::GlowPass::Composite, params, *streak, *body);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(chain.layer(*out));
}

}  // namespace qv::effects
