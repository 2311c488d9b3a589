/*
 * Decides whether a pixel sort can run on the GPU, translates its parameters into kernel parameter
 * blocks, and records and runs the work. The lane checks eligibility, uploads the image, records
 * claim, key and compare-swap passes into one encoder, submits it, and only then antialiases and
 * downloads. The lane reports failure as an empty optional, so that the caller can sort on the
 * CPU. Direction buckets and streamline spacing come from the same functions the CPU path builder
 * uses, which keeps both routes on matching paths. The final antialias step can also be applied on
 * its own to an image sorted elsewhere.
 */
#include "effects/pixel_sort/gpu_trace.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/pixel_sort/antialias.hpp"
#include "effects/pixel_sort/path_modes.hpp"
#include "effects/pixel_sort/pixel_paths/vector_field.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "effects/pixel_sort/span_finish.hpp"
#include "gpu/context.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"
#include "logging/logging.hpp"
#include "utils/saturating.hpp"

namespace qv::effects::pixel_sort {

namespace {

// The shortest text that reads back as the same float ("100", "99.9").
std::string number_text(float v) {
  char buffer[32];
  // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// The two image modes pass this test but have no id in field_mode_id, so run_pixel_sort_gpu_trace
// turns them down later with a warning.
bool is_trace_mode(const std::string& mode) {
  for (const char* m :
       {"perlin", "karman", "topographic", "flow_obstacle", "image_gradient", "image_isophote", "magnetic_dipole"})
    if (mode == m) return true;
  return false;
}

// A NaN fails the comparison, so the callers below reject it like any other value off the target.
bool near(float v, float target) { return std::abs(v - target) <= 0.001f; }

constexpr const char* kLog = "quorvane::effects::pixel_sort";

// An empty result means the mode has no analytic field; "topographic" uses the contour variant of
// the Perlin field.
std::optional<std::uint32_t> field_mode_id(const std::string& mode) {
  if (mode == "perlin") return gpu::MODE_PERLIN;
  if (mode == "magnetic_dipole") return gpu::MODE_MAGNETIC_DIPOLE;
  if (mode == "flow_obstacle") return gpu::MODE_FLOW_OBSTACLE;
  if (mode == "karman") return gpu::MODE_KARMAN;
  if (mode == "topographic") return gpu::MODE_PERLIN_CONTOUR;
  return std::nullopt;
}

const char* field_failure_text(std::uint32_t mode) {
  switch (mode) {
    case gpu::MODE_PERLIN_CONTOUR:
      return "topographic field eval failed";
    case gpu::MODE_KARMAN:
      return "karman field eval failed";
    case gpu::MODE_FLOW_OBSTACLE:
      return "flow_obstacle field eval failed";
    case gpu::MODE_MAGNETIC_DIPOLE:
      return "dipole field eval failed";
    default:
      return "GPU field-eval dispatch failed; falling back to CPU";
  }
}

// std::max(NaN, minimum) would return the NaN, because every comparison with it is false, hence
// the separate test.
float at_least(float v, float minimum) { return std::isnan(v) ? minimum : std::max(v, minimum); }

// The claim pass follows the CPU's field paths: the same noise tables, step budget, angle
// buckets, tracer (the evenly spaced streamlines where the CPU traces them, with their segments)
// and interval walk.
struct ChainClaim {
  gpu::ChainClaimParams params;
  // The tables of the noise sources laid end to end in source order; empty for the modes without
  // noise.
  std::vector<std::uint32_t> permutations;
};

ChainClaim chain_claim(const PixelSortParameters& p, std::uint32_t mode, std::uint32_t width, std::uint32_t height) {
  ChainClaim out;
  gpu::ChainClaimParams& c = out.params;
  const bool noise = mode == gpu::MODE_PERLIN || mode == gpu::MODE_PERLIN_CONTOUR;
  c.source = !noise                     ? gpu::CHAIN_ANALYTIC
             : mode == gpu::MODE_PERLIN ? gpu::CHAIN_NOISE_ANGLE
                                        : gpu::CHAIN_NOISE_CONTOUR;
  // Four times the longer side, capped by the spacing: 1920 x 1080 with wavelength 100 gives
  // min(7680, 100) = 100. The product is taken in 64 bits so that a large side cannot wrap.
  c.budget = std::uint32_t(
      std::min<std::uint64_t>(4 * std::uint64_t(std::max(width, height)), streamline_spacing(p.wavelength)));
  c.directions = direction_buckets(p.curveSmoothness);
  // The analytic modes are guided whatever the style says, as in field_mode_paths on the CPU; only
  // the noise modes read streamlineStyle.
  c.guided = !noise || p.streamlineStyle == "guided" ? 1 : 0;
  // The dipole's streamlines run whole; the trace lane never takes continuous streamlines.
  if (c.guided && mode != gpu::MODE_MAGNETIC_DIPOLE) c.segment_length = float(streamline_spacing(p.wavelength));
  c.interval_mode = p.intervalMode == "all" ? 0 : 1;
  // Lengths not in pixels are sent as fractions, and length_flags says which ones: a minimum of 25
  // percent becomes 0.25 with bit 0 set, and a percent maximum sets bit 1. Value and flag must
  // change together. A minimum of zero or less leaves both the minimum and its bit at their
  // defaults.
  if (p.minLength > 0) c.min_length = p.minLengthUnit == "px" ? p.minLength : p.minLength / 100.0f;
  c.max_length = p.maxLengthUnit == "px" ? p.maxLength : p.maxLength / 100.0f;
  c.length_flags = (p.minLength > 0 && p.minLengthUnit != "px" ? 1u : 0u) | (p.maxLengthUnit != "px" ? 2u : 0u);
  if (noise) {
    // The seed and octave count must match mode_noise in the CPU path builder, or the two routes
    // would follow different fields.
    const pixel_paths::FbmNoise tables = pixel_paths::make_fbm_noise(p.fieldSeed, std::max(p.fieldOctaves, 1));
    c.noise_scale = float(tables.scale);
    for (const auto& source : tables.sources)
      out.permutations.insert(out.permutations.end(), source.permutation.begin(), source.permutation.end());
  }
  return out;
}

}  // namespace

// The tests run in order and the first failure decides the reason given. Each one guards a setting
// the lane does not reproduce, so support for a new setting has to be added to the passes before
// its test is relaxed here.
bool pixel_sort_gpu_trace_enabled(const PixelSortParameters& p, PixelSortKey key) {
  const bool debug = gpu::env_text_set("SKELVARIN_PIXEL_SORT_GPU_TRACE_DEBUG");
  // Returns false whether or not it prints, so that a rejection can be logged and returned in a
  // single expression.
  const auto line = [&](const std::string& text) {
    if (debug) std::fprintf(stderr, "[gpu_trace_enabled] %s\n", text.c_str());
    return false;
  };
  const auto rejected = [&](const std::string& reason) { return line("rejected: " + reason); };
  if (!gpu::env_text_set("SKELVARIN_ENABLE_GPU_FULL_IMAGE"))
    return rejected("full-image lane not enabled (opt-in via SKELVARIN_ENABLE_GPU_FULL_IMAGE)");
  // The environment switches are tested first, so the shared device is not asked for while the
  // lane is off.
  if (gpu::env_text_set("SKELVARIN_DISABLE_GPU_TRACE") || !gpu::shared_gpu_device().ok())
    return rejected("gpu streamline construction not enabled");
  if (!is_trace_mode(p.pathMode)) return rejected("unsupported path_mode=" + p.pathMode);
  if (key >= 10) return rejected("sort_mode=" + std::to_string(key) + " not in 1..=9");
  if (p.continuousStreamlines) return rejected("continuous_streamlines requested (GPU lane can't reproduce it)");
  if (p.intervalMode != "all" && p.intervalMode != "threshold") return rejected("interval_mode=" + p.intervalMode);
  // Written as a negated "less than" so that a NaN length is rejected too; the random offset test
  // below does the same.
  if (p.intervalLengthUnit != "%" || !(std::abs(p.intervalLength - 100) < 0.001f))
    return rejected("interval_length=" + number_text(p.intervalLength) + " " + p.intervalLengthUnit);
  if (!(std::abs(p.randomOffset) <= 0.001f)) return rejected("random_offset=" + number_text(p.randomOffset));
  if (p.mirror || p.onlySorted) return rejected("mirror || only_sorted");
  if (!near(p.quantity, 100)) return rejected("quantity=" + number_text(p.quantity));
  // These settings need work after the sort that the lane does not record; path antialiasing is
  // absent from the list because run_pixel_sort_trace_lane applies it itself.
  if (!near(p.smoothing, 0) || !near(p.intervalBlur, 0) || !near(p.featherStart, 0) || !near(p.featherMid, 0) ||
      !near(p.featherEnd, 0) || p.feather || p.gradient)
    return rejected("post-pass set");
  // The helper's false is dropped here on purpose; only its debug line is wanted.
  line("ENGAGED for path_mode=" + p.pathMode);
  return true;
}

gpu::FieldEvalParams pixel_sort_field_eval_params(const PixelSortParameters& p, std::uint32_t width,
                                                  std::uint32_t height) {
  gpu::FieldEvalParams f;
  f.width = width, f.height = height;
  // A mode without an id falls back to Perlin here, so a caller that must tell them apart has to
  // check field_mode_id first, as run_pixel_sort_gpu_trace does.
  f.mode_id = field_mode_id(p.pathMode).value_or(gpu::MODE_PERLIN);
  const bool noise = f.mode_id == gpu::MODE_PERLIN || f.mode_id == gpu::MODE_PERLIN_CONTOUR;
  const float shorter = float(std::min(width, height));
  // A percent scale is relative to the shorter side: 10 percent of a 1920 x 1080 image is 108
  // pixels.
  const float scale = is_percent_unit(p.fieldScaleUnit) ? p.fieldScale * shorter / 100.0f : p.fieldScale;
  f.seed = noise ? p.fieldSeed : 0;
  // A scale below one pixel or NaN becomes 1; the modes without noise get a fixed size, so
  // fieldScale does not affect them.
  f.feature_size = noise ? at_least(scale, 1) : 50.0f;
  f.octaves = noise ? std::uint32_t(std::max(p.fieldOctaves, 1)) : 1;
  f.lacunarity = 2.0943951f, f.persistence = 0.5f;
  f.dipole_a_x = 0.3f, f.dipole_a_y = 0.5f, f.dipole_b_x = 0.7f, f.dipole_b_y = 0.5f;
  // The poles are fractions of the image, so they are clamped to 0..1. An unknown sign name gives
  // 0, just as the CPU route falls back to opposite poles.
  if (f.mode_id == gpu::MODE_MAGNETIC_DIPOLE) {
    const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    f.dipole_a_x = unit(p.dipoleAX), f.dipole_a_y = unit(p.dipoleAY);
    f.dipole_b_x = unit(p.dipoleBX), f.dipole_b_y = unit(p.dipoleBY);
    f.dipole_sign = p.dipoleSign == "same" ? 1 : p.dipoleSign == "both_attract" ? 2 : 0;
  }
  f.karman_spacing = 0.15f, f.karman_radius = 0.05f, f.karman_strength = 1.0f;
  if (f.mode_id == gpu::MODE_KARMAN) {
    f.karman_angle = -p.angle;  // the prepared record's angle, negated as the CPU fields take it
    // The lower limits are those field_mode_paths applies on the CPU; change both together or the
    // two routes will trace different fields.
    f.karman_spacing = at_least(p.karmanSpacing, 0.01f), f.karman_radius = at_least(p.karmanRadius, 0.005f);
    f.karman_strength = p.karmanStrength, f.karman_offset = std::clamp(p.karmanOffset, -0.5f, 0.5f);
  }
  f.obstacle_x = 0.5f, f.obstacle_y = 0.5f, f.obstacle_radius = 0.15f;
  if (f.mode_id == gpu::MODE_FLOW_OBSTACLE) {
    f.obstacle_angle = -p.angle;
    f.obstacle_x = std::clamp(p.obstacleX, 0.0f, 1.0f), f.obstacle_y = std::clamp(p.obstacleY, 0.0f, 1.0f);
    f.obstacle_radius = at_least(p.obstacleRadius, 0.001f);
  }
  // Neutral gating: the full 0..255 range with everything enabled. run_pixel_sort_gpu_trace
  // overwrites the thresholds, target, trigger, enable flag and substeps with the real settings.
  f.threshold_lower = 0, f.threshold_upper = 255, f.target_mode = 0, f.trigger_mode = 3;
  f.force_enable_all = 1, f.substep_count = 16, f.substep_size = 0.5f;
  f.spiral_cx = 0.5f, f.spiral_cy = 0.5f, f.spiral_tightness = 0.5f;
  return f;
}

std::uint32_t pixel_sort_trace_rounds(std::optional<std::string_view> text) {
  if (!text) return 256;
  std::string_view digits = *text;
  // from_chars does not accept a leading plus, so one is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a number that fits in 32 bits: "12x", "-5", a lone "+" and an
  // overflowing value all give 256, whereas "1" is a valid number and is raised to 2.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 256;
  return std::clamp<std::uint32_t>(value, 2, 4096);
}

// Only records commands: the returned buffer holds the sorted pixels once the caller has submitted
// the encoder. When nothing is returned the encoder may already hold some passes, so it should be
// dropped and not submitted.
std::optional<gpu::BufferHandle> run_pixel_sort_gpu_trace(const PixelSortParameters& p, const gpu::GpuContext& ctx,
                                                          const gpu::GpuPipelineRegistry& registry,
                                                          gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                                          std::uint32_t width, std::uint32_t height) {
  const PixelSortKey key = parse_pixel_sort_key(p.sortBy);
  const std::int32_t direction = sort_direction(p);
  const std::uint64_t n = std::uint64_t(width) * height;
  // The kernels take the pixel count as 32 bits, so the product is formed in 64 bits and checked
  // before the casts below.
  if (n == 0 || n > UINT32_MAX) return std::nullopt;
  const auto mode = field_mode_id(p.pathMode);
  if (!mode) {
    // The image-derived fields need the luminance gradient field, which is not built yet.
    if (p.pathMode == "image_gradient" || p.pathMode == "image_isophote")
      log::warn(kLog, "image-derived field eval failed", {{"error", "no luminance gradient field in this build"}});
    return std::nullopt;
  }
  gpu::FieldEvalParams f = pixel_sort_field_eval_params(p, width, height);
  // The sort's own threshold, target and trigger replace the neutral gating, because here the
  // field pass also decides which pixels take part.
  f.threshold_lower = saturating_cast<std::int32_t>(p.thresholdLower),
  f.threshold_upper = saturating_cast<std::int32_t>(p.thresholdUpper);
  f.target_mode = p.target == "inclusive" ? 1 : p.target == "exclusive" ? 2 : 0;
  f.trigger_mode = std::uint32_t(parse_pixel_sort_key(p.trigger));
  f.force_enable_all = 0, f.snap_directions = 0;
  const float c = std::clamp(p.curveSmoothness, 0.0f, 100.0f);
  // Smoothness sets how finely a step follows the field: up to 0.5 it is one substep of length 1,
  // while 50 gives 16 substeps of 0.25 and 100 gives 16 of 0.5.
  f.substep_count = c <= 0.5f ? 1 : 16;
  f.substep_size = c <= 0.5f ? 1.0f : c * 0.005f;
  ChainClaim claim = chain_claim(p, *mode, width, height);
  // The cost is worked out from the finished field block, so this has to stay after the substep
  // settings above.
  claim.params.step_cost = gpu::chain_claim_step_cost(f, claim.params.source);
  auto field = gpu::record_gpu_chain_claim(ctx, registry, encoder, f, claim.params, source, claim.permutations);
  if (!field.ok()) {
    log::warn(kLog, field_failure_text(*mode), {{"error", field.error()}});
    return std::nullopt;
  }
  const std::uint32_t rounds = pixel_sort_trace_rounds(gpu::read_env_utf8("SKELVARIN_PIXEL_SORT_GPU_TRACE_MAX_ITER"));
  auto keys = gpu::record_pixel_sort_keygen(ctx, registry, encoder, source, std::uint32_t(n), key, direction);
  if (!keys.ok()) {
    log::warn(kLog, "pixel-sort keygen failed", {{"error", keys.error()}});
    return std::nullopt;
  }
  auto values = gpu::create_rgba_storage_buffer(ctx, width, height, "quorvane.gpu.pixel_sort.values_a");
  if (!values.ok()) {
    log::warn(kLog, "GPU iterative compare-swap failed; falling back to CPU", {{"error", values.error()}});
    return std::nullopt;
  }
  // The passes get a copy of the pixels to work on, since the caller still needs the source
  // unchanged as the antialias kernel's other input.
  encoder.copy_buffer(source, 0, *values, 0, n * 4);
  auto sorted =
      gpu::record_compare_swap_passes(ctx, registry, encoder, *field, *keys, *values, std::uint32_t(n), rounds);
  if (!sorted.ok()) {
    log::warn(kLog, "GPU iterative compare-swap failed; falling back to CPU", {{"error", sorted.error()}});
    return std::nullopt;
  }
  return *sorted;
}

namespace {

// A failed read-back (already logged) sends the sort to its CPU path.
std::optional<Bytes> downloaded(const gpu::GpuContext& ctx, const gpu::BufferHandle& buffer, std::uint32_t width,
                                std::uint32_t height) {
  auto bytes = gpu::download_layer_pixels(ctx, buffer, std::uint64_t(width) * height * 4, width, height);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Every early return gives nothing, so the caller can still sort the untouched input on the CPU.
std::optional<Bytes> run_pixel_sort_trace_lane(const PixelSortParameters& p, const Bytes& pixels, std::uint32_t width,
                                               std::uint32_t height) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t(width) * height * 4) return std::nullopt;
  if (!pixel_sort_gpu_trace_enabled(p, parse_pixel_sort_key(p.sortBy))) return std::nullopt;
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!device.ok() || !registry.ok()) return std::nullopt;
  const gpu::GpuContext& ctx = **device;
  auto source = gpu::upload_layer_buffer(ctx, pixels);
  if (!source.ok()) return std::nullopt;
  auto encoder = gpu::CommandEncoder::create(ctx, "quorvane.gpu.pixel_sort.trace.enc");
  if (!encoder.ok()) return std::nullopt;
  auto sorted = run_pixel_sort_gpu_trace(p, ctx, **registry, *encoder, *source, width, height);
  if (!sorted) return std::nullopt;
  // The sort has only been recorded so far; it must be submitted before the antialias kernel or
  // the download reads its buffer.
  if (auto s = gpu::submit(ctx, std::move(*encoder)); !s.ok()) {
    log::warn(kLog, "GPU iterative compare-swap failed; falling back to CPU", {{"error", s.error()}});
    return std::nullopt;
  }
  const float strength = std::clamp(p.pathAntialias / 100.0f, 0.0f, 1.0f);
  if (strength > 0) {
    auto smoothed = gpu::dispatch_pixel_sort_antialias_kernel(*source, *sorted, width, height, strength);
    if (smoothed.ok()) return downloaded(ctx, smoothed->buffer, width, height);
    // The sort itself succeeded, so its result is kept and only the smoothing moves to the CPU.
    // That function takes the raw percentage, not the 0..1 strength.
    log::warn(kLog, "GPU pixel-sort path AA failed; downloading hard-edged sort for CPU fallback",
              {{"error", smoothed.error()}});
    auto hard = downloaded(ctx, *sorted, width, height);
    if (!hard) return std::nullopt;
    return pixel_sort_antialias_cpu(pixels, std::move(*hard), width, height, p.pathAntialias);
  }
  return downloaded(ctx, *sorted, width, height);
}

Bytes apply_path_antialias(const PixelSortParameters& p, const Bytes& source, Bytes sorted, std::uint32_t width,
                           std::uint32_t height) {
  const float strength = std::clamp(p.pathAntialias / 100.0f, 0.0f, 1.0f);
  const std::uint64_t bytes = std::uint64_t(width) * height * 4;
  // With an empty image, mismatched sizes or no strength there is nothing to blend, and the sorted
  // image goes back unchanged.
  if (width == 0 || height == 0 || source.size() != bytes || !(strength > 0) || sorted.size() != source.size())
    return sorted;
  if (const auto& device = gpu::shared_gpu_device(); device.ok()) {
    const gpu::GpuContext& ctx = **device;
    auto a = gpu::upload_layer_buffer(ctx, source);
    // Each stage runs only if the one before succeeded and otherwise passes its error on, so the
    // single check of the last result covers both uploads and the kernel.
    auto b = a.ok() ? gpu::upload_layer_buffer(ctx, sorted) : Result<gpu::BufferHandle>(Err{a.error()});
    auto out = b.ok() ? gpu::dispatch_pixel_sort_antialias_kernel(*a, *b, width, height, strength)
                      : Result<gpu::GpuLayerBuffer>(Err{b.error()});
    if (!out.ok())
      log::warn(kLog, "GPU pixel-sort path AA failed; using CPU fallback", {{"error", out.error()}});
    else if (auto down = downloaded(ctx, out->buffer, width, height))
      return std::move(*down);
  }
  // Reached without a device, after a failed kernel or after a failed download; the sorted image
  // is not moved from before this point, so it is still whole.
  return pixel_sort_antialias_cpu(source, std::move(sorted), width, height, p.pathAntialias);
}

}  // namespace qv::effects::pixel_sort
