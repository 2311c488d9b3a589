/*
 * Renders the airbrush effect from a luminance mask, a softened copy of the image, an edge mask
 * and a blurred glow field, which a final composite combines. One set-up step turns the parameters
 * into pixel radii and clamped values for both the GPU and the CPU path, and the two paths build
 * the same inputs in the same order, so a change to one needs its counterpart in the other. The
 * stand-alone entry picks a path by whether a GPU is available, while the resident entry records
 * into the caller's encoder.
 */
#include "effects/filter/airbrush.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "document/field_index.hpp"
#include "effects/byte_mask.hpp"
#include "effects/filter/convolution.hpp"
#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/resident_mask.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/rgba_blur.hpp"
#include "gpu/scalar_blur.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer argument is never read; its type alone selects this overload. No ranges are applied
// while reading: build_airbrush_gpu_params clamps the values later.
const json::RecordDesc& record_desc(const AirbrushParameters*) {
  using R = AirbrushParameters;
  static const json::RecordDesc d = json::record<R>(
      "AirbrushParameters", {json::field<&R::airbrushSmoothness>("airbrushSmoothness").defaulted(),
                             json::field<&R::airbrushRadius>("airbrushRadius").defaulted(),
                             json::field<&R::airbrushRadiusUnit>("airbrushRadiusUnit").defaulted(),
                             json::field<&R::airbrushDetail>("airbrushDetail").defaulted(),
                             json::field<&R::airbrushDetailMaskFade>("airbrushDetailMaskFade").defaulted(),
                             json::field<&R::airbrushDetailFidelity>("airbrushDetailFidelity").defaulted(),
                             json::field<&R::airbrushClarity>("airbrushClarity").defaulted(),
                             json::field<&R::airbrushEdgeHighlights>("airbrushEdgeHighlights").defaulted(),
                             json::field<&R::airbrushGlow>("airbrushGlow").defaulted(),
                             json::field<&R::airbrushGlowThreshold>("airbrushGlowThreshold").defaulted(),
                             json::field<&R::airbrushGlowSoftKnee>("airbrushGlowSoftKnee").defaulted(),
                             json::field<&R::airbrushGlowRadius>("airbrushGlowRadius").defaulted(),
                             json::field<&R::airbrushGlowRadiusUnit>("airbrushGlowRadiusUnit").defaulted(),
                             json::field<&R::airbrushGlowCloudNoise>("airbrushGlowCloudNoise").defaulted(),
                             json::field<&R::airbrushGlowTint>("airbrushGlowTint").defaulted(),
                             json::field<&R::airbrushSpray>("airbrushSpray").defaulted(),
                             json::field<&R::airbrushSaturation>("airbrushSaturation").defaulted(),
                             json::lenient<&R::airbrushSeed>("airbrushSeed").defaulted()});
  return d;
}

Result<AirbrushParameters, json::JsonError> airbrush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AirbrushParameters>(parameters);
}

std::size_t identify_airbrush_field(std::string_view key) { return document::field_index<AirbrushParameters>(key); }

namespace {

constexpr std::uint32_t kGlowBlurRadiusCap = 200;

// Shared by both paths so that their edge masks use the same steps. The last blur follows a third
// of the softening radius, held between 1 and 6: radius 2 gives 1, radius 10 gives 3 and radius 64
// gives 6.
std::array<MaskOp, 3> edge_ops(std::uint32_t blur_radius) {
  return {MaskSobel{}, MaskSmoothstep{18, 150},
          MaskBlur{blur_radius < 3 ? 1 : std::min<std::uint64_t>(blur_radius / 3, 6), 1}};
}

// The glow blur at a level: sigma = max(r / (3c), 0.02), clamped to the edge.
gpu::BlurWeights glow_weights(float glow_radius, std::uint32_t level) {
  // Dividing by the level keeps the blur's reach in full-size pixels: a glow radius of 48 has
  // sigma 16 at level 1 and 8 on a field reduced by 2. The floor of 0.02 keeps sigma above zero
  // for tiny radii.
  return gpu::gaussian_blur_weights(std::max(glow_radius / (3.0f * float(level)), 0.02f), kGlowBlurRadiusCap);
}

gpu::FieldResizeParams reduced(std::uint32_t w, std::uint32_t h, std::uint32_t level) {
  // The reduced size rounds up so that a partial last block keeps a texel: width 1921 at level 2
  // becomes 961. Level 1 leaves the size as it is.
  return {w, h, (w + level - 1) / level, (h + level - 1) / level, level, level};
}

// Reduces the luminance by the level, blurs it along both axes and enlarges it to w by h again, so
// that a wide glow costs a short kernel on a small field. The caller's luminance is left
// untouched, because a second level may have to start from it.
std::vector<float> glow_field_cpu(const std::vector<float>& luminance, std::uint32_t w, std::uint32_t h,
                                  float glow_radius, std::uint32_t level) {
  const gpu::FieldResizeParams down = reduced(w, h, level);
  std::vector<float> field = luminance;
  if (level > 1) {
    field.assign(std::size_t(down.out_width) * down.out_height, 0.0f);
    gpu::scalar_resize_cpu(down, gpu::FieldResize::Downsample, luminance.data(), field.data());
  }
  const std::uint32_t fw = down.out_width, fh = down.out_height;
  const gpu::BlurWeights weights = glow_weights(glow_radius, level);
  std::vector<float> tmp(field.size());
  // The horizontal and vertical passes go through a second buffer, since a blur in place would
  // read values it has already overwritten. The result ends up back in field.
  gpu::scalar_blur_cpu({fw, fh, weights.radius, 0}, weights.weights, field.data(), tmp.data());
  gpu::scalar_blur_cpu({fw, fh, weights.radius, 1}, weights.weights, tmp.data(), field.data());
  if (level == 1) return field;
  std::vector<float> up(std::size_t(w) * h);
  gpu::scalar_resize_cpu({fw, fh, w, h}, gpu::FieldResize::Upsample, field.data(), up.data());
  return up;
}

// The GPU counterpart of glow_field_cpu, with the same sizes, weights and order of passes. It only
// records work into the encoder; the returned handle holds the field once the commands have run.
Result<gpu::BufferHandle> record_glow_field(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                            gpu::CommandEncoder& encoder, const gpu::BufferHandle& luminance,
                                            std::uint32_t w, std::uint32_t h, float glow_radius, std::uint32_t level) {
  const gpu::KernelPipelines* blur = registry.find("scalar_blur");
  const gpu::KernelPipelines* resize = registry.find("scalar_resize");
  // Both kernels are required up front, even at level 1, where no resize is recorded.
  if (!blur || !resize) return Err{std::string("gpu_airbrush: the pipeline registry has no scalar field kernels")};
  const gpu::FieldResizeParams down = reduced(w, h, level);
  gpu::BufferHandle field = luminance;
  if (level > 1) {
    // The output takes 4 bytes per texel, and the product is widened to 64 bits before it is
    // multiplied.
    const gpu::KernelPass pass{*resize,
                               "downsample",
                               gpu::pass_labels("quorvane.gpu.scalar_resize.down"),
                               std::uint64_t(down.out_width) * down.out_height * 4,
                               down.out_width,
                               down.out_height};
    auto reduced_field = gpu::record_kernel_pass(ctx, encoder, pass, gpu::params_bytes(down), {luminance, nullptr});
    if (!reduced_field.ok()) return reduced_field;
    field = *reduced_field;
  }
  const std::uint32_t fw = down.out_width, fh = down.out_height;
  const gpu::BlurWeights weights = glow_weights(glow_radius, level);
  // Each pass reads the buffer the previous one produced, so the second axis blurs the result of
  // the first.
  for (std::uint32_t axis = 0; axis < 2; ++axis) {
    auto blurred =
        gpu::dispatch_scalar_blur_resident(*blur, ctx, encoder, {fw, fh, weights.radius, axis}, field, weights.weights);
    if (!blurred.ok()) return blurred;
    field = *blurred;
  }
  if (level == 1) return field;
  const gpu::FieldResizeParams up{fw, fh, w, h};
  const gpu::KernelPass pass{
      *resize, "upsample", gpu::pass_labels("quorvane.gpu.scalar_resize.up"), std::uint64_t(w) * h * 4, w, h};
  return gpu::record_kernel_pass(ctx, encoder, pass, gpu::params_bytes(up), {field, nullptr});
}

}  // namespace

// Resolves lengths against the image size and clamps the remaining values, so both paths work from
// identical numbers.
AirbrushSetup build_airbrush_gpu_params(const AirbrushParameters& p, std::uint32_t width, std::uint32_t height) {
  AirbrushSetup out;
  const float radius = std::round(percent_length_to_pixels(p.airbrushRadiusUnit, 0, width, height, p.airbrushRadius));
  // The cap comes before the conversion, as a float too large for the integer type would be
  // undefined. A radius of 0.4 rounds to 0 and turns softening off, and 70 is held at 64.
  out.blur_radius = radius > 0 ? std::uint32_t(std::min(radius, 64.0f)) : 0;  // NaN counts as 0
  const float glow_radius = percent_length_to_pixels(p.airbrushGlowRadiusUnit, 0, width, height, p.airbrushGlowRadius);
  // Unlike the softening radius, this one keeps its fraction, which the blend between glow levels
  // depends on. Negative and NaN values become 0 and switch the glow off.
  out.glow_radius = glow_radius > 0 ? glow_radius : 0;
  gpu::AirbrushParams& b = out.block;
  b.width = width;
  b.height = height;
  b.seed = p.airbrushSeed;
  b.smoothness = clamp_unit(p.airbrushSmoothness);
  b.detail = clamp_unit(p.airbrushDetail);
  b.glow = clamp_unit(p.airbrushGlow);
  b.glow_threshold = clamp_unit(p.airbrushGlowThreshold);
  b.spray = clamp_unit(p.airbrushSpray);
  b.saturation = std::clamp(p.airbrushSaturation, 0.0f, 1.8f);
  b.mix_value = 1;
  b.clarity = std::clamp(p.airbrushClarity, -1.0f, 1.0f);
  b.detail_mask_fade = clamp_unit(p.airbrushDetailMaskFade);
  b.detail_fidelity = clamp_unit(p.airbrushDetailFidelity);
  b.edge_highlights = clamp_unit(p.airbrushEdgeHighlights);
  b.glow_soft_knee = std::clamp(p.airbrushGlowSoftKnee, 0.0f, 0.5f);
  b.glow_cloud_noise = clamp_unit(p.airbrushGlowCloudNoise);
  b.glow_radius_px = out.glow_radius;
  // The same condition decides in both paths whether glow fields are built, so the blend is set
  // only when there are fields to blend.
  if (b.glow > 0 && out.glow_radius > 0) b.glow_lod_blend = select_airbrush_glow_lod(out.glow_radius).blend;
  const auto tint = parse_hex_color_rgba_or_black(p.airbrushGlowTint);
  // Only the three colour channels come from the parsed text; the fourth is fixed at 1 below.
  for (int c = 0; c < 3; ++c) b.glow_tint[c] = tint[std::size_t(c)];
  b.glow_tint[3] = 1;
  return out;
}

// Picks the reduction level so that the radius measured in reduced texels stays at about 24 or
// less. Within half a pixel of a multiple of 24 it returns two neighbouring levels and a smooth
// weight, so that the glow does not jump as the radius grows.
AirbrushGlowLod select_airbrush_glow_lod(float r) {
  // Radii under 12 round to 0, so the multiple is raised to 1.
  const std::uint32_t k = std::max<std::uint32_t>(std::uint32_t(std::round(r / 24.0f)), 1);
  if (std::abs(r - 24.0f * float(k)) <= 0.5f) {
    // The weight runs over the one-pixel band: r = 23.5 gives 0, r = 24 gives t = 0.5 and a blend
    // of 0.5, and r = 24.5 gives 1, which is wholly level 2 and meets the single level chosen just
    // above the band.
    const float t = std::clamp(r - (24.0f * float(k) - 0.5f), 0.0f, 1.0f);
    return {k, k + 1, t * t * (3 - 2 * t)};
  }
  // Outside the band one level is enough: r = 60 gives ceil(2.5) = 3, returned twice with blend 0,
  // which tells the callers to skip the second field.
  const std::uint32_t level = std::max<std::uint32_t>(std::uint32_t(std::ceil(r / 24.0f)), 1);
  return {level, level, 0};
}

// Records the whole effect in dependency order: luminance first, since the edge mask and the glow
// both derive from it, then the optional softening and glow, then the composite. The first step
// that fails ends the recording with its error.
Result<gpu::GpuLayerBuffer> encode_airbrush(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                            gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                            std::uint32_t w, std::uint32_t h, const AirbrushParameters& parameters) {
  const AirbrushSetup setup = build_airbrush_gpu_params(parameters, w, h);
  auto luminance = record_derived_mask(registry, ctx, encoder, gpu::MaskSource::Luminance, source, w, h);
  if (!luminance.ok()) return Err{luminance.error()};
  auto edge = encode_mask_ops(registry, ctx, encoder, *luminance, edge_ops(setup.blur_radius));
  if (!edge.ok()) return Err{edge.error()};
  // These are the inputs for skipped stages: the source stands in for the softened image and the
  // plain luminance for both glow fields, so the composite has a buffer for each input.
  gpu::AirbrushInputs inputs{source, source, edge->buffer, luminance->buffer, luminance->buffer};
  if (setup.blur_radius > 0) {
    const gpu::KernelPipelines* blur = registry.find("rgba_blur");
    if (!blur) return Err{std::string("gpu_airbrush: the pipeline registry has no RGBA blur")};
    const std::vector<float> weights = gaussian_kernel_weights(std::int32_t(setup.blur_radius));
    auto softened = gpu::record_separable_rgba_blur(*blur, ctx, encoder, w, h, source, setup.blur_radius, weights);
    if (!softened.ok()) return Err{softened.error()};
    inputs.softened = softened->buffer;
  }
  if (setup.block.glow > 0 && setup.glow_radius > 0) {
    const AirbrushGlowLod lod = select_airbrush_glow_lod(setup.glow_radius);
    auto first = record_glow_field(registry, ctx, encoder, luminance->buffer, w, h, setup.glow_radius, lod.first);
    if (!first.ok()) return Err{first.error()};
    // Both inputs start as the same field, so blending between them changes nothing when no second
    // level is recorded.
    inputs.glow = inputs.glow_next = *first;
    // At the lower end of the band the levels differ but the blend is 0, and a second field would
    // add nothing.
    if (lod.second != lod.first && lod.blend > 0) {
      auto second = record_glow_field(registry, ctx, encoder, luminance->buffer, w, h, setup.glow_radius, lod.second);
      if (!second.ok()) return Err{second.error()};
      inputs.glow_next = *second;
    }
  }
  auto out = gpu::dispatch_airbrush_kernel(registry, ctx, encoder, setup.block, inputs);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, w, h};
}

// Expects pixels to hold w * h * 4 bytes, which run_airbrush_effect checks first; the composite
// receives raw pointers and no buffer lengths.
Bytes airbrush_cpu(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const AirbrushParameters& parameters) {
  const AirbrushSetup setup = build_airbrush_gpu_params(parameters, w, h);
  const ByteMask luminance = derive_byte_mask(1, pixels, w, h).value();
  const auto ops = edge_ops(setup.blur_radius);
  const ByteMask edge = apply_mask_ops_cpu(luminance, ops);
  const Bytes softened =
      setup.blur_radius > 0 ? gaussian_blur_rgba_cpu(pixels, w, h, std::int32_t(setup.blur_radius)) : pixels;
  std::vector<float> glow(luminance.data.size());
  // The glow works on floats from 0 to 1, and without a glow stage this plain luminance goes to
  // the composite, as on the GPU.
  for (std::size_t i = 0; i < glow.size(); ++i) glow[i] = luminance.data[i] / 255.0f;
  if (setup.block.glow > 0 && setup.glow_radius > 0) {
    const AirbrushGlowLod lod = select_airbrush_glow_lod(setup.glow_radius);
    std::vector<float> first = glow_field_cpu(glow, w, h, setup.glow_radius, lod.first);
    if (lod.second != lod.first && lod.blend > 0) {
      const std::vector<float> second = glow_field_cpu(glow, w, h, setup.glow_radius, lod.second);
      // The two levels are mixed here into the single field the CPU composite takes, whereas the
      // GPU kernel receives both. With values 0.2 and 0.6 and a blend of 0.5 the result is 0.4.
      for (std::size_t i = 0; i < first.size(); ++i) first[i] = first[i] + (second[i] - first[i]) * lod.blend;
    }
    glow = std::move(first);
  }
  Bytes out(pixels.size());
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& r) {
    // The inputs are complete before the rows are split, and each task writes only its own range
    // of rows in out.
    gpu::airbrush_composite_rows(setup.block, pixels.data(), softened.data(), edge.data.data(), glow.data(), out.data(),
                                 r.begin(), r.end());
  });
  return out;
}

Result<Bytes> run_airbrush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const AirbrushParameters& parameters) {
  // Widening before the multiplication keeps large sizes from wrapping around in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Airbrush: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  // This follows the size check, so an image with a zero side passes only with an empty buffer,
  // which is returned as it came.
  if (width == 0 || height == 0) return pixels;
  // The CPU path is chosen only when the device or the registry is unavailable. A GPU run that
  // fails after this point returns its error and is not repeated on the CPU.
  if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok())
    return airbrush_cpu(pixels, width, height, parameters);
  auto out = gpu::run_image_round_trip("quorvane.gpu.airbrush", pixels, width, height,
                                       [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& enc, const gpu::BufferHandle& input) {
                                         return encode_airbrush(registry, ctx, enc, input, width, height, parameters);
                                       });
  if (!out.ok()) return Err{out.error()};
  return Bytes(std::move(*out));
}

// Uses the same recording as the round trip, but takes its input from the call and leaves the
// output in a GPU buffer, without an upload or a read-back.
Result<gpu::GpuLayerBuffer> record_airbrush_kernel(const AirbrushParameters& parameters,
                                                   const ResidentKernelCall& call) {
  return encode_airbrush(call.registry, call.ctx, call.encoder, call.input, call.width, call.height, parameters);
}

}  // namespace qv::effects
