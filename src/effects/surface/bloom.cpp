#include "effects/surface/bloom.hpp"

#include <algorithm>
#include <cmath>

#include "effects/row_loops.hpp"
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

}  // namespace

std::optional<BloomPlan> plan_glow_blur_levels(const OpticsParameters& p, std::uint32_t width, std::uint32_t height,
                                               float intensity) {
  if (!(intensity > 0)) return std::nullopt;
  BloomPlan plan;
  plan.intensity = intensity;
  plan.threshold = std::isnan(p.threshold) ? 0.0f : std::clamp(p.threshold, 0.0f, 1.0f);
  plan.softness = std::isnan(p.softness) ? 0.0f : std::clamp(p.softness, 0.0f, 1.0f);
  plan.tint = optics::parse_hex_rgb_or_white(p.tint);
  const float sigma = std::max(optics::radius_pixels(p.radius, p.radiusUnit, width, height) / 3.0f, 0.6f);
  const std::uint32_t n = p.scales == 0 ? 1 : std::min(p.scales, kBloomMaxLevels);
  plan.factor = optics::downsample_factor(sigma);
  float sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) sum += 1.0f / float(1u << i);
  const float s0 = std::max(sigma / float(plan.factor), 0.5f);
  float previous = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float target = s0 * float(1u << i);
    BloomLevel level;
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
    out.push_back(blur_bloom_level(*current, width, height, level));
    current = &out.back();
  }
  return out;
}

std::vector<std::uint32_t> render_bloom(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                        std::uint32_t height, const BloomPlan& plan, bool enhanced) {
  const gpu::GlowParams params{.width = width,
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
  const size_t count = size_t(width) * height;
  std::array<optics::Field, 3> light;
  for (auto& f : light) f.resize(count);
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::optics_glow::bright_pass_rows(params, layer.data(), light[0].data(), light[1].data(), light[2].data(), y0, y1);
  });
  const std::uint32_t f = std::max(plan.factor, 1u);
  const std::uint32_t rw = (width + f - 1) / f, rh = (height + f - 1) / f;
  for (auto& channel : light) {
    optics::Field current =
        f > 1 ? optics::resize_field(channel, {width, height, rw, rh, f, f}, gpu::FieldResize::Downsample) : channel;
    optics::Field acc(size_t(rw) * rh, 0.0f);
    for (const BloomLevel& level : plan.levels) {
      current = blur_bloom_level(current, rw, rh, level);
      for_row_bands(rh, [&](std::uint32_t y0, std::uint32_t y1) {
        gpu::optics_glow::accumulate(acc.data(), current.data(), level.weight, uint64_t(y0) * rw, uint64_t(y1) * rw);
      });
    }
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
  OpticsParameters p = parameters;
  p.submode = "bloom";
  p.scales = std::min(p.scales, std::max<std::uint32_t>(call.plan->tier_values.level_cap, 1));
  const float intensity = std::isnan(p.intensity) ? 0.0f : std::clamp(p.intensity, 0.0f, 1.0f);
  const auto plan = plan_glow_blur_levels(p, call.width, call.height, intensity);
  if (call.width == 0 || call.height == 0 || !plan) return CpuEffectOutput{call.pixels, call.width, call.height};
  return CpuEffectOutput{
      optics::layer_bytes(render_bloom(optics::layer_words(call.pixels), call.width, call.height, *plan, true)),
      call.width, call.height};
}

}  // namespace qv::effects
