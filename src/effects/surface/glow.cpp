/*
 * Turns the glow's parameters into a plan of sigmas, reduction factors and colour, then runs the
 * same chain of passes either on the CPU or on the device. The chain extracts a full-size
 * highlight field and makes two blurs of it: a core stretched along the angle and a round, wider
 * tail. A last pass combines both with the untouched layer. The two walks share the plan builder,
 * the composite block and the core weights, so a change to those reaches both, while a change to
 * the order of passes must be made in each.
 */
#include "effects/surface/glow.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "effects/surface/optics_resident.hpp"
#include "gpu/surface/optics_glow.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GlowParameters*) {
  using R = GlowParameters;
  // A function-local static is built on the first call and lives until the program ends, so the
  // reference handed out stays valid.
  static const json::RecordDesc d = json::record<R>(
      "GlowParameters",
      {json::field<&R::intensity>("intensity").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::radius>("radius").defaulted(),
       json::field<&R::radiusUnit>("radiusUnit").defaulted(), json::field<&R::tint>("tint").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::aspectRatio>("aspectRatio").defaulted()});
  return d;
}

Result<GlowParameters, json::JsonError> glow_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlowParameters>(parameters);
}

}  // namespace qv::effects

namespace qv::effects {

namespace {

constexpr float kDegrees = 0.017453292f;

// NaN is tested first because std::clamp would hand it back unchanged; infinities end at 0 or 1.
float unit_or_zero(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

gpu::GlowParams glow_composite_params(const GlowPlan& plan, std::uint32_t width, std::uint32_t height) {
  // A lower falloff gives a wider knee: falloff 4 gives 0.08, 2.35 (softness 0.55) gives 0.1625
  // and 1 gives 0.23. Plans built below keep the falloff in 1..4, so the clamp leaves their knees
  // as they are.
  const float knee = std::clamp((4 - plan.falloff) * 0.05f + 0.08f, 0.03f, 0.25f);
  // The plan's falloff reaches the kernels only as the knee in `softness`; the block's own
  // `falloff` is a constant. The highlight and composite passes take this same block.
  return gpu::GlowParams{.width = width,
                         .height = height,
                         .mode_id = 4,
                         .quality_model = 1,
                         .threshold = plan.threshold,
                         .falloff = 0.32f,
                         .intensity = plan.intensity,
                         .veil_w = 0.35f,
                         .tint_r = plan.tint[0],
                         .tint_g = plan.tint[1],
                         .tint_b = plan.tint[2],
                         .softness = knee};
}

// The core's two directional blurs' weights, in reduced pixels: along the angle, then across.
std::pair<gpu::BlurWeights, gpu::BlurWeights> glow_core_weights(const GlowPlan& plan, std::uint32_t factor) {
  // Sigmas are planned in full-size pixels, so they are divided by the factor to suit the reduced
  // field: 12 pixels at factor 4 become 3. The floor of 0.5 applies after the division.
  return {gpu::gaussian_blur_weights(std::max(plan.streak_sigma / float(factor), 0.5f), gpu::kDirectionalBlurRadiusCap),
          gpu::gaussian_blur_weights(std::max(plan.core_sigma / float(factor), 0.5f), gpu::kDirectionalBlurRadiusCap)};
}

}  // namespace

std::optional<GlowPlan> build_glow_gpu_params(const GlowParameters& p, std::uint32_t width, std::uint32_t height) {
  GlowPlan plan;
  plan.intensity = unit_or_zero(p.intensity);
  if (!(plan.intensity > 0)) return std::nullopt;
  plan.threshold = unit_or_zero(p.threshold);
  // The radius is taken as three sigmas, so 18 pixels give a core sigma of 6. The floor keeps a
  // zero or tiny radius from giving a zero sigma.
  plan.core_sigma = std::max(optics::radius_pixels(p.radius, p.radiusUnit, width, height) / 3.0f, 0.6f);
  // Ratios below 1 are raised to 1, so the streak's sigma is at least the core's.
  const float aspect = std::isnan(p.aspectRatio) ? 1.0f : std::clamp(p.aspectRatio, 1.0f, 4.0f);
  plan.streak_sigma = plan.core_sigma * aspect;
  // The tail widens more slowly than the streak: 2.15 core sigmas at aspect 1, 2.64 at 2.4 and 3.2
  // at 4. Above an aspect of about 2.77 the streak is therefore longer than the tail.
  plan.tail_sigma = plan.core_sigma * (0.35f * aspect + 1.8f);
  // Softness runs against the falloff: 0 (or NaN) gives 4 and 1 gives 1.
  plan.falloff = std::clamp(1 + 3 * (1 - unit_or_zero(p.softness)), 1.0f, 4.0f);
  plan.angle = p.angle * kDegrees;
  plan.streak_factor = optics::downsample_factor(plan.streak_sigma);
  plan.tail_factor = optics::downsample_factor(plan.tail_sigma);
  plan.tint = optics::parse_hex_rgb_or_white(p.tint);
  return plan;
}

std::vector<std::uint32_t> render_glow(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                       std::uint32_t height, const GlowPlan& plan) {
  const gpu::GlowParams params = glow_composite_params(plan, width, height);
  // The width is widened to size_t before multiplying, so the product is not formed in 32 bits.
  optics::RgbaField highlight(size_t(width) * height);
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::enhanced_highlight_rows(params, layer.data(), highlight.data(), y0, y1);
  });
  // The core: along the angle with the streak's sigma, then across it with the core's.
  const std::uint32_t g = std::max(plan.streak_factor, 1u);
  // Rounded up so that a partial last block still gets a cell: 1001 pixels at factor 4 make 251
  // cells.
  const std::uint32_t cw = (width + g - 1) / g, ch = (height + g - 1) / g;
  // At factor 1 this copies the highlight, because the core is overwritten below while the tail
  // still needs the original.
  optics::RgbaField core =
      g > 1 ? optics::resize_rgba_field(highlight, {width, height, cw, ch, g, g}, gpu::FieldResize::Downsample)
            : highlight;
  // (c, s) points along the angle and (-s, c) is a quarter turn from it; at angle 0 they are (1,
  // 0) and (0, 1). Each blur must keep its own weights, or the stretch would turn by 90 degrees.
  const float c = std::cos(plan.angle), s = std::sin(plan.angle);
  const auto [along, across] = glow_core_weights(plan, g);
  core = optics::directional_rgba_blur(core, cw, ch, c, s, along);
  core = optics::directional_rgba_blur(core, cw, ch, -s, c, across);
  if (g > 1) core = optics::resize_rgba_field(core, {cw, ch, width, height, 1, 1}, gpu::FieldResize::Upsample);
  // Starts again from the full-size highlight, not from the core, with one sigma for both axes and
  // a reduction factor of its own.
  const optics::RgbaField tail =
      optics::blur_rgba_field(highlight, width, height, plan.tail_factor, plan.tail_sigma, plan.tail_sigma);
  std::vector<std::uint32_t> out(layer.size());
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::enhanced_composite_rows(params, layer.data(), core.data(), tail.data(), out.data(), y0, y1);
  });
  return out;
}

// The frame check comes before the early return, so a frame that fails it is an error even at zero
// intensity. A frame with a zero edge, or a glow without a plan, gives back the input pixels.
Result<CpuEffectOutput> run_glow_effect(const CpuEffectCall& call, const GlowParameters& parameters) {
  if (!call.plan) return Err{std::string("Glow execution plan missing")};
  if (auto s = optics::check_frame(call, "Glow"); !s.ok()) return Err{s.error()};
  const auto plan = build_glow_gpu_params(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !plan) return CpuEffectOutput{call.pixels, call.width, call.height};
  return CpuEffectOutput{optics::layer_bytes(render_glow(optics::layer_words(call.pixels), call.width, call.height, *plan)),
                         call.width, call.height};
}

Result<ResidentKernelOutput> record_glow_kernel(const GlowParameters& parameters, const ResidentKernelCall& call) {
  const optics::ResidentChain chain(call);
  const auto plan = build_glow_gpu_params(parameters, call.width, call.height);
  // Tested before the binding check, so a glow that changes nothing is answered here even when the
  // fields could not be bound.
  if (call.width == 0 || call.height == 0 || !plan) return ResidentKernelOutput(chain.unchanged());
  if (!chain.fields_bind()) return ResidentKernelOutput{};
  const std::uint32_t width = call.width, height = call.height;
  const gpu::GlowParams params = glow_composite_params(*plan, width, height);
  auto highlight = chain.glow(gpu::GlowPass::Highlight, params);
  if (!highlight.ok()) return Err{highlight.error()};
  const std::uint32_t g = std::max(plan->streak_factor, 1u);
  const std::uint32_t cw = (width + g - 1) / g, ch = (height + g - 1) / g;
  // Only this variable moves on to each new result; `highlight` keeps naming the first field,
  // which the tail reads later.
  gpu::BufferHandle core = *highlight;
  if (g > 1) {
    auto reduced = chain.resize(core, {width, height, cw, ch, g, g}, gpu::FieldResize::Downsample);
    if (!reduced.ok()) return Err{reduced.error()};
    core = *reduced;
  }
  const float c = std::cos(plan->angle), s = std::sin(plan->angle);
  const auto [along, across] = glow_core_weights(*plan, g);
  // The passes follow render_glow step for step, and the first failure ends the recording with its
  // error.
  auto streak = chain.directional_blur(core, cw, ch, c, s, along);
  if (!streak.ok()) return Err{streak.error()};
  auto widened = chain.directional_blur(*streak, cw, ch, -s, c, across);
  if (!widened.ok()) return Err{widened.error()};
  core = *widened;
  if (g > 1) {
    auto enlarged = chain.resize(core, {cw, ch, width, height, 1, 1}, gpu::FieldResize::Upsample);
    if (!enlarged.ok()) return Err{enlarged.error()};
    core = *enlarged;
  }
  auto tail = chain.rgba_blur(*highlight, width, height, plan->tail_factor, plan->tail_sigma, plan->tail_sigma);
  if (!tail.ok()) return Err{tail.error()};
  auto out = chain.glow(gpu::GlowPass::EnhancedComposite, params, core, *tail);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(chain.layer(*out));
}

}  // namespace qv::effects
