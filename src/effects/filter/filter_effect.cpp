/*
 * Runs the filter named by `effectType`, either on byte buffers or as GPU work recorded into a
 * caller's encoder. run_convolution_effect takes the first way, where sharpening alone tries the
 * GPU before the CPU. For the second, plan_photon_effect_gpu turns the parameters into a plan and
 * record_filter_kernel dispatches it; filter_resident tells beforehand whether that way is open.
 * Both ways share the helpers that settle radii and settings, so defaults and limits agree. A type
 * that matches no filter falls through to the legacy colour correction, which has no plan.
 */
#include "effects/filter/filter_effect.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/colour/image_correction/image_correction.hpp"
#include "effects/filter/convolution.hpp"
#include "effects/filter/directional_blur.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/rgba_blur.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

namespace {

// The shared per-pixel kernel's directional modes take at most this many samples.
constexpr std::uint32_t kKernelSamples = 64;
// Legacy sharpen pass counts beyond this are taken as this: each pass is a whole 3x3 convolution.
constexpr std::int32_t kMaxLegacySharpenPasses = 64;

// One row holds a filter's CPU weights and its GPU mode together, so the two paths can't pick
// different kernels for a name. The weights are namespace constants, so the pointers stay valid.
struct FixedKernel {
  std::string_view type;
  const Kernel3x3* weights;
  float mode;  // the per-pixel kernel's filter mode
};
constexpr FixedKernel kFixedKernels[] = {{"sobel", &kSobelKernel, 4},
                                         {"emboss", &kEmbossKernel, 5},
                                         {"edge_detection", &kEdgeDetectionKernel, 6},
                                         {"prewitt", &kPrewittKernel, 7},
                                         {"laplace", &kLaplaceKernel, 8}};

// The result points into the static table; null means the type is not a fixed kernel and the
// caller goes on to test other names.
const FixedKernel* fixed_kernel(std::string_view type) {
  for (const FixedKernel& k : kFixedKernels)
    if (k.type == type) return &k;
  return nullptr;
}

// The limits are applied while the value is still a float, because converting one outside the
// int32 range is undefined: 1e12 becomes 2048.
std::int32_t limited(float radius) {
  return std::int32_t(std::clamp(radius, -1.0f, float(kMaxConvolutionRadius)));  // NaN compares false: -1
}

// Zero and negative radii become 1, so this filter blurs even when given a radius of 0.
std::int32_t blur_radius(const PhotonEffectParams& p) {
  return std::clamp(p.radius.value_or(5), 1, kMaxConvolutionRadius);
}
std::int32_t box_radius(const PhotonEffectParams& p) {
  return std::clamp(p.radius.value_or(3), 1, kMaxConvolutionRadius);
}
// None: sigma at most 0.1 leaves the image as it is.
std::optional<std::int32_t> gaussian_radius(const PhotonEffectParams& p) {
  const float sigma = p.sigma.value_or(2.0f);
  // The negated comparison sends a NaN sigma this way too.
  if (!(sigma > 0.1f)) return std::nullopt;
  // The weights are later built from the radius, not from sigma: 2.0 gives radius 6 and is used
  // exactly, while 2.1 gives radius 7 and is applied as 7 / 3.
  return limited(std::ceil(3.0f * sigma));
}

// Translates the old parameters to the units of the image correction, runs that, then sharpens its
// result. Values close to zero are skipped and leave the correction's own defaults in place.
// `routed` affects the log line alone, not the pixels.
Result<Bytes> legacy_correction(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const PhotonEffectParams& p) {
  ImageCorrectionParameters correction;
  bool routed = false;
  if (p.brightness && *p.brightness != 0) {
    // Brightness comes on a scale of 127, so 127 becomes 100.
    correction.brightnessContrast.brightness = std::clamp(float(*p.brightness) / 1.27f, -100.0f, 100.0f);
    routed = true;
  }
  if (p.contrast && std::abs(*p.contrast) > 0.1f) {
    // Contrast comes on a scale of 255, unlike brightness: 51 becomes 20.
    correction.brightnessContrast.contrast = std::clamp(*p.contrast / 2.55f, -100.0f, 100.0f);
    routed = true;
  }
  if (p.saturation && std::abs(*p.saturation) > 0.001f) {
    // Saturation comes as a fraction: 0.25 becomes 25.
    correction.hueSaturation.saturation = std::clamp(*p.saturation * 100.0f, -100.0f, 100.0f);
    correction.hueSaturation.lightness = 0;
    correction.hueSaturation.band = HueSaturationBand::Master;
    routed = true;
  }
  if (p.hue && std::abs(*p.hue) > 0.01f) {
    correction.hueSaturation.hue = *p.hue;
    routed = true;
  }
  auto result = apply_image_correction(pixels, correction);
  // A failed correction returns here, before the sharpening dereferences the result.
  if (!result.ok()) return result;
  if (p.sharpen && *p.sharpen >= 1) {
    // Each pass sharpens the output of the one before, so the effect builds up with the count.
    for (std::int32_t i = 0; i < std::min(*p.sharpen, kMaxLegacySharpenPasses); ++i)
      *result = convolve_3x3_rgba(*result, width, height, kLegacySharpenKernel);
    routed = true;
  }
  if (routed)
    log::debug("quorvane::effects::photon",
               "legacy correction redirect: brightness/contrast/saturation/hue/sharpen routed through "
               "image_correction (deprecated entry point)");
  return result;
}

Bytes sharpen(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const SharpenSettings& s) {
  // Settings that change nothing skip the GPU round trip and go straight to the CPU function.
  if (!s.unchanged())
    if (auto gpu = sharpen_rgba_gpu(pixels, width, height, s); gpu.ok()) return std::move(*gpu);
  // Any GPU failure takes the CPU path without a word.
  return unsharp_mask_cpu(pixels, width, height, s.radius, s.threshold, s.factor);
}

FilterGpuPlan plan_of(FilterGpuPlan::Kind kind) {
  FilterGpuPlan plan;
  plan.kind = kind;
  return plan;
}

FilterGpuPlan per_pixel_plan(const gpu::FilterParams& block, std::uint32_t width, std::uint32_t height) {
  FilterGpuPlan plan = plan_of(FilterGpuPlan::Kind::PerPixel);
  plan.per_pixel = gpu::per_pixel_params(block, width, height);
  return plan;
}

FilterGpuPlan unchanged_plan() { return plan_of(FilterGpuPlan::Kind::Unchanged); }

// `radius` must not be negative, as the cast would turn -1 into 4294967295. The weights are
// expected to number 2 * radius + 1.
FilterGpuPlan blur_plan(std::int32_t radius, std::vector<float> weights) {
  FilterGpuPlan plan = plan_of(FilterGpuPlan::Kind::Blur);
  plan.radius = std::uint32_t(radius);
  plan.weights = std::move(weights);
  return plan;
}

FilterGpuPlan directional_plan(const DirectionalBlur& b, std::uint32_t width, std::uint32_t height) {
  // Tested before the sample count, so a blur without effect is handed on even when it asks for
  // more samples than the kernel takes.
  if (b.unchanged) return unchanged_plan();
  if (b.samples > kKernelSamples) return {};  // the CPU rows take any count
  // Indexed by the enum's order, so 13 belongs to tilt shift; the numbers must match the kernel's
  // modes.
  constexpr float kModes[] = {9, 10, 11, 13};
  return per_pixel_plan(gpu::FilterParams{.mode = kModes[int(b.kind)],
                                          .value = float(b.samples),
                                          .amount = b.amount,
                                          .angle = b.angle,
                                          .centre_x = b.centre_x,
                                          .centre_y = b.centre_y,
                                          .focus = b.focus_width,
                                          .falloff = b.falloff},
                        width, height);
}

}  // namespace

SharpenSettings resolve_sharpen(const PhotonEffectParams& p, std::uint32_t width, std::uint32_t height) {
  SharpenSettings s;
  // The amount is a percentage: 150 gives a factor of 1.5, a negative one gives 0, and an absent
  // one 0.5.
  s.factor = p.amount ? std::max(*p.amount / 100.0f, 0.0f) : 0.5f;
  const float px = percent_length_to_pixels(p.blurRadiusUnit, 0, width, height, p.blurRadius.value_or(0.3f));
  // Lengths are rounded to whole pixels, so one below half a pixel gives radius 0.
  s.radius = limited(std::round(px));
  // Limited before narrowing; otherwise 300 would wrap to 44.
  s.threshold = std::uint8_t(std::min<std::uint32_t>(p.threshold.value_or(0), 255));
  return s;
}

Result<Bytes> sharpen_rgba_gpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const SharpenSettings& s) {
  if (width == 0 || height == 0) return Bytes{};
  // Widened to 64 bits before multiplying, so large sizes don't wrap and pass the comparison by
  // accident.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"gpu_sharpen: input " + std::to_string(pixels.size()) + " bytes does not match " +
               std::to_string(width) + "x" + std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  const std::vector<float> weights = gaussian_kernel_weights(s.radius);
  const gpu::SharpenParams block{.width = width, .height = height, .amount = s.factor, .threshold = float(s.threshold)};
  // The lambda borrows the block, weights and settings from this call, so it has to run before the
  // round trip returns.
  return gpu::run_image_round_trip("quorvane.gpu.sharpen", pixels, width, height,
                                   [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                       gpu::CommandEncoder& enc, const gpu::BufferHandle& input) {
                                     return gpu::dispatch_sharpen_kernel(registry, ctx, enc, block,
                                                                         std::uint32_t(s.radius), weights, input);
                                   });
}

Result<Bytes> run_convolution_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const PhotonEffectParams& p) {
  // A view into `p`, or an empty one when no type is given; the empty one matches none of the
  // names below and ends in the legacy correction.
  const std::string_view type = p.effectType ? std::string_view(*p.effectType) : std::string_view();
  if (type == "blur") return gaussian_blur_rgba_cpu(pixels, width, height, blur_radius(p));
  if (type == "gaussian_blur") {
    const auto radius = gaussian_radius(p);
    return radius ? gaussian_blur_rgba_cpu(pixels, width, height, *radius) : pixels;
  }
  if (type == "box_blur") return box_blur_rgba_cpu(pixels, width, height, box_radius(p));
  if (const FixedKernel* k = fixed_kernel(type)) return convolve_3x3_rgba(pixels, width, height, *k->weights);
  // Without its own parameter this filter, like posterize below, returns the input as it is
  // instead of assuming a value.
  if (type == "threshold") return p.threshold ? threshold_rgba(pixels, *p.threshold) : pixels;
  if (type == "posterize") return p.posterizeLevels ? posterize_rgba(pixels, *p.posterizeLevels) : pixels;
  if (type == "invert") return invert_rgba(pixels);
  if (type == "solarize") return solarize_rgba(pixels);
  if (const auto kind = directional_blur_kind(type))
    return run_directional_blur(pixels, width, height, resolve_directional_blur(*kind, p, width, height));
  if (type == "sharpen") return sharpen(pixels, width, height, resolve_sharpen(p, width, height));
  // Misspelled and unknown types land here as well, so they are treated as a colour correction and
  // not refused.
  return legacy_correction(pixels, width, height, p);
}

// Tests the same names as run_convolution_effect; a filter added there but not here has no GPU
// form. No GPU work happens here, so a plan can also be made just to ask whether one exists.
FilterGpuPlan plan_photon_effect_gpu(const PhotonEffectParams& p, std::uint32_t width, std::uint32_t height) {
  const std::string_view type = p.effectType ? std::string_view(*p.effectType) : std::string_view();
  if (type == "blur") return blur_plan(blur_radius(p), gaussian_kernel_weights(blur_radius(p)));
  if (type == "gaussian_blur") {
    const auto radius = gaussian_radius(p);
    return radius ? blur_plan(*radius, gaussian_kernel_weights(*radius)) : unchanged_plan();
  }
  if (type == "box_blur") {
    const std::int32_t r = box_radius(p);
    // A box blur is the separable blur with equal weights: radius 3 gives 7 weights of 1 / 7.
    return blur_plan(r, std::vector<float>(std::size_t(r) * 2 + 1, 1.0f / float(2 * r + 1)));
  }
  if (const FixedKernel* k = fixed_kernel(type)) return per_pixel_plan({.mode = k->mode}, width, height);
  if (type == "threshold")
    return p.threshold ? per_pixel_plan({.mode = 1, .value = float(*p.threshold)}, width, height) : unchanged_plan();
  if (type == "posterize") {
    // This also keeps a level count of 0 from reaching the integer division below.
    if (!p.posterizeLevels || *p.posterizeLevels <= 1) return unchanged_plan();
    // The step is a whole number: 4 levels give 63, not 63.75.
    return per_pixel_plan({.mode = 3, .value = float(255 / *p.posterizeLevels)}, width, height);
  }
  if (type == "invert") return per_pixel_plan({.mode = 0}, width, height);
  if (type == "solarize") return per_pixel_plan({.mode = 2}, width, height);
  if (const auto kind = directional_blur_kind(type))
    return directional_plan(resolve_directional_blur(*kind, p, width, height), width, height);
  if (type == "sharpen") {
    const SharpenSettings s = resolve_sharpen(p, width, height);
    if (s.unchanged()) return unchanged_plan();
    FilterGpuPlan plan = blur_plan(s.radius, gaussian_kernel_weights(s.radius));
    // Sharpening needs the same radius and weights as its blur, so the blur plan is built first
    // and then relabelled.
    plan.kind = FilterGpuPlan::Kind::Sharpen;
    plan.sharpen = {.width = width, .height = height, .amount = s.factor, .threshold = float(s.threshold)};
    return plan;
  }
  return {};  // the legacy redirect has no GPU form
}

// Decides from the parameters alone, before the frame size is known, so 1 x 1 stands in for it.
// That is enough because size can decide between a filter and an unchanged image, but not whether
// the other filters have a GPU form.
bool filter_resident(const json::Value& parameters) {
  auto p = photon_effect_params_from_value(parameters);
  // An unreadable record is resident so the resident path reports it with its own text.
  if (!p.ok()) return true;
  // The sample count does not depend on the frame; a blur that does nothing at this size is
  // still resident (it hands the input on).
  if (const auto kind = directional_blur_kind(p->effectType.value_or("")))
    return resolve_directional_blur(*kind, *p, 1, 1).samples <= kKernelSamples;
  return plan_photon_effect_gpu(*p, 1, 1).kind != FilterGpuPlan::Kind::None;
}

// Records the filter into the caller's encoder at the real frame size. The plan is made anew here,
// since lengths and the unchanged test depend on that size.
Result<gpu::GpuLayerBuffer> record_filter_kernel(const PhotonEffectParams& p, const ResidentKernelCall& call) {
  FilterGpuPlan plan = plan_photon_effect_gpu(p, call.width, call.height);
  switch (plan.kind) {
    case FilterGpuPlan::Kind::PerPixel: {
      const auto* pipelines = call.registry.find("per_pixel");
      // A missing pipeline is returned as an error before anything is recorded for this filter.
      if (!pipelines) return Err{std::string("filter: the per-pixel kernel is not available")};
      return gpu::dispatch_per_pixel_kernel(*pipelines, call.ctx, call.encoder, plan.per_pixel, call.input);
    }
    case FilterGpuPlan::Kind::Blur: {
      const auto* pipelines = call.registry.find("rgba_blur");
      if (!pipelines) return Err{std::string("filter: the RGBA blur kernel is not available")};
      return gpu::record_separable_rgba_blur(*pipelines, call.ctx, call.encoder, call.width, call.height, call.input,
                                             plan.radius, plan.weights);
    }
    case FilterGpuPlan::Kind::Sharpen:
      return gpu::dispatch_sharpen_kernel(call.registry, call.ctx, call.encoder, plan.sharpen, plan.radius,
                                          plan.weights, call.input);
    case FilterGpuPlan::Kind::Unchanged:
      // The result refers to the input buffer itself and no commands are recorded, so the caller
      // must not take it for a separate copy.
      return gpu::GpuLayerBuffer{call.input, call.width, call.height};
    case FilterGpuPlan::Kind::None:
      break;
  }
  // Reached when filter_resident would have said no, as for a motion blur of 100 samples: "filter:
  // motion_blur has no GPU form".
  return Err{std::string("filter: ") + (p.effectType ? *p.effectType : "the correction redirect") + " has no GPU form"};
}

}  // namespace qv::effects
