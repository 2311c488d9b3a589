/*
 * Takes the bright parts of a layer, blurs them at several widths and composites the weighted sum
 * as a halo, once on the CPU and once on the device. Both entry points build the same BloomPlan
 * first and pass the layer on unchanged when there is none. The passes then run in a fixed order:
 * bright pass, optional reduction, a chain of blurs with a running sum, optional enlargement,
 * composite. A change to the pass order or the size arithmetic in one path has to be made in the
 * other.
 */
#include "effects/surface/bloom.hpp"

#include <algorithm>
#include <cmath>

#include "effects/row_loops.hpp"
#include "effects/surface/optics_resident.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::effects {

namespace {

constexpr std::uint32_t kBloomMaxLevels = 6;
constexpr std::uint32_t kBloomRadiusCap = 200;

optics::Field blur_bloom_level(const optics::Field& field, std::uint32_t width, std::uint32_t height,
                               const BloomLevel& level) {
  const gpu::BlurWeights w{level.radius, level.weights};
  return optics::separable_blur(field, width, height, w, w);
}

gpu::GlowParams bloom_glow_params(const BloomPlan& plan, std::uint32_t width, std::uint32_t height, bool enhanced) {
  return gpu::GlowParams{.width = width,
                         .height = height,
                         .mode_id = 2,
                         .quality_model = enhanced ? 1u : 0u,
                         .threshold = plan.threshold,
                         .falloff = 0,
                         .intensity = plan.intensity,
                         .veil_w = 0,
                         .tint_r = plan.tint[0],
                         .tint_g = plan.tint[1],
                         .tint_b = plan.tint[2],
                         .softness = plan.softness};
}

// The effect's plan: the level count capped by the quality tier, the intensity clamped to 0..1.
std::optional<BloomPlan> bloom_effect_plan(const EffectExecutionPlan& execution, const OpticsParameters& parameters,
                                           std::uint32_t width, std::uint32_t height) {
  OpticsParameters p = parameters;
  p.submode = "bloom";
  // The cap is raised to at least 1, so a tier with a cap of 0 still leaves one level. A request
  // for 6 scales under a cap of 3 gives 3.
  p.scales = std::min(p.scales, std::max<std::uint32_t>(execution.tier_values.level_cap, 1));
  // std::clamp hands NaN back unchanged, so NaN is turned into 0 first, which then means no bloom.
  const float intensity = std::isnan(p.intensity) ? 0.0f : std::clamp(p.intensity, 0.0f, 1.0f);
  return plan_glow_blur_levels(p, width, height, intensity);
}

}  // namespace

std::optional<BloomPlan> plan_glow_blur_levels(const OpticsParameters& p, std::uint32_t width, std::uint32_t height,
                                               float intensity) {
  if (!(intensity > 0)) return std::nullopt;
  BloomPlan plan;
  plan.intensity = intensity;
  plan.threshold = std::isnan(p.threshold) ? 0.0f : std::clamp(p.threshold, 0.0f, 1.0f);
  plan.softness = std::isnan(p.softness) ? 0.0f : std::clamp(p.softness, 0.0f, 1.0f);
  plan.tint = optics::parse_hex_rgb_or_white(p.tint);
  // A third of the radius is taken as sigma, so a Gaussian's visible reach of about three sigmas
  // matches the radius; 30 px gives 10. The floor keeps tiny radii at a sigma of 0.6.
  const float sigma = std::max(optics::radius_pixels(p.radius, p.radiusUnit, width, height) / 3.0f, 0.6f);
  const std::uint32_t n = p.scales == 0 ? 1 : std::min(p.scales, kBloomMaxLevels);
  plan.factor = optics::downsample_factor(sigma);
  float sum = 0;
  // Each level weighs half the one before. Three levels sum to 1.75, so their shares become 0.571,
  // 0.286 and 0.143, which total 1 and keep the halo's strength independent of the level count.
  for (std::uint32_t i = 0; i < n; ++i) sum += 1.0f / float(1u << i);
  const float s0 = std::max(sigma / float(plan.factor), 0.5f);
  float previous = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float target = s0 * float(1u << i);
    BloomLevel level;
    // Blurring twice adds the variances, so a level only needs the part its input lacks. With s0
    // at 2 the targets are 2, 4 and 8, and the blurs applied are 2, 3.46 and 6.93.
    level.sigma = std::max(std::sqrt(target * target - previous * previous), 0.5f);
    const gpu::BlurWeights w = gpu::gaussian_blur_weights(level.sigma, kBloomRadiusCap);
    level.radius = w.radius;
    level.weights = w.weights;
    level.weight = (1.0f / float(1u << i)) / std::max(sum, 0.0001f);
    plan.levels.push_back(std::move(level));
    previous = target;
  }
  return plan;
}

std::vector<optics::Field> blur_bloom_levels(const optics::Field& field, std::uint32_t width, std::uint32_t height,
                                             const std::vector<BloomLevel>& levels) {
  std::vector<optics::Field> out;
  const optics::Field* current = &field;
  for (const BloomLevel& level : levels) {
    // The blurred field is finished before push_back can move the vector's elements, and the
    // pointer is taken afresh afterwards, so it never refers to an old element when read.
    out.push_back(blur_bloom_level(*current, width, height, level));
    current = &out.back();
  }
  return out;
}

std::vector<std::uint32_t> render_bloom(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                        std::uint32_t height, const BloomPlan& plan, bool enhanced) {
  const gpu::GlowParams params = bloom_glow_params(plan, width, height, enhanced);
  const size_t count = size_t(width) * height;
  std::array<optics::Field, 3> light;
  for (auto& f : light) f.resize(count);
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::bright_pass_rows(params, layer.data(), light[0].data(), light[1].data(), light[2].data(), y0, y1);
  });
  const std::uint32_t f = std::max(plan.factor, 1u);
  // Rounded up so that the last partial block is covered: 1921 pixels at factor 4 give 481.
  const std::uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  for (auto& channel : light) {
    optics::Field current =
        f > 1 ? optics::resize_field(channel, {width, height, rw, rh, f, f}, gpu::FieldResize::Downsample) : channel;
    optics::Field acc(size_t(rw) * rh, 0.0f);
    for (const BloomLevel& level : plan.levels) {
      // `current` carries over between levels because the planned sigmas are increments; blurring
      // the unblurred field each time would make the wide levels too narrow.
      current = blur_bloom_level(current, rw, rh, level);
      for_row_bands(rh, [&](std::uint32_t y0, std::uint32_t y1) {
        gpu::optics_glow::accumulate(acc.data(), current.data(), level.weight, uint64_t(y0) * rw, uint64_t(y1) * rw);
      });
    }
    // The sum replaces the bright-pass field in place, back at full size, because the composite
    // reads `light` at the layer's size.
    channel = rw == width && rh == height
                  ? std::move(acc)
                  : optics::resize_field(acc, {rw, rh, width, height, 1, 1}, gpu::FieldResize::Upsample);
  }
  std::vector<std::uint32_t> out(count);
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::composite_rows(params, layer.data(), light[0].data(), light[1].data(), light[2].data(),
                                     out.data(), y0, y1);
  });
  return out;
}

Result<CpuEffectOutput> run_bloom_effect(const CpuEffectCall& call, const OpticsParameters& parameters) {
  if (!call.plan) return Err{std::string("Bloom execution plan missing")};
  if (auto s = optics::check_frame(call, "Bloom"); !s.ok()) return Err{s.error()};
  const auto plan = bloom_effect_plan(*call.plan, parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !plan) return CpuEffectOutput{call.pixels, call.width, call.height};
  return CpuEffectOutput{
      optics::layer_bytes(render_bloom(optics::layer_words(call.pixels), call.width, call.height, *plan, true)),
      call.width, call.height};
}

Result<ResidentKernelOutput> record_bloom_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call) {
  if (!call.plan) return Err{std::string("Bloom execution plan missing")};
  const optics::ResidentChain chain(call);
  const auto plan = bloom_effect_plan(*call.plan, parameters, call.width, call.height);
  // Checked before the binding test, so a bloom that does nothing hands the layer on even when its
  // fields would not bind.
  if (call.width == 0 || call.height == 0 || !plan) return ResidentKernelOutput(chain.unchanged());
  if (!chain.fields_bind()) return ResidentKernelOutput{};
  const std::uint32_t width = call.width, height = call.height;
  const gpu::GlowParams params = bloom_glow_params(*plan, width, height, true);
  auto light = chain.glow(gpu::GlowPass::BrightPass, params);
  if (!light.ok()) return Err{light.error()};
  // The levels on the reduced field, each blurring the one before, summed by their weights.
  const std::uint32_t f = std::max(plan->factor, 1u);
  const std::uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  gpu::BufferHandle current = *light;
  if (f > 1) {
    auto reduced = chain.resize(current, {width, height, rw, rh, f, f}, gpu::FieldResize::Downsample);
    if (!reduced.ok()) return Err{reduced.error()};
    current = *reduced;
  }
  gpu::GlowParams sum{.width = rw, .height = rh};
  gpu::BufferHandle acc;
  for (const BloomLevel& level : plan->levels) {
    const gpu::BlurWeights w{level.radius, level.weights};
    auto blurred = chain.separable_blur(current, rw, rh, w, w);
    if (!blurred.ok()) return Err{blurred.error()};
    current = *blurred;
    // There is no running sum on the first level, so veil_w is 0 and the current field merely
    // fills the accumulator's place; from the second level on veil_w is 1 and acc is passed.
    sum.veil_w = acc ? 1.0f : 0.0f, sum.intensity = level.weight;
    auto next = gpu::record_glow_pass(call.registry, call.ctx, call.encoder, gpu::GlowPass::Accumulate, sum,
                                      current, acc ? acc : current, current);
    if (!next.ok()) return Err{next.error()};
    acc = *next;
  }
  if (rw != width || rh != height) {
    auto enlarged = chain.resize(acc, {rw, rh, width, height, 1, 1}, gpu::FieldResize::Upsample);
    if (!enlarged.ok()) return Err{enlarged.error()};
    acc = *enlarged;
  }
  // A plan holds at least one level, so acc is set by now.
  auto out = chain.glow(gpu::GlowPass::Composite, params, acc);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(chain.layer(*out));
}

}  // namespace qv::effects
